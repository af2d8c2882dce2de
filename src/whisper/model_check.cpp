/*
 * Validates a whisper model file in one forward pass, in the order the loader reads it: the magic,
 * eleven header fields checked by check_header, the mel filter bank and the vocabulary (skipped
 * after their bounds are checked), then each tensor record matched by name against
 * expected_tensors. Every length taken from the file is compared with the file's size before
 * seeking past it, so a cut-off file reports "truncated" instead of reading on. A matched tensor
 * is removed from the map, so a repeated name fails as unexpected, and the final count catches
 * tensors that never appeared.
 */
#include "whisper/model_check.h"

#include <ggml.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "whisper/model_format.h"

namespace kinlet::whisper {
namespace {

// Vocabulary sizes of the English-only and the multilingual models; the decoder finds its special
// tokens by offsets from the end of the vocabulary, so any other size points it outside the logits.
constexpr int32_t kMinVocab = 51864;
constexpr int32_t kMaxVocab = 51866;
// The encoder reads at most 30 s of audio: 3000 mel frames, halved by the second convolution.
constexpr int32_t kMaxAudioCtx = 1500;
// Default upper bound for header fields that positive_and_bounded checks without a tighter limit
// of their own.
constexpr int32_t kMaxDimension = 1 << 16;
constexpr uint32_t kMaxTokenBytes = 1024;
constexpr int32_t kMaxTensorNameBytes = 256;

class Reader {
 public:
  explicit Reader(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
  bool is_open() const { return in_.is_open(); }

  template <typename T>
  std::optional<T> read() {
    T value{};
    // A failed read leaves the stream failed, so after one short field every later read also
    // returns none.
    if (!in_.read(reinterpret_cast<char*>(&value), sizeof value)) return std::nullopt;
    return value;
  }
  bool read_bytes(std::string& out, size_t n) {
    out.resize(n);
    return n == 0 || static_cast<bool>(in_.read(out.data(), static_cast<std::streamsize>(n)));
  }
  uint64_t position() { return static_cast<uint64_t>(in_.tellg()); }
  void seek(uint64_t position) { in_.seekg(static_cast<std::streamoff>(position)); }
  // peek reports end of file only when no byte is left, so a file that ends exactly after a
  // tensor's data ends the loop cleanly.
  bool at_end() { return in_.peek() == std::char_traits<char>::eof(); }

 private:
  std::ifstream in_;
};

bool positive_and_bounded(int32_t value, int32_t max = kMaxDimension) {
  return value > 0 && value <= max;
}

Status check_header(const ModelHeader& h) {
  if (weight_type_for_ftype(h.ftype) < 0) return error("unsupported weight type " + std::to_string(h.ftype));
  if (h.n_vocab < kMinVocab || h.n_vocab > kMaxVocab)
    return error("unexpected vocabulary size " + std::to_string(h.n_vocab));
  if (!positive_and_bounded(h.n_audio_ctx, kMaxAudioCtx) || !positive_and_bounded(h.n_text_ctx) ||
      !positive_and_bounded(h.n_audio_state) || !positive_and_bounded(h.n_text_state) ||
      !positive_and_bounded(h.n_audio_head) || !positive_and_bounded(h.n_text_head) ||
      !positive_and_bounded(h.n_audio_layer, 64) || !positive_and_bounded(h.n_text_layer, 64) ||
      !positive_and_bounded(h.n_mels, 512))
    return error("dimensions out of range");
  if (h.n_audio_state != h.n_text_state) return error("encoder and decoder widths differ");
  // Example: width 384 with 6 heads gives 64 per head and passes; 384 with 5 heads fails.
  if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0)
    return error("width not divisible by the number of heads");
  return {};
}

uint64_t element_count(const std::vector<int64_t>& dims) {
  uint64_t n = 1;
  // Product of the extents; an empty list gives 1.
  for (int64_t d : dims) n *= static_cast<uint64_t>(d);
  return n;
}

// A ggml type code that the tensor library can size (known, not one of the retired codes).
bool sizable_type(int32_t type) {
  return type >= 0 && type < GGML_TYPE_COUNT && ggml_blck_size(static_cast<ggml_type>(type)) > 0 &&
         ggml_type_size(static_cast<ggml_type>(type)) > 0;
}

}  // namespace

Status check_model_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overloads keep filesystem failures from throwing. A missing path simply counts
  // as not a regular file.
  if (!std::filesystem::is_regular_file(path, ec)) return error("not a regular file");
  const uint64_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return error(ec.message());
  Reader in(path);
  if (!in.is_open()) return error(std::strerror(errno));

  const auto truncated = [] { return error("file is truncated"); };

  const auto magic = in.read<uint32_t>();
  if (!magic) return truncated();
  if (*magic != kModelMagic) return error("not a whisper model file (bad magic)");

