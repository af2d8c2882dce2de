// Speech recognition refuses, with a reason, a processor that cannot run its kernels, instead of
// letting the first unsupported instruction end the app.
#include "whisper/processor_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kinlet::whisper {
namespace {

TEST(SpeechProcessor, NamesTheFirstMissingInstructionSet) {
  struct Case {
    std::set<std::string> lacking;
    std::optional<std::string> named;
  };
  const Case cases[] = {
      {{}, std::nullopt}, {{"avx"}, "AVX"},  // an Atom or Celeron of the N-series has neither AVX nor AVX2
      {{"avx2"}, "AVX2"}, {{"fma"}, "FMA"},           {{"f16c"}, "F16C"},
      {{"bmi2"}, "BMI2"}, {{"avx2", "bmi2"}, "AVX2"},
  };
  for (const auto& c : cases) {
    const auto missing = missing_speech_instructions(
        [&](std::string_view feature) { return !c.lacking.contains(std::string(feature)); });
    EXPECT_EQ(missing, c.named) << "lacking " << c.lacking.size() << " sets, first "
                                << (c.named ? *c.named : "none");
  }
}

TEST(SpeechProcessor, ThisMachineRunsTheKernels) {
  // The build and its tests run recognition here, so this machine must pass the check.
  const Status checked = check_speech_processor();
  EXPECT_TRUE(checked) << checked.error();
}

}  // namespace
}  // namespace kinlet::whisper
