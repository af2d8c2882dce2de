/*
 * Finds the PulseAudio server's default source and records from it through the simple API.
 * ServerQuery opens a short-lived main loop and context and runs two lookups in turn: first the
 * default source's name, then that source's facts. A monitor of a sink is refused. Otherwise
 * PulseInputDevice keeps the facts and opens a PulseStream, whose own thread reads 100 ms blocks
 * and hands each to the callback until the stream is destroyed or a read fails. pa() expects the
 * library table to be loaded, which the host checks first.
 */
#include "shell/audio/pulse_audio_source.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "shell/audio/pulse_library.h"

namespace kinlet::audio {
namespace {

// Only reached once pulse_library() answered: the host checks it before anything else.
const PulseLibrary& pa() {
  return *pulse_library();
}

constexpr const char* kClientName = "Quarn Kinlet";
// Blocks of 100 ms: small enough that closing a stream never waits long for a pending read.
constexpr int kBlockMillis = 100;

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pulse_library()->mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pulse_library()->context_disconnect(c);
    pulse_library()->context_unref(c);
  }
};

// name is the server's identifier used to open the recording stream, description is what name()
// reports, and is_monitor comes from the source monitoring a sink.
struct SourceFacts {
  std::string name;
  std::string description;
  bool is_monitor = false;
};

// One short conversation with the server: which source is the default, and what it is.
class ServerQuery {
 public:
  static bool server_answers() {
    ServerQuery q;
    return q.connect();
  }

  // None when no server answers.
  static std::optional<SourceFacts> default_source() {
    ServerQuery q;
    if (!q.connect()) return std::nullopt;
    std::optional<std::string> default_name;
    bool done = false;
    // The callbacks reach these locals through the user pointer. That holds because run_until
    // keeps iterating until done is set, before the function moves on.
    struct ServerInfoState {
      std::optional<std::string>* name;
      bool* done;
    } server_state{&default_name, &done};
    pa_operation* op = pa().context_get_server_info(
        q.context_.get(),
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* s = static_cast<ServerInfoState*>(user);
          if (info && info->default_source_name) *s->name = info->default_source_name;
          *s->done = true;
        },
        &server_state);
    if (!q.run_until(op, done) || !default_name || default_name->empty()) return std::nullopt;

    std::optional<SourceFacts> facts;
    done = false;
    struct SourceInfoState {
      std::optional<SourceFacts>* facts;
      bool* done;
    } source_state{&facts, &done};
    // The callback runs once with the source and once more with eol set. facts comes from the
    // first call and done from the last, so an unknown name ends with facts still empty.
    op = pa().context_get_source_info_by_name(
        q.context_.get(), default_name->c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
          auto* s = static_cast<SourceInfoState*>(user);
          if (eol != 0 || !info) {
            *s->done = true;
            return;
          }
          *s->facts = SourceFacts{info->name, info->description ? info->description : info->name,
                                  info->monitor_of_sink != PA_INVALID_INDEX};
        },
        &source_state);
    if (!q.run_until(op, done)) return std::nullopt;
    return facts;
  }

 private:
  // PA_CONTEXT_NOAUTOSPAWN keeps a missing server from being started. Each blocking iteration
  // advances the connection until it is ready or has entered a failed or terminated state.
  bool connect() {
    mainloop_.reset(pa().mainloop_new());
    if (!mainloop_) return false;
    context_.reset(pa().context_new(pa().mainloop_get_api(mainloop_.get()), kClientName));
    if (!context_) return false;
    if (pa().context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    while (true) {
      const pa_context_state_t state = pa().context_get_state(context_.get());
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      if (pa().mainloop_iterate(mainloop_.get(), 1, nullptr) < 0) return false;
    }
  }

  // Iterates until the callback sets done, giving up if the loop fails or the context stops being
  // good. The operation is released either way.
  bool run_until(pa_operation* op, const bool& done) {
    if (!op) return false;
    bool ok = true;
    while (!done) {
      if (pa().mainloop_iterate(mainloop_.get(), 1, nullptr) < 0 ||
          !PA_CONTEXT_IS_GOOD(pa().context_get_state(context_.get()))) {
        ok = false;
        break;
      }
    }
    pa().operation_unref(op);
    return ok;
  }

  // The context must go before its main loop.
  std::unique_ptr<pa_mainloop, MainloopDeleter> mainloop_;
  // Declared after mainloop_, so it is destroyed first.
  std::unique_ptr<pa_context, ContextDeleter> context_;
};

