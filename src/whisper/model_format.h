// whisper.cpp's model file layout ("ggml" legacy format), as its loader reads it: the magic, eleven
// 32-bit header fields, the mel filter bank, the vocabulary, then the tensors one after another.
// Shared by the check that runs before a file reaches whisper.cpp and by the test model generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kinlet::whisper {

inline constexpr uint32_t kModelMagic = 0x67676d6c;  // "ggml"

struct ModelHeader {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;  // weight type code; whisper.cpp keeps only ftype % 1000
};

// One tensor the loader expects: its name, its element counts (innermost first) and the ggml type
// code it is stored with.
struct TensorShape {
  std::string name;
  std::vector<int64_t> dims;
  int type = 0;
};

// The ggml type of the large weight matrices for a header's ftype; -1 when whisper.cpp cannot load it.
int weight_type_for_ftype(int32_t ftype);

// Every tensor whisper.cpp creates for this header, in the order of its own files. Meaningful only
// for a header whose weight type is known.
std::vector<TensorShape> expected_tensors(const ModelHeader& header);

// The header of whisper.cpp's tiny English model, and a much smaller one of the same kind for tests
// (same vocabulary size, so the special tokens sit where the decoder looks for them).
ModelHeader tiny_en_header();
ModelHeader miniature_header();

}  // namespace kinlet::whisper
