/*
 * Lists the tensors whisper.cpp builds for a model header and maps the header's ftype to the ggml
 * type of its large matrices, so that model_check and model_generator agree on one layout.
 * expected_tensors walks the encoder (convolution stem, per-layer attention and MLP blocks, final
 * norm) and then the decoder (embeddings, per-layer self-attention, cross-attention and MLP
 * blocks, final norm). Weight matrices take the ftype's type, while biases, norms and positional
 * embeddings are f32. Two fixed headers describe the tiny English shape and a much smaller test
 * shape.
 */
#include "whisper/model_format.h"

#include <ggml.h>

#include <cstdio>

namespace kinlet::whisper {
namespace {

std::string layer_name(const char* pattern, int layer) {
  char buffer[96];
  // The generated names are a few dozen characters at most, well within 96; snprintf would
  // truncate rather than overflow.
  std::snprintf(buffer, sizeof buffer, pattern, layer);
  return buffer;
}

}  // namespace

int weight_type_for_ftype(int32_t ftype) {
  if (ftype < 0) return -1;
  // Example: ftype 1001 and ftype 1 both reduce to code 1.
  const int code = ftype % GGML_QNT_VERSION_FACTOR;
  // ggml_ftype_to_ggml_type aborts the process on a code it has no type for (4, 5, 6, past the
  // end), so only the codes it maps are handed to it.
  const bool mapped = (code >= GGML_FTYPE_ALL_F32 && code <= GGML_FTYPE_MOSTLY_Q4_1) ||
                      (code >= GGML_FTYPE_MOSTLY_Q8_0 && code <= GGML_FTYPE_MOSTLY_Q1_0);
  if (!mapped) return -1;
  const ggml_type type = ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(code));
  // A mapped code whose type comes back as GGML_TYPE_COUNT is reported as unloadable too.
  return type == GGML_TYPE_COUNT ? -1 : static_cast<int>(type);
}

