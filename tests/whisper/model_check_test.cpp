// The model file check that stands between a downloaded file and whisper.cpp's loader, which
// aborts the process on some malformed files. Every broken file here must come back as an error.
#include "whisper/model_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_home.h"
#include "whisper/model_generator.h"
#include "whisper/recognizer.h"

namespace kinlet::whisper {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ModelCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto generated = write_random_model(model, miniature_header());
    ASSERT_TRUE(generated) << generated.error();
    info = *generated;
  }
  // A copy of the valid model with `length` bytes at `offset` replaced.
  fs::path patched(uint64_t offset, const void* bytes, size_t length) {
    const fs::path copy = home.path() / "patched.bin";
    fs::copy_file(model, copy, fs::copy_options::overwrite_existing);
    std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    return copy;
  }
  fs::path cut_at(uint64_t size) {
    const fs::path copy = home.path() / "cut.bin";
    fs::copy_file(model, copy, fs::copy_options::overwrite_existing);
    fs::resize_file(copy, size);
    return copy;
  }
  fs::path with_header_field(int index, int32_t value) {
    return patched(4 + 4 * index, &value, sizeof value);
  }

  test_support::TempHome home;
  fs::path model = home.path() / "mini.bin";
  GeneratedModel info;
};

TEST_F(ModelCheck, GeneratedModelPassesAndLoads) {
  EXPECT_TRUE(check_model_file(model));
  auto recognizer = Recognizer::load(model);
  ASSERT_TRUE(recognizer) << recognizer.error();
  // Half a second of a tone: recognition runs to the end (the text of random weights is random).
  std::vector<float> tone(8000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(0.05 * double(i)));
  auto text = recognizer->transcribe(tone, RecognitionOptions{.threads = 2, .max_tokens = 8});
  EXPECT_TRUE(text) << text.error();
}

TEST_F(ModelCheck, NotAModel) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""}, {"text", "<html>not found</html>"}, {"three-bytes", "lmg"}};
  for (const auto& [name, content] : files) {
    const fs::path path = home.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    const Status status = check_model_file(path);
    ASSERT_FALSE(status) << name;
    auto loaded = Recognizer::load(path);
    EXPECT_FALSE(loaded) << name;
  }
  EXPECT_THAT(check_model_file(home.path() / "text").error(), HasSubstr("bad magic"));
  EXPECT_FALSE(check_model_file(home.path()));                   // a directory
  EXPECT_FALSE(check_model_file(home.path() / "no-such-file"));  // nothing at all
}

TEST_F(ModelCheck, TruncatedAnywhereIsRefused) {
  // Inside the header, inside the filters, inside the vocabulary, just before the first tensor
  // (whisper.cpp would take that for an "empty model"), inside a tensor's data, one byte short.
  for (uint64_t size : {uint64_t{20}, uint64_t{60}, uint64_t{70000}, info.first_tensor_offset,
                        info.first_tensor_offset + 100, info.size / 2, info.size - 1}) {
    const Status status = check_model_file(cut_at(size));
    ASSERT_FALSE(status) << size;
    EXPECT_FALSE(Recognizer::load(home.path() / "cut.bin")) << size;
  }
  EXPECT_THAT(check_model_file(cut_at(info.first_tensor_offset)).error(), HasSubstr("no tensors"));
  EXPECT_THAT(check_model_file(cut_at(info.size - 1)).error(), HasSubstr("truncated"));
}

TEST_F(ModelCheck, InvalidTensorTypeIsRefusedWithoutAborting) {
  // The first tensor's type field (after n_dims and the name length). whisper.cpp itself would stop
  // the whole process on this file.
  for (int32_t type : {99, -1, 4 /* a retired ggml type */, 0 /* f32 where f32 is expected: fine */}) {
    const fs::path path = patched(info.first_tensor_offset + 8, &type, sizeof type);
    const Status status = check_model_file(path);
    if (type == 0) {
      EXPECT_TRUE(status) << status.error();
    } else {
      ASSERT_FALSE(status) << type;
      EXPECT_THAT(status.error(), HasSubstr("type")) << type;
      EXPECT_FALSE(Recognizer::load(path)) << type;
    }
  }
}

TEST_F(ModelCheck, InconsistentHeaderIsRefused) {
  struct Case {
    int field;
    int32_t value;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {10, 5, "unsupported weight type"},  // ftype 5 is no ggml weight type
      {10, -3, "unsupported weight type"},
      {10, 4, "unsupported weight type"},  // ggml itself would abort on this one
      {10, 28, "unsupported weight type"},
      {0, 1000, "vocabulary size"},  // special tokens would point outside the logits
      {2, 48, "widths differ"},      // encoder width differs from the decoder's
      {3, 5, "heads"},               // 32 is not divisible by 5
      {1, 3000, "out of range"},     // more audio context than 30 s
      {4, 0, "out of range"},
      {9, 64, "mel filter"},  // mel count differs from the filter bank
      {4, 2, "missing"},      // two encoder layers promised, one stored
  };
  for (const Case& c : cases) {
    const Status status = check_model_file(with_header_field(c.field, c.value));
    ASSERT_FALSE(status) << c.field << "=" << c.value;
    EXPECT_THAT(status.error(), HasSubstr(c.reason)) << c.field << "=" << c.value;
  }
}

TEST_F(ModelCheck, TrailingBytesAreRefused) {
  std::ofstream(model, std::ios::binary | std::ios::app) << "garbage!";
  EXPECT_FALSE(check_model_file(model));
}

TEST_F(ModelCheck, WrongTensorShapeIsRefused) {
  // First tensor: encoder.positional_embedding [32, 1500]; claim [32, 1499].
  const int32_t extent = 1499;
  const Status status = check_model_file(patched(info.first_tensor_offset + 16, &extent, sizeof extent));
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), HasSubstr("shape"));
}

TEST(ModelFormat, TinyEnglishHasItsTensorCount) {
  EXPECT_EQ(expected_tensors(tiny_en_header()).size(), 167u);
}

}  // namespace
}  // namespace kinlet::whisper
