// Speech recognition needs processor instructions the rest of the app does not: ggml's kernels are
// built for the portable x86-64 set with AVX2, FMA, F16C and BMI2. On a processor without one of
// them the first such instruction would end the whole app, so recognition checks first.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kinlet::whisper {

// The first instruction set the speech kernels use that `supports` denies (by GCC's feature name:
// "avx", "avx2", "fma", "f16c", "bmi2"), as its usual name; none when all are there.
std::optional<std::string> missing_speech_instructions(const std::function<bool(std::string_view)>& supports);

// Fails on a processor that cannot run the speech kernels, saying which instructions it lacks.
Status check_speech_processor();

}  // namespace kinlet::whisper
