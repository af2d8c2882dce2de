// The model download against a loopback server standing in for the model hub.
#include "whisper/model_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

namespace kinlet::whisper {
namespace {

namespace fs = std::filesystem;
using test_support::CannedResponse;
using test_support::LoopbackHttpServer;
using test_support::TempHome;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests download_model against a LoopbackHttpServer. Each test sets canned answers per path, calls
// download_model with the hub's URL, and checks four things: the returned Status, the stored
// bytes, the requests the hub recorded and the stderr log captured by gtest. Every DownloadModel
// test gets a fresh TempHome and hub, and its target sits in a data/models directory that does not
// exist yet. The helpers turning bytes into MB text, paths into quoted text and status codes into
// status text are tested directly at the end.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Makes a deterministic, non-constant body. Byte i is i*31 mod 251, so byte 0 is 0, byte 1 is 31
// and byte 9 is 279-251=28. Because 31 and 251 share no factor and 251 divides no power of two,
// any chunk that is shifted by a block size changes the content, and the equality checks catch it.
std::string bytes_of(size_t n) {
  std::string body(n, '\0');
  for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>(i * 31 % 251);
  return body;
}

// Everything in the directory: a failed download must leave no file, not even a temporary one.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  // A directory that was never created counts as empty, so failure tests pass only if the download
  // did not create a file there.
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

class DownloadModel : public ::testing::Test {
 protected:
  TempHome home;
  LoopbackHttpServer hub;
  // Neither data nor models exists yet, so download_model has to create the directories itself;
  // the UncreatableModelDir test checks that step's error.
  fs::path target = home.path() / "data" / "models" / kModelFileName;
};

TEST_F(DownloadModel, FollowsRedirectsAndStoresTheBodyWithLogLines) {
  // 1572864 bytes, which mebibytes_text renders as "1.5", hence the expected "1.5 MB" log line.
  const std::string body = bytes_of(3 * 1048576 / 2);  // exactly 1.5 MiB
  // Two redirect hops with path-only Location values, then the body: three requests in all.
  hub.set("/resolve/ggml-tiny.en.bin", {302, {{"Location", "/cdn/step"}}, ""});
  hub.set("/cdn/step", {301, {{"Location", "/cdn/ggml-tiny.en.bin"}}, ""});
  hub.set("/cdn/ggml-tiny.en.bin", {200, {}, body});

  ::testing::internal::CaptureStderr();
  const Status status = download_model(target, hub.url("/resolve/ggml-tiny.en.bin"));
  const std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(read_file(target), body);
  EXPECT_EQ(hub.requests().size(), 3u);
  EXPECT_THAT(log, StartsWith("[Whisper] Downloading model to \"" + target.string() + "\"...\n"));
  EXPECT_THAT(log, HasSubstr("[Whisper] Model downloaded (1.5 MB)\n"));
  // The directory holds only the final file, so no temporary or partial file may remain after
  // success.
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{kModelFileName});
}

TEST_F(DownloadModel, ReportsProgressAtLeastEveryTenPercent) {
  // 4 << 20 is 4 MiB, large enough for many progress reports.
  hub.set("/m", {200, {}, bytes_of(4 << 20)});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(download_model(target, hub.url("/m")));
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::vector<int> percents;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "[Whisper] Download progress: ";
    // std::stoi reads the leading digits after the prefix, so a trailing "%" or other text does
    // not matter.
    if (line.rfind(prefix, 0) == 0) percents.push_back(std::stoi(line.substr(prefix.size())));
  }
  ASSERT_FALSE(percents.empty()) << log;
  // Starting at 0 means the first report itself must be at most 10%, not just the gaps between
  // reports.
  int previous = 0;
  for (int percent : percents) {
    EXPECT_LE(percent - previous, 10) << log;
    previous = percent;
  }
  EXPECT_EQ(percents.back(), 100) << log;
}