  ModelHeader h;
  // This is the on-disk order of the fields; write_random_model writes the same fields in the same
  // order.
  for (int32_t* field :
       {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer, &h.n_text_ctx,
        &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
    const auto value = in.read<int32_t>();
    if (!value) return truncated();
    *field = *value;
  }
  if (Status header = check_header(h); !header) return header;

  const auto n_mel = in.read<int32_t>();
  const auto n_fft = in.read<int32_t>();
  if (!n_mel || !n_fft) return truncated();
  if (*n_mel != h.n_mels || !positive_and_bounded(*n_fft, 4096)) return error("mel filter bank does not fit");
  // The bank is n_mel × n_fft 32-bit floats. For 80 mels and 201 bins that is 64 320 bytes
  // skipped.
  const uint64_t filters_end = in.position() + uint64_t{4} * static_cast<uint64_t>(*n_mel) * *n_fft;
  if (filters_end > file_size) return truncated();
  in.seek(filters_end);

  const auto n_tokens = in.read<int32_t>();
  if (!n_tokens) return truncated();
  // The list may hold fewer tokens than n_vocab but never more. The generator writes 50 256 tokens
  // for a vocabulary of 51 864.
  if (*n_tokens < 0 || *n_tokens > h.n_vocab) return error("vocabulary larger than declared");
  for (int32_t i = 0; i < *n_tokens; ++i) {
    const auto length = in.read<uint32_t>();
    if (!length) return truncated();
    if (*length > kMaxTokenBytes) return error("vocabulary entry too long");
    // Token bytes are skipped unread; only their length matters here.
    const uint64_t next = in.position() + *length;
    if (next > file_size) return truncated();
    in.seek(next);
  }

  std::map<std::string, TensorShape> expected;
  for (TensorShape& shape : expected_tensors(h)) {
    std::string name = shape.name;
    // The name is copied before shape is moved, because the key has to outlive the move into the
    // value.
    expected.emplace(std::move(name), std::move(shape));
  }
  const size_t wanted = expected.size();
  size_t seen = 0;
  // Each record holds three int32 fields, then n_dims extents, then the name, then the data, whose
  // size comes from the expected type.
  while (!in.at_end()) {
    const auto n_dims = in.read<int32_t>();
    const auto name_length = in.read<int32_t>();
    const auto type = in.read<int32_t>();
    if (!n_dims || !name_length || !type) return truncated();
    if (*n_dims < 1 || *n_dims > 4) return error("tensor with " + std::to_string(*n_dims) + " dimensions");
    if (*name_length < 1 || *name_length > kMaxTensorNameBytes) return error("tensor name of bad length");
    if (!sizable_type(*type)) return error("tensor of unknown type " + std::to_string(*type));
    std::vector<int64_t> dims;
    for (int32_t d = 0; d < *n_dims; ++d) {
      const auto extent = in.read<int32_t>();
      if (!extent) return truncated();
      if (*extent <= 0) return error("tensor with an empty dimension");
      dims.push_back(*extent);
    }
    std::string name;
    if (!in.read_bytes(name, static_cast<size_t>(*name_length))) return truncated();

    const auto it = expected.find(name);
    if (it == expected.end()) return error("unexpected tensor '" + name + "'");
    const TensorShape& want = it->second;
    // whisper.cpp compares the first three extents; trailing extents of 1 are the same shape.
    std::vector<int64_t> got = dims;
    std::vector<int64_t> exp = want.dims;
    got.resize(4, 1);
    exp.resize(4, 1);
    if (got != exp) return error("tensor '" + name + "' has the wrong shape");
    const auto ttype = static_cast<ggml_type>(*type);
    const auto wtype = static_cast<ggml_type>(want.type);
    const uint64_t elements = element_count(want.dims);
    // Example: a 384 × 384 f16 matrix has 147 456 elements × 2 bytes ÷ block size 1 = 294 912
    // bytes of data.
    const uint64_t stored = elements * ggml_type_size(ttype) / static_cast<uint64_t>(ggml_blck_size(ttype));
    const uint64_t needed = elements * ggml_type_size(wtype) / static_cast<uint64_t>(ggml_blck_size(wtype));
    // For a block type, the element count must split into whole blocks, or the byte sizes above
    // would be rounded down.
    if (elements % static_cast<uint64_t>(ggml_blck_size(wtype)) != 0 || stored != needed)
      return error("tensor '" + name + "' has the wrong type");
    const uint64_t data_end = in.position() + needed;
    if (data_end > file_size) return truncated();
    in.seek(data_end);
    // Erasing the matched entry is what makes a second tensor with the same name fail as
    // unexpected.
    expected.erase(it);
    ++seen;
  }
  // A file cut off right after the vocabulary reaches this point with no tensors.
  if (seen == 0) return error("the file holds no tensors");
  if (seen != wanted) {
    return error("missing " + std::to_string(wanted - seen) + " of " + std::to_string(wanted) + " tensors");
  }
  return {};
}

}  // namespace kinlet::whisper
