// Speech recognition needs processor instructions the rest of the app does not: the least of ggml's
// CPU modules (cpu_backend.h) is built for the x86-64 set with AVX2, FMA, F16C and BMI2. A processor
// without one of them is refused with its name, before any module is looked for.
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

// The instruction sets that decide which CPU module runs, those this processor has, by their
// /proc/cpuinfo names ("avx2 fma f16c bmi2 avx512f …"), for benchmark and diagnostic output.
std::string speech_processor_flags();

}  // namespace kinlet::whisper
