// The command-line way to check a microphone: run a transcription for a while and print its events.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "shell/audio/audio_host.h"

namespace kinlet::whisper {

// Starts a transcription with `audio`'s microphone (fetching the model into `data_dir` from
// `model_url` when it is missing), prints every event as one JSON line {"event":…,"payload":…} on
// `out` for `duration`, stops, and waits for the worker to finish (so the "stopped" event is
// printed too). A start that fails prints its error text on `err`. Answers the exit status: 0 when
// the transcription ran, 1 when it could not start or the model could not be loaded.
int run_transcription_for(audio::AudioHost& audio, std::chrono::seconds duration,
                          const std::filesystem::path& data_dir, const std::string& model_url,
                          std::ostream& out, std::ostream& err);

}  // namespace kinlet::whisper
