// Start failures after the flag is claimed must hand it back: the next start works at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_home.h"
#include "whisper/model_store.h"
#include "whisper/transcription.h"

namespace kinlet::whisper {
namespace {

namespace fs = std::filesystem;
using namespace kinlet::audio;

// Fakes of an audio layer that refuses: a real PulseAudio server cannot be made to refuse a
// stream or its start on cue.
class FakeRefusingStream final : public AudioStream {
 public:
  // Building succeeds, but every start fails, so the transcriber holds a built stream that it must
  // drop.
  Status start() override { return error("device busy"); }
};

class FakeRefusingDevice final : public InputDevice {
 public:
  explicit FakeRefusingDevice(bool refuse_build) : refuse_build_(refuse_build) {}
  // Start still logs a device line, with this error text where the name would be (see the expected
  // log below).
  Result<std::string> name() const override { return error("name unavailable"); }
  Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamFormat& format, SamplesCallback,
                                                          StreamErrorCallback) override {
    // Any other requested format fails the test: start must ask for mono 16 kHz.
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.sample_rate, 16000);
    if (refuse_build_) return error("format not supported");
    return std::unique_ptr<AudioStream>(std::make_unique<FakeRefusingStream>());
  }

 private:
  bool refuse_build_;
};

class FakeRefusingHost final : public AudioHost {
 public:
  explicit FakeRefusingHost(bool refuse_build) : refuse_build_(refuse_build) {}
  std::unique_ptr<InputDevice> default_input_device() override {
    return std::make_unique<FakeRefusingDevice>(refuse_build_);
  }

 private:
  bool refuse_build_;
};

class StartFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work.path() / "models");
    // The file's content is no valid model; it only has to exist so that start does not try a
    // download.
    std::ofstream(model_path(work.path())) << "model";
  }
  TranscriptionSetup setup(AudioHost& audio) {
    TranscriptionSetup s;
    s.model_path = model_path(work.path());
    s.audio = &audio;
    return s;
  }
  test_support::TempHome work;
  Transcriber transcriber;
};

TEST_F(StartFailures, StreamThatCannotBeBuilt) {
  FakeRefusingHost audio(true);
  ::testing::internal::CaptureStderr();
  const Status status = transcriber.start(setup(audio));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Failed to build audio stream: format not supported. Check microphone permissions.");
  // The device line is logged before the build, and the build failure adds nothing further to
  // stderr.
  EXPECT_EQ(log, "[Whisper] Using input device: name unavailable\n");
  EXPECT_FALSE(transcriber.running());
}

TEST_F(StartFailures, StreamThatCannotBeStarted) {
  FakeRefusingHost audio(false);
  // Both attempts get the stream error, never "already running", which proves the first failure
  // handed the running flag back.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Status status = transcriber.start(setup(audio));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Failed to start audio stream: device busy");
    EXPECT_FALSE(transcriber.running());
  }
  // The stream that was built but not started is not kept after the failed start.
  EXPECT_FALSE(transcriber.holds_stream());
}

TEST_F(StartFailures, ModelPathThatIsNotText) {
  // Bytes 0xff 0xfe are not valid UTF-8, so this path cannot be turned into text.
  const fs::path data = work.path() / std::string("bad\xff\xfe-name");
  fs::create_directories(data / "models");
  std::ofstream(model_path(data)) << "model";
  FakeRefusingHost audio(true);
  TranscriptionSetup s = setup(audio);
  s.model_path = model_path(data);
  const Status status = transcriber.start(s);
  ASSERT_FALSE(status);
  // The build refusal never appears, so the path check runs before the audio stream is built.
  EXPECT_EQ(status.error(), "Invalid model path");
  EXPECT_FALSE(transcriber.running());
}

}  // namespace
}  // namespace kinlet::whisper
