/*
 * Writes a loadable whisper model in the layout that model_check verifies: the magic and header, a
 * synthetic mel filter bank, a made-up vocabulary, then every tensor from expected_tensors filled
 * with pseudo-random f16 or f32 data. One seeded xorshift generator feeds all weights in file
 * order, so the same header and seed give the same bytes. Individual writes are not checked: the
 * stream's failed state persists, and finish reports it once at the end.
 */
#include "whisper/model_generator.h"

#include <ggml.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace kinlet::whisper {
namespace {

// The GPT-2 vocabulary of the English model; the decoder's special tokens follow it.
constexpr int32_t kTextTokens = 50256;

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Uniform in [-1, 1).
  float uniform() { return static_cast<float>(static_cast<double>(next() >> 11) / 4503599627370496.0 - 1.0); }

 private:
  uint64_t state_;
};

class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  bool ok() const { return static_cast<bool>(out_); }
  template <typename T>
  void put(T value) {
    out_.write(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put_bytes(const void* data, size_t size) {
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  uint64_t position() { return static_cast<uint64_t>(out_.tellp()); }
  bool finish() {
    out_.flush();
    return static_cast<bool>(out_);
  }

 private:
  std::ofstream out_;
};

// A pronounceable made-up word for token `i`, with the leading space of a word start.
std::string token_text(int32_t i) {
  // The decoder looks up the lone space by text (GPT-2 has it at 220) to keep it from opening a text.
  if (i == 220) return " ";
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi", "pe", "sa", "do", "fu"};
  std::string word = " ";
  int32_t n = i;
  do {
    // Syllables follow the base-12 digits of i, lowest digit first: i = 13 gives " lolo" and i = 0
    // gives " ka".
    word += kSyllables[n % 12];
    n /= 12;
  } while (n > 0);
  return word;
}

}  // namespace

Result<GeneratedModel> write_random_model(const std::filesystem::path& path, const ModelHeader& h,
                                          uint64_t seed) {
  // Only these two types are accepted because the data loop below either converts floats to f16 or
  // copies them as they are; it has no quantized encoding.
  if (weight_type_for_ftype(h.ftype) != GGML_TYPE_F16 && weight_type_for_ftype(h.ftype) != GGML_TYPE_F32) {
    return error("the generator writes f16 or f32 models only");
  }
  Writer out(path);
  if (!out.ok()) return error("cannot create " + path.string());
  Random random(seed);

  out.put(kModelMagic);
  for (int32_t field : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer,
                        h.n_text_ctx, h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype}) {
    out.put(field);
  }

  // Mel filter bank: triangular-ish weights, enough for a plausible spectrogram.
  const int32_t n_fft = 201;
  // The header's n_mels is written again as the bank's own count, which model_check requires to
  // match.
  out.put(h.n_mels);
  out.put(n_fft);
  for (int32_t m = 0; m < h.n_mels; ++m) {
    for (int32_t f = 0; f < n_fft; ++f) {
      // Example with 80 mels: filter 0 centres at 201/81 ≈ 2.48, so bins 1 to 4 get non-zero
      // weights and every other bin gets 0.
      const float centre =
          static_cast<float>(m + 1) * static_cast<float>(n_fft) / static_cast<float>(h.n_mels + 1);
      const float distance = std::fabs(static_cast<float>(f) - centre);
      out.put(distance < 2.0f ? 0.02f * (2.0f - distance) : 0.0f);
    }
  }

  // Only the text tokens are listed, fewer than n_vocab, which the loader's check permits.
  out.put(kTextTokens);
  for (int32_t i = 0; i < kTextTokens; ++i) {
    const std::string text = token_text(i);
    out.put(static_cast<uint32_t>(text.size()));
    out.put_bytes(text.data(), text.size());
  }

  GeneratedModel result;
  // Everything before this offset is the header, the filter bank and the vocabulary.
  result.first_tensor_offset = out.position();
  std::vector<uint16_t> half;
  std::vector<float> full;
  for (const TensorShape& tensor : expected_tensors(h)) {
    out.put(static_cast<int32_t>(tensor.dims.size()));
    out.put(static_cast<int32_t>(tensor.name.size()));
    out.put(static_cast<int32_t>(tensor.type));
    uint64_t elements = 1;
    for (int64_t d : tensor.dims) {
      out.put(static_cast<int32_t>(d));
      elements *= static_cast<uint64_t>(d);
    }
    out.put_bytes(tensor.name.data(), tensor.name.size());
    // Layer-norm weights near one keep activations in range; everything else small and random.
    const bool is_norm_weight = tensor.name.find("ln") != std::string::npos &&
                                tensor.name.find(".weight") != std::string::npos && tensor.dims.size() == 1;
    const float fan_in = static_cast<float>(tensor.dims[0]);
    // dims[0] is the innermost extent. For a 384 × 384 matrix the scale is 1/√384 ≈ 0.051.
    const float scale = 1.0f / std::sqrt(fan_in);
    full.resize(elements);
    for (float& value : full)
      value = is_norm_weight ? 1.0f + 0.1f * random.uniform() : scale * random.uniform();
    if (tensor.type == GGML_TYPE_F16) {
      half.resize(elements);
      // The half and full buffers are reused across tensors, so only one tensor's data is held at
      // a time.
      for (uint64_t i = 0; i < elements; ++i) half[i] = ggml_fp32_to_fp16(full[i]);
      out.put_bytes(half.data(), half.size() * sizeof(uint16_t));
    } else {
      out.put_bytes(full.data(), full.size() * sizeof(float));
    }
  }
  result.size = out.position();
  if (!out.finish()) return error("cannot write " + path.string());
  return result;
}

}  // namespace kinlet::whisper
