// Writes whisper model files with random weights, for tests and benchmarks where no real model can
// be fetched. whisper.cpp loads them and runs them end to end; what they "recognize" is random text.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"
#include "whisper/model_format.h"

namespace kinlet::whisper {

struct GeneratedModel {
  uint64_t size = 0;                 // bytes written
  uint64_t first_tensor_offset = 0;  // where the tensors begin (the header of the first one)
};

// Writes a complete model for `header` (same seed, same bytes).
Result<GeneratedModel> write_random_model(const std::filesystem::path& path, const ModelHeader& header,
                                          uint64_t seed = 1);

}  // namespace kinlet::whisper
