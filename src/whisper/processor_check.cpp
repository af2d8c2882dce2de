/*
 * Decides whether this processor can run the speech kernels, and lists the instruction sets it
 * has. The check walks a fixed table through a predicate the caller passes in, so the order and
 * the refusal text can be tested without the real CPU; the real predicate maps each name to a
 * literal __builtin_cpu_supports call. On builds other than x86-64 the check always passes and the
 * flag list is empty.
 */
#include "whisper/processor_check.h"

#include <array>
#include <utility>

namespace kinlet::whisper {

std::optional<std::string> missing_speech_instructions(
    const std::function<bool(std::string_view)>& supports) {
  // Order decides the message: the first entry the predicate denies is the one named, so a
  // processor lacking both AVX and AVX2 is reported as lacking AVX.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNeeded{
      {{"avx", "AVX"}, {"avx2", "AVX2"}, {"fma", "FMA"}, {"f16c", "F16C"}, {"bmi2", "BMI2"}}};
  for (const auto& [feature, name] : kNeeded) {
    if (!supports(feature)) return std::string(name);
  }
  return std::nullopt;
}

Status check_speech_processor() {
#if defined(__x86_64__)
  // Fills in the CPU data that every __builtin_cpu_supports call below reads.
  __builtin_cpu_init();
  // __builtin_cpu_supports takes only literal names, hence the table of calls.
  const auto supports = [](std::string_view feature) {
    if (feature == "avx") return __builtin_cpu_supports("avx") != 0;
    if (feature == "avx2") return __builtin_cpu_supports("avx2") != 0;
    if (feature == "fma") return __builtin_cpu_supports("fma") != 0;
    if (feature == "f16c") return __builtin_cpu_supports("f16c") != 0;
    if (feature == "bmi2") return __builtin_cpu_supports("bmi2") != 0;
    // An unknown name counts as missing, so a table entry without a matching branch here would
    // refuse every processor.
    return false;
  };
  if (auto missing = missing_speech_instructions(supports)) {
    return error("this processor lacks " + *missing + ", which speech recognition needs");
  }
#endif
  return {};
}

std::string speech_processor_flags() {
  std::string flags;
#if defined(__x86_64__)
  __builtin_cpu_init();
  // Pairs each compiler feature name with the /proc/cpuinfo spelling that is printed; several
  // differ, such as avxvnni printed as avx_vnni.
  const std::pair<bool, std::string_view> sets[] = {
      {__builtin_cpu_supports("avx2"), "avx2"},
      {__builtin_cpu_supports("fma"), "fma"},
      {__builtin_cpu_supports("f16c"), "f16c"},
      {__builtin_cpu_supports("bmi2"), "bmi2"},
      {__builtin_cpu_supports("avxvnni"), "avx_vnni"},
      {__builtin_cpu_supports("avx512f"), "avx512f"},
      {__builtin_cpu_supports("avx512bw"), "avx512bw"},
      {__builtin_cpu_supports("avx512vl"), "avx512vl"},
      {__builtin_cpu_supports("avx512vbmi"), "avx512vbmi"},
      {__builtin_cpu_supports("avx512vnni"), "avx512_vnni"},
      {__builtin_cpu_supports("avx512bf16"), "avx512_bf16"},
      {__builtin_cpu_supports("amx-int8"), "amx_int8"},
  };
  for (const auto& [present, name] : sets) {
    if (!present) continue;
    // Separated by single spaces with none leading or trailing; a processor with none of these
    // sets answers an empty string.
    if (!flags.empty()) flags += ' ';
    flags += name;
  }
#endif
  return flags;
}

}  // namespace kinlet::whisper
