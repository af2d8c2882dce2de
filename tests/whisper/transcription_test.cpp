// Start and stop against a real PulseAudio daemon with a virtual microphone: speech made with
// espeak-ng is played into it, a generated miniature model does the recognizing.
#include "whisper/transcription.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "main/dispatcher.h"
#include "main/task_pool.h"
#include "pulse_server.h"
#include "shell/audio/pulse_audio_source.h"
#include "whisper/model_generator.h"
#include "whisper/model_store.h"
#include "whisper/run_for.h"

namespace kinlet::whisper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::PulseServer;
using test_support::PulseSetup;

// Events as the application would receive them, with a way to wait for one.
class EventLog {
 public:
  // The callback captures this, so the EventLog must outlive every emitter. In the fixture,
  // transcriber is declared after events and is therefore destroyed first.
  EmitEvent sink() {
    return [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
      // Notifying while holding the lock wakes every waiter, and each one rechecks its own
      // predicate.
      changed_.notify_all();
    };
  }
  bool wait_for(const std::string& event, const Json& payload, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate searches the whole history, so an event emitted before the wait began still
    // satisfies it.
    return changed_.wait_for(lock, timeout, [&] { return count_locked(event, &payload) > 0; });
  }
  bool wait_for_any(const std::string& event, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_locked(event, nullptr) > 0; });
  }
  // A null payload counts the event whatever its payload is.
  int count(const std::string& event, const Json* payload = nullptr) {
    std::lock_guard lock(mutex_);
    return count_locked(event, payload);
  }
  std::vector<std::pair<std::string, Json>> all() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so callers can iterate while the worker keeps emitting.
    return events_;
  }
  std::string dump() {
    std::string out;
    for (const auto& [event, payload] : all()) out += event + " " + payload.dump() + "\n";
    return out;
  }

 private:
  int count_locked(const std::string& event, const Json* payload) const {
    int n = 0;
    for (const auto& [e, p] : events_) n += (e == event && (!payload || p == *payload)) ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

const Json kRunning = "running";
const Json kStopped = "stopped";

class Transcription : public ::testing::Test {
 protected:
  // The model and the speech WAV are made once for the suite and shared through static pointers.
  // The model is written where model_path(data) points, so no test's start downloads anything.
  static void SetUpTestSuite() {
    work_ = new test_support::TempHome();
    const fs::path models = work_->path() / "data" / "models";
    fs::create_directories(models);
    auto generated = write_random_model(models / kModelFileName, miniature_header());
    ASSERT_TRUE(generated) << generated.error();
    speech_wav_ = new fs::path(work_->path() / "speech.wav");
    const auto [status, output] = test_support::run_command(
        "espeak-ng -w '" + speech_wav_->string() +
        "' 'Hello there. This is a test of the microphone. How are you today? The weather is fine.'");
    // run_command merged espeak-ng's stderr into output, which is shown if synthesis fails.
    ASSERT_EQ(status, 0) << output;
  }
  static void TearDownTestSuite() {
    delete speech_wav_;
    delete work_;
  }

  void SetUp() override {
    // Members are built in declaration order: pulse's constructor has already set PULSE_SERVER
    // before audio is created, and this check requires that it succeeded.
    ASSERT_TRUE(pulse.running()) << pulse.failure();
    // Guards against a worker left over from another test before this test starts.
    ASSERT_TRUE(transcriber.wait_until_idle(1s));
  }
  void TearDown() override {
    (void)transcriber.stop();
    EXPECT_TRUE(transcriber.wait_until_idle(30s));
  }

  TranscriptionSetup setup() {
    TranscriptionSetup s;
    s.model_path = model_path(work_->path() / "data");
    // Port 9 is the discard port, so a download attempt would fail instead of going unnoticed.
    s.model_url = "http://127.0.0.1:9/unused";  // the model is already there
    s.audio = &audio;
    s.emit = events.sink();
    // Shorter cycles than the product's five seconds keep the suite quick; everything else is the
    // product's behaviour.
    s.cycle = 2s;
    s.recognition.max_tokens = 16;
    return s;
  }

  static inline test_support::TempHome* work_ = nullptr;
  static inline fs::path* speech_wav_ = nullptr;
  PulseServer pulse;
  audio::PulseAudioHost audio;
  EventLog events;
  Transcriber transcriber;
};

TEST_F(Transcription, SpeechBecomesATranscriptionEventAndStopReleasesTheMicrophone) {
  ASSERT_TRUE(transcriber.start(setup()));
  EXPECT_TRUE(transcriber.running());
  ASSERT_TRUE(events.wait_for("transcription-status", kRunning, 30s)) << events.dump();
  // Exactly one recording stream: the transcriber's own, holding the virtual microphone.
  EXPECT_EQ(pulse.recording_streams(), 1);

  ASSERT_TRUE(pulse.play(*speech_wav_));
  ASSERT_TRUE(events.wait_for_any("transcription", 30s)) << events.dump();
  for (const auto& [event, payload] : events.all()) {
    if (event != "transcription") continue;
    ASSERT_TRUE(payload.is_object());
    ASSERT_EQ(payload.size(), 2u);
    // Exactly two keys, text and timestamp, with text first.
    EXPECT_EQ(payload.begin().key(), "text");  // keys in this order
    EXPECT_FALSE(payload["text"].get<std::string>().empty());
    EXPECT_TRUE(std::regex_match(payload["timestamp"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d)")));
  }

  ASSERT_TRUE(transcriber.stop());
  EXPECT_FALSE(transcriber.running());
  // The second stop is refused at once, even though the first worker may not have finished yet.
  const Status again = transcriber.stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Transcription is not running");
  ASSERT_TRUE(events.wait_for("transcription-status", kStopped, 30s)) << events.dump();
  ASSERT_TRUE(transcriber.wait_until_idle(10s));
  // Exactly one "stopped", despite the repeated stop call.
  EXPECT_EQ(events.count("transcription-status", &kStopped), 1);
  EXPECT_EQ(pulse.recording_streams(), 0);
  EXPECT_FALSE(transcriber.holds_stream());
}

TEST_F(Transcription, SilenceProducesNoEvent) {
  ASSERT_TRUE(transcriber.start(setup()));
  ASSERT_TRUE(events.wait_for("transcription-status", kRunning, 30s)) << events.dump();
  // Three cycles of a silent microphone, then stop: the stop is seen only after the last of them.
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(transcriber.stop());
  ASSERT_TRUE(events.wait_for("transcription-status", kStopped, 30s)) << events.dump();
  EXPECT_EQ(events.count("transcription"), 0) << events.dump();
}

TEST_F(Transcription, StartWhileRunningLeavesTheRunningOneAlone) {
  ASSERT_TRUE(transcriber.start(setup()));
  ASSERT_TRUE(events.wait_for("transcription-status", kRunning, 30s));
  // The refused second start opens no second stream and emits no second "running".
  const Status second = transcriber.start(setup());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Transcription already running");
  EXPECT_TRUE(transcriber.running());
  EXPECT_EQ(pulse.recording_streams(), 1);
  EXPECT_EQ(events.count("transcription-status", &kRunning), 1);
}

TEST_F(Transcription, StopWhileIdleIsAnError) {
  const Status status = transcriber.stop();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Transcription is not running");
}

TEST_F(Transcription, BrokenModelReportsAnErrorAndAllowsANewStartAtOnce) {
  test_support::TempHome other;
  const fs::path data = other.path() / "data";
  fs::create_directories(data / "models");
  const fs::path valid = data / "valid.bin";
  auto generated = write_random_model(valid, miniature_header());
  ASSERT_TRUE(generated);
  // Cut off before the first tensor: whisper.cpp alone would take it for an empty model.
  fs::copy_file(valid, model_path(data));
  // Truncated at first_tensor_offset, the file holds a complete header and no tensors.
  fs::resize_file(model_path(data), generated->first_tensor_offset);

  TranscriptionSetup s = setup();
  s.model_path = model_path(data);
  // Start still succeeds: the model is loaded by the worker, whose failure arrives only as an
  // event.
  ASSERT_TRUE(transcriber.start(s));
  ASSERT_TRUE(events.wait_for_any("transcription-error", 30s)) << events.dump();
  const auto all = events.all();
  ASSERT_EQ(all.size(), 1u) << events.dump();  // no "running", no "stopped"
  EXPECT_EQ(all[0].second, Json("Failed to load model: the file holds no tensors"));
  ASSERT_TRUE(transcriber.wait_until_idle(10s));
  EXPECT_FALSE(transcriber.running());
  EXPECT_EQ(pulse.recording_streams(), 0);

  // The same start with a good model works straight away.
  fs::rename(valid, model_path(data));
  ASSERT_TRUE(transcriber.start(s));
  EXPECT_TRUE(events.wait_for("transcription-status", kRunning, 30s)) << events.dump();
}

TEST_F(Transcription, InvalidTensorTypeDoesNotCrashTheProcess) {
  test_support::TempHome other;
  const fs::path data = other.path() / "data";
  fs::create_directories(data / "models");
  auto generated = write_random_model(model_path(data), miniature_header());
  ASSERT_TRUE(generated);
  {
    std::fstream f(model_path(data), std::ios::binary | std::ios::in | std::ios::out);
    // Offset +8 from the first tensor is its type field; 77 is no known type. The process must
    // survive and report it.
    f.seekp(static_cast<std::streamoff>(generated->first_tensor_offset + 8));
    const int32_t type = 77;
    f.write(reinterpret_cast<const char*>(&type), sizeof type);
  }
  TranscriptionSetup s = setup();
  s.model_path = model_path(data);
  ASSERT_TRUE(transcriber.start(s));
  ASSERT_TRUE(events.wait_for_any("transcription-error", 30s)) << events.dump();
  EXPECT_EQ(events.all()[0].second, Json("Failed to load model: tensor of unknown type 77"));
}

TEST_F(Transcription, RestartRightAfterStopKeepsOneWorkerAndOneStream) {
  ASSERT_TRUE(transcriber.start(setup()));
  ASSERT_TRUE(events.wait_for("transcription-status", kRunning, 30s));
  ASSERT_TRUE(transcriber.stop());
  // The first worker is still asleep in its cycle when the second start comes.
  ASSERT_TRUE(transcriber.start(setup()));
  ASSERT_TRUE(events.wait_for("transcription-status", kStopped, 30s)) << events.dump();
  const auto running_twice = [&] { return events.count("transcription-status", &kRunning) == 2; };
  // Polls up to 300 × 100 ms = 30 s for the second worker's "running".
  for (int i = 0; i < 300 && !running_twice(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(running_twice()) << events.dump();
  // Running, stopped (the first), running (the second): never two workers at once.
  std::vector<std::string> statuses;
  for (const auto& [event, payload] : events.all()) {
    if (event == "transcription-status") statuses.push_back(payload.get<std::string>());
  }
  // This order shows that the second worker reported running only after the first reported
  // stopped.
  EXPECT_EQ(statuses, (std::vector<std::string>{"running", "stopped", "running"}));
  EXPECT_TRUE(transcriber.running());
  EXPECT_EQ(pulse.recording_streams(), 1);
}

// The application's side: the two commands through the dispatcher, events through the app handle,
// the worker through the app's background work, with the product's five-second cycle.
class EventApp final : public app::AppHandle {
 public:
  // Forwards the app's events into the EventLog and gives the command environment its data
  // directory.
  EventApp(EventLog& log, fs::path data_dir) : sink_(log.sink()), data_dir_(std::move(data_dir)) {}
  void emit(std::string_view event, const app::Json& payload) override { sink_(event, payload); }
  void set_dock_badge(uint32_t) override {}
  fs::path data_dir() const override { return data_dir_; }

 private:
  EmitEvent sink_;
  fs::path data_dir_;
};

class ThreadBackground final : public app::BackgroundWork {
 public:
  void spawn(std::function<void()> work) override { tracked.spawn(std::move(work)); }
  app::TrackedBackgroundWork tracked;
};

// Turns the callback-style dispatch into a blocking call. The promise is fulfilled whether the
// answer arrives inline or from another thread.
app::Answer dispatch(app::Dispatcher& dispatcher, std::string_view name) {
  std::promise<app::Answer> answered;
  dispatcher.dispatch(name, app::Json::object(), [&](app::Answer a) { answered.set_value(std::move(a)); });
  return answered.get_future().get();
}

TEST_F(Transcription, CommandsCarryFiveSecondsOfSpeechToTheAppsEvents) {
  const config::Settings settings = config::compiled_defaults();
  EventApp app(events, work_->path() / "data");
  ThreadBackground background;
  {
    // The dispatcher lives only in this block, so it is gone before the wait for background work
    // below.
    app::Dispatcher dispatcher(app::command_table(), app::CommandEnv{settings, app, background, &audio});
    const app::Answer started = dispatch(dispatcher, "start_transcription");
    ASSERT_TRUE(started.ok) << started.value.dump();
    // A successful command answers null; a failed one answers its error message as a JSON string.
    EXPECT_EQ(started.value, app::Json(nullptr));
    ASSERT_TRUE(events.wait_for("transcription-status", kRunning, 30s)) << events.dump();
    ASSERT_TRUE(pulse.play(*speech_wav_));
    ASSERT_TRUE(events.wait_for_any("transcription", 30s)) << events.dump();

    const app::Answer stopped = dispatch(dispatcher, "stop_transcription");
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.value, app::Json(nullptr));
    const app::Answer again = dispatch(dispatcher, "stop_transcription");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, app::Json("Transcription is not running"));
  }
  // The worker runs through app background work, so the stop event and the released microphone are
  // checked only after it finishes.
  background.tracked.wait_idle();
  EXPECT_EQ(events.count("transcription-status", &kStopped), 1) << events.dump();
  EXPECT_EQ(pulse.recording_streams(), 0);
}

TEST_F(Transcription, RunForPrintsTheEventsOfAFewSeconds) {
  std::ostringstream out, err;
  const int status =
      run_transcription_for(audio, 2s, work_->path() / "data", "http://127.0.0.1:9/unused", out, err);
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_THAT(out.str(), ::testing::HasSubstr(R"({"event":"transcription-status","payload":"running"})"));
  EXPECT_THAT(out.str(), ::testing::HasSubstr(R"({"event":"transcription-status","payload":"stopped"})"));
}

TEST_F(Transcription, RunForReportsAModelThatCannotBeLoaded) {
  test_support::TempHome other;
  fs::create_directories(other.path() / "models");
  std::ofstream(model_path(other.path())) << "<html>not a model</html>";
  std::ostringstream out, err;
  // A model that cannot be loaded gives exit code 1, and its error appears in out as an event.
  EXPECT_EQ(run_transcription_for(audio, 30s, other.path(), "http://127.0.0.1:9/unused", out, err), 1);
  EXPECT_THAT(out.str(), ::testing::HasSubstr("Failed to load model: not a whisper model file (bad magic)"));
}

TEST(TranscriptionWithoutMicrophone, RunForSaysNoSoundServerIsRunning) {
  // PULSE_SERVER points at a socket that does not exist, so no sound server can be reached.
  test_support::ScopedEnv no_server("PULSE_SERVER", "unix:/nonexistent/kinlet/native");
  test_support::TempHome work;
  audio::PulseAudioHost audio;
  std::ostringstream out, err;
  EXPECT_EQ(run_transcription_for(audio, 1s, work.path(), "http://127.0.0.1:9/unused", out, err), 1);
  EXPECT_THAT(err.str(), ::testing::StartsWith("No PulseAudio or PipeWire sound server is running"));
  EXPECT_THAT(err.str(), ::testing::Not(::testing::HasSubstr("permissions")));
  EXPECT_EQ(out.str(), "");
  // Nothing was fetched or written for a run that could not listen.
  EXPECT_FALSE(fs::exists(model_path(work.path())));
}

TEST(TranscriptionWithoutMicrophone, NoServerMeansNoInputDevice) {
  test_support::ScopedEnv no_server("PULSE_SERVER", "unix:/nonexistent/kinlet/native");
  test_support::TempHome work;
  const fs::path data = work.path() / "data";
  fs::create_directories(data / "models");
  // The file is present so that start skips the download and fails on the input device.
  std::ofstream(model_path(data)) << "model";  // present, so nothing is fetched
  audio::PulseAudioHost audio;
  TranscriptionSetup s;
  s.model_path = model_path(data);
  s.audio = &audio;
  Transcriber transcriber;
  const Status status = transcriber.start(s);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No input device available. Check microphone permissions.");
  EXPECT_FALSE(transcriber.running());
}

TEST(TranscriptionWithoutMicrophone, AnOutputMonitorIsNoMicrophone) {
  // OutputOnly leaves a sink monitor as the only source, and start must not take it for a
  // microphone.
  PulseServer pulse(PulseSetup::OutputOnly);
  ASSERT_TRUE(pulse.running()) << pulse.failure();
  test_support::TempHome work;
  const fs::path data = work.path() / "data";
  fs::create_directories(data / "models");
  std::ofstream(model_path(data)) << "model";
  audio::PulseAudioHost audio;
  TranscriptionSetup s;
  s.model_path = model_path(data);
  s.audio = &audio;
  Transcriber transcriber;
  const Status status = transcriber.start(s);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No input device available. Check microphone permissions.");
  EXPECT_FALSE(transcriber.running());
  EXPECT_EQ(pulse.recording_streams(), 0);
}

TEST(TranscriptionStart, DownloadFailureIsAnsweredUnchanged) {
  test_support::TempHome work;
  TranscriptionSetup s;
  s.model_path = model_path(work.path() / "data");
  s.model_url = "http://127.0.0.1:9/ggml-tiny.en.bin";  // the discard port: nothing answers
  Transcriber transcriber;
  const Status status = transcriber.start(s);
  ASSERT_FALSE(status);
  // The downloader's error is returned as it is, prefix included.
  EXPECT_THAT(status.error(), ::testing::StartsWith("Failed to download model: "));
  EXPECT_FALSE(transcriber.running());
}

}  // namespace
}  // namespace kinlet::whisper