std::vector<TensorShape> expected_tensors(const ModelHeader& h) {
  // With an unknown ftype, wtype is -1 here, which is why callers check the weight type first.
  const int wtype = weight_type_for_ftype(h.ftype);
  // The convolution kernels are kept in 32-bit floats only in an all-f32 model.
  const int vtype = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  const int f32 = GGML_TYPE_F32;
  const int64_t a = h.n_audio_state;
  const int64_t t = h.n_text_state;

  std::vector<TensorShape> out;
  // Extents are innermost first: the positional embedding holds n_audio_ctx rows of n_audio_state
  // values.
  out.push_back({"encoder.positional_embedding", {a, h.n_audio_ctx}, f32});
  out.push_back({"encoder.conv1.weight", {3, h.n_mels, a}, vtype});
  out.push_back({"encoder.conv1.bias", {1, a}, f32});
  out.push_back({"encoder.conv2.weight", {3, a, a}, vtype});
  out.push_back({"encoder.conv2.bias", {1, a}, f32});
  // Each encoder layer adds 15 tensors; the key projection has a weight but no bias.
  for (int i = 0; i < h.n_audio_layer; ++i) {
    const auto n = [i](const char* pattern) { return layer_name(pattern, i); };
    out.push_back({n("encoder.blocks.%d.attn.query.weight"), {a, a}, wtype});
    out.push_back({n("encoder.blocks.%d.attn.query.bias"), {a}, f32});
    out.push_back({n("encoder.blocks.%d.attn.key.weight"), {a, a}, wtype});
    out.push_back({n("encoder.blocks.%d.attn.value.weight"), {a, a}, wtype});
    out.push_back({n("encoder.blocks.%d.attn.value.bias"), {a}, f32});
    out.push_back({n("encoder.blocks.%d.attn.out.weight"), {a, a}, wtype});
    out.push_back({n("encoder.blocks.%d.attn.out.bias"), {a}, f32});
    out.push_back({n("encoder.blocks.%d.attn_ln.weight"), {a}, f32});
    out.push_back({n("encoder.blocks.%d.attn_ln.bias"), {a}, f32});
    out.push_back({n("encoder.blocks.%d.mlp.0.weight"), {a, 4 * a}, wtype});
    out.push_back({n("encoder.blocks.%d.mlp.0.bias"), {4 * a}, f32});
    out.push_back({n("encoder.blocks.%d.mlp.2.weight"), {4 * a, a}, wtype});
    out.push_back({n("encoder.blocks.%d.mlp.2.bias"), {a}, f32});
    out.push_back({n("encoder.blocks.%d.mlp_ln.weight"), {a}, f32});
    out.push_back({n("encoder.blocks.%d.mlp_ln.bias"), {a}, f32});
  }
  out.push_back({"encoder.ln_post.weight", {a}, f32});
  out.push_back({"encoder.ln_post.bias", {a}, f32});

  out.push_back({"decoder.positional_embedding", {t, h.n_text_ctx}, f32});
  out.push_back({"decoder.token_embedding.weight", {t, h.n_vocab}, wtype});
  for (int i = 0; i < h.n_text_layer; ++i) {
    const auto n = [i](const char* pattern) { return layer_name(pattern, i); };
    // Self-attention and cross-attention use one layout of 9 tensors each, giving 24 tensors per
    // decoder layer with the MLP.
    for (const char* attn : {"attn", "cross_attn"}) {
      // The pattern keeps %d for layer_name and has the attention kind appended. For layer 3,
      // "cross_attn" plus ".key.weight" becomes "decoder.blocks.3.cross_attn.key.weight".
      const std::string p = std::string("decoder.blocks.%d.") + attn;
      out.push_back({n((p + ".query.weight").c_str()), {t, t}, wtype});
      out.push_back({n((p + ".query.bias").c_str()), {t}, f32});
      out.push_back({n((p + ".key.weight").c_str()), {t, t}, wtype});
      out.push_back({n((p + ".value.weight").c_str()), {t, t}, wtype});
      out.push_back({n((p + ".value.bias").c_str()), {t}, f32});
      out.push_back({n((p + ".out.weight").c_str()), {t, t}, wtype});
      out.push_back({n((p + ".out.bias").c_str()), {t}, f32});
      out.push_back({n((p + "_ln.weight").c_str()), {t}, f32});
      out.push_back({n((p + "_ln.bias").c_str()), {t}, f32});
    }
    out.push_back({n("decoder.blocks.%d.mlp.0.weight"), {t, 4 * t}, wtype});
    out.push_back({n("decoder.blocks.%d.mlp.0.bias"), {4 * t}, f32});
    out.push_back({n("decoder.blocks.%d.mlp.2.weight"), {4 * t, t}, wtype});
    out.push_back({n("decoder.blocks.%d.mlp.2.bias"), {t}, f32});
    out.push_back({n("decoder.blocks.%d.mlp_ln.weight"), {t}, f32});
    out.push_back({n("decoder.blocks.%d.mlp_ln.bias"), {t}, f32});
  }
  out.push_back({"decoder.ln.weight", {t}, f32});
  out.push_back({"decoder.ln.bias", {t}, f32});
  // Tiny English gives 5 + 4×15 + 2 encoder and 2 + 4×24 + 2 decoder tensors, 167 in all; the
  // miniature header gives 22 + 28 = 50.
  return out;
}

ModelHeader tiny_en_header() {
  return ModelHeader{.n_vocab = 51864,
                     .n_audio_ctx = 1500,
                     .n_audio_state = 384,
                     .n_audio_head = 6,
                     .n_audio_layer = 4,
                     .n_text_ctx = 448,
                     .n_text_state = 384,
                     .n_text_head = 6,
                     .n_text_layer = 4,
                     .n_mels = 80,
                     .ftype = 1};
}

ModelHeader miniature_header() {
  // Keeps tiny_en_header's vocabulary, mel count and audio context of 1500, but is 32 wide with
  // one layer on each side, so a generated file stays small.
  return ModelHeader{.n_vocab = 51864,
                     .n_audio_ctx = 1500,
                     .n_audio_state = 32,
                     .n_audio_head = 2,
                     .n_audio_layer = 1,
                     .n_text_ctx = 64,
                     .n_text_state = 32,
                     .n_text_head = 2,
                     .n_text_layer = 1,
                     .n_mels = 80,
                     .ftype = 1};
}

}  // namespace kinlet::whisper
