// The speech model on disk: where it lives and how it gets there the first time.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace kinlet::whisper {

inline constexpr const char* kModelFileName = "ggml-tiny.en.bin";

// <data dir>/models/ggml-tiny.en.bin. The caller passes the application's data directory ("."
// when it has none).
std::filesystem::path model_path(const std::filesystem::path& data_dir);

// Ensures a file exists at `path`: when nothing is there, fetches `url` (following redirects) and
// stores the body. The body is streamed to a temporary name beside `path` and renamed over it only
// when complete, so a failed or interrupted download never leaves a file that counts as the model.
// Progress goes to standard error as "[Whisper] …" lines. Errors are the texts the start command
// answers ("Failed to download model: …", "Model download failed with status: 404 Not Found", …).
Status download_model(const std::filesystem::path& path, const std::string& url);

// The path as a quoted string with special characters escaped, as the log lines show it.
std::string quoted_path(const std::filesystem::path& path);

// "1.5" for 1572864 bytes: mebibytes with exactly one decimal.
std::string mebibytes_text(uint64_t bytes);

// The status as number and standard reason phrase ("404 Not Found"); `server_reason` is used for a
// code without a standard phrase.
std::string status_text(long code, const std::string& server_reason);

}  // namespace kinlet::whisper
