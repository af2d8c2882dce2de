// A model file is checked before whisper.cpp sees it: its loader aborts the whole process on some
// malformed files (an unknown tensor type) and accepts a file cut off before its tensors as an
// empty model that later fails in decoding.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace kinlet::whisper {

// Succeeds when the file is a complete whisper model that whisper.cpp can load: the magic, a weight
// type it supports, consistent dimensions, every tensor it expects exactly once with the expected
// shape and type, and a size that matches what the header promises. The error says what is wrong.
Status check_model_file(const std::filesystem::path& path);

}  // namespace kinlet::whisper