TEST_F(DownloadModel, NotFoundAnswersTheStatusAndLeavesNoFile) {
  // No route is set for this path, so the hub's 404 arrives, and the error carries the standard
  // reason phrase.
  const Status status = download_model(target, hub.url("/nowhere/ggml-tiny.en.bin"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Model download failed with status: 404 Not Found");
  EXPECT_TRUE(entries(target.parent_path()).empty());
}

TEST_F(DownloadModel, ServerErrorAfterRedirectAnswersTheFinalStatus) {
  // The error must name the final 503, not the 302 that led to it.
  hub.set("/a", {302, {{"Location", "/b"}}, ""});
  hub.set("/b", {503, {}, "busy"});
  const Status status = download_model(target, hub.url("/a"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Model download failed with status: 503 Service Unavailable");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(DownloadModel, ConnectionCutHalfWayLeavesNoFile) {
  // The answer promises 2 MiB (2097152 bytes) but the connection closes after 1 MiB (1048576).
  hub.set("/m", {.status = 200,
                 .headers = {},
                 .body = bytes_of(2 << 20),
                 .never_answer = false,
                 .cut_after = size_t{1 << 20}});
  const Status status = download_model(target, hub.url("/m"));
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), StartsWith("Failed to read model bytes: "));
  EXPECT_TRUE(entries(target.parent_path()).empty());
  // The next start tries again rather than taking half a model for the model.
  hub.set("/m", {200, {}, bytes_of(2 << 20)});
  ASSERT_TRUE(download_model(target, hub.url("/m")));
  EXPECT_EQ(read_file(target), bytes_of(2 << 20));
}

TEST_F(DownloadModel, ExistingFileEvenEmptyMeansNoRequestAndNoLogLine) {
  // A zero-byte file is enough: existence alone means done, with no request, no log line, and the
  // file left untouched.
  fs::create_directories(target.parent_path());
  std::ofstream(target).close();
  ::testing::internal::CaptureStderr();
  const Status status = download_model(target, hub.url("/m"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(status);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(log, "");
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(DownloadModel, UnreachableHubAnswersTheClientError) {
  // A port that was just free: nothing listens there.
  std::string url;
  {
    // The server is destroyed at the end of this block, so its port was free a moment ago and
    // nothing listens there now.
    LoopbackHttpServer gone;
    url = gone.url("/m");
  }
  const Status status = download_model(target, url);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), StartsWith("Failed to download model: "));
  // The client's reason must follow the prefix; an empty reason fails this check.
  EXPECT_GT(status.error().size(), std::string("Failed to download model: ").size());
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(DownloadModel, UncreatableModelDirAnswersTheSystemError) {
  // A file where the data directory should be.
  fs::create_directories(home.path() / "data");
  // A regular file named models makes directory creation fail before any request is sent.
  std::ofstream(home.path() / "data" / "models").close();
  const Status status = download_model(target, hub.url("/m"));
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), StartsWith("Failed to create model dir: "));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(DownloadModel, EmptyBodyStillCreatesTheFile) {
  hub.set("/m", {200, {}, ""});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(download_model(target, hub.url("/m")));
  // A zero-length body still logs "0.0 MB" and leaves an empty file.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[Whisper] Model downloaded (0.0 MB)\n"));
  EXPECT_TRUE(fs::exists(target));
}

TEST(ModelPath, IsTheModelsFolderOfTheDataDirectory) {
  EXPECT_EQ(model_path("/d/com.quarn.kinlet"), fs::path("/d/com.quarn.kinlet/models/ggml-tiny.en.bin"));
  EXPECT_EQ(model_path("."), fs::path("./models/ggml-tiny.en.bin"));
}

TEST(MebibytesText, HasExactlyOneDecimal) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0.0"}, {1572864, "1.5"}, {1572865, "1.5"}, {77691713, "74.1"}, {1048576, "1.0"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(mebibytes_text(bytes), text) << bytes;
}

TEST(QuotedPath, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_path("/a b/m.bin"), "\"/a b/m.bin\"");
  EXPECT_EQ(quoted_path("/a\"b\\c\nd"), "\"/a\\\"b\\\\c\\nd\"");
}

TEST(StatusText, UsesTheStandardReasonPhrase) {
  // A known code takes its standard phrase and ignores the server's. An unknown code keeps the
  // server's phrase, or the bare number when that phrase is empty.
  EXPECT_EQ(status_text(404, "Nope"), "404 Not Found");
  EXPECT_EQ(status_text(599, "Odd"), "599 Odd");
  EXPECT_EQ(status_text(599, ""), "599");
}

}  // namespace
}  // namespace kinlet::whisper