struct SimpleDeleter {
  void operator()(pa_simple* s) const { pulse_library()->simple_free(s); }
};

class PulseStream final : public AudioStream {
 public:
  PulseStream(std::unique_ptr<pa_simple, SimpleDeleter> connection, size_t block_samples,
              SamplesCallback on_samples, StreamErrorCallback on_error)
      : connection_(std::move(connection)),
        block_samples_(block_samples),
        on_samples_(std::move(on_samples)),
        on_error_(std::move(on_error)) {}

  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // The reader checks stopping_ only between reads, so the wait lasts about one pending block.
  // Joining before any member is destroyed keeps callbacks from running after the destructor.
  ~PulseStream() override {
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
    // connection_ goes after the reader has stopped: the server then drops the recording stream.
  }

  Status start() override {
    // Starting twice does nothing, also after the reader ended on an error, since the thread stays
    // joinable.
    if (reader_.joinable()) return {};
    try {
      reader_ = std::thread([this] { read_blocks(); });
    } catch (const std::system_error& e) {
      return error(e.what());
    }
    return {};
  }

 private:
  void read_blocks() {
    // One buffer is reused for every block, so the span given to on_samples is valid only during
    // that call.
    std::vector<float> block(block_samples_);
    while (!stopping_) {
      int err = 0;
      // pa_simple_read blocks until the whole block, block.size() * sizeof(float) bytes, is
      // filled.
      if (pa().simple_read(connection_.get(), block.data(), block.size() * sizeof(float), &err) < 0) {
        // The connection is gone (the server ended or dropped us); nothing more will arrive.
        if (on_error_) on_error_(pa().strerror(err));
        return;
      }
      if (on_samples_) on_samples_(block);
    }
  }

  std::unique_ptr<pa_simple, SimpleDeleter> connection_;
  size_t block_samples_;
  SamplesCallback on_samples_;
  StreamErrorCallback on_error_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

class PulseInputDevice final : public InputDevice {
 public:
  explicit PulseInputDevice(SourceFacts facts) : facts_(std::move(facts)) {}

  Result<std::string> name() const override { return facts_.description; }

  Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamFormat& format,
                                                          SamplesCallback on_samples,
                                                          StreamErrorCallback on_error) override {
    if (format.channels < 1 || format.channels > static_cast<int>(PA_CHANNELS_MAX) ||
        format.sample_rate <= 0) {
      return error("unsupported stream format");
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(format.sample_rate);
    spec.channels = static_cast<uint8_t>(format.channels);
    // Samples per block across all channels. At 16000 Hz mono this is 16000 * 1 * 100 / 1000 =
    // 1600 floats, or 6400 bytes; at 48000 Hz stereo it is 9600 floats.
    const size_t block_samples =
        static_cast<size_t>(format.sample_rate) * static_cast<size_t>(format.channels) * kBlockMillis / 1000;
    pa_buffer_attr attr{};
    // The value (uint32_t)-1 leaves each of these to the server. Only fragsize is set, to one
    // block in bytes, so the server sends data in block-sized pieces.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(block_samples * sizeof(float));
    int err = 0;
    // A null server means the default one, and the stream records from the source by its server
    // name, not its description.
    std::unique_ptr<pa_simple, SimpleDeleter> connection(
        pa().simple_new(nullptr, kClientName, PA_STREAM_RECORD, facts_.name.c_str(), "Transcription", &spec,
                        nullptr, &attr, &err));
    if (!connection) return error(pa().strerror(err));
    return std::unique_ptr<AudioStream>(std::make_unique<PulseStream>(
        std::move(connection), block_samples, std::move(on_samples), std::move(on_error)));
  }

 private:
  SourceFacts facts_;
};

}  // namespace

bool PulseAudioHost::sound_server_running() {
  return pulse_library() != nullptr && ServerQuery::server_answers();
}

// None when the library is not installed, no server or default source answers, or the default is a
// monitor.
std::unique_ptr<InputDevice> PulseAudioHost::default_input_device() {
  if (pulse_library() == nullptr) return nullptr;
  std::optional<SourceFacts> source = ServerQuery::default_source();
  if (!source || source->is_monitor) return nullptr;
  return std::make_unique<PulseInputDevice>(std::move(*source));
}

std::unique_ptr<AudioHost> make_default_audio_host() {
  return std::make_unique<PulseAudioHost>();
}

}  // namespace kinlet::audio
