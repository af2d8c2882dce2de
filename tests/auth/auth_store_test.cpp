/*
 * Checks the auth store against a scratch home: where get_auth_path points, how check_auth turns
 * the file's text into a signed-in or signed-out status, how save_auth writes, protects and
 * atomically replaces the file, how clear_auth removes it, and how UTC timestamps are formatted.
 * Each test builds a TempHome, which the first test shows becomes the base of get_auth_path. Read
 * tests write the file text directly. Save tests read the result back through check_auth, so the
 * writer and reader are checked against each other.
 */
#include "auth/auth_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/temp_home.h"

namespace kinlet::auth {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps only the nine permission bits, so 0600 compares equal whatever the file type bits are; a
// failed stat counts as a test failure and leaves the zeroed struct, giving 0.
mode_t file_mode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(AuthPath, UsesHomeAndFallsBackToCurrentDirectory) {
  kinlet::test_support::TempHome home;
  EXPECT_EQ(get_auth_path(), home.path() / ".quarn" / "auth.json");

  // An empty HOME counts as no home, so the path becomes relative to the current directory rather
  // than to the filesystem root.
  kinlet::test_support::ScopedEnv no_home("HOME", "");
  EXPECT_EQ(get_auth_path(), std::filesystem::path(".") / ".quarn" / "auth.json");
}

// One row of the read table: the raw file text and the status it must give; handle and token are
// null in rows that must read as signed out.
struct ReadCase {
  const char* name;
  const char* content;
  bool authenticated;
  const char* handle;
  const char* token;
};

class CheckAuthReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CheckAuthReads, FileContentDecidesTheStatus) {
  const ReadCase& c = GetParam();
  kinlet::test_support::TempHome home;
  home.write(".quarn/auth.json", c.content);
  AuthStatus status = check_auth();
  EXPECT_EQ(status.authenticated, c.authenticated);
  if (c.authenticated) {
    EXPECT_EQ(status.handle, std::string(c.handle));
    EXPECT_EQ(status.token, std::string(c.token));
  } else {
    EXPECT_FALSE(status.handle.has_value());
    EXPECT_FALSE(status.token.has_value());
  }
}

// Signed in needs both token and handle as strings; other fields may be absent, null or unknown,
// and an empty token still counts. A wrong type, a repeated key, a non-object, truncated or
// non-UTF-8 text, or an empty file all read as signed out. The last argument names each case after
// its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAuthReads,
    ::testing::Values(
        ReadCase{"token_and_handle_only", R"({"token":"t1","handle":"bob"})", true, "bob", "t1"},
        ReadCase{"full_layout",
                 "{\n  \"token\": \"t\",\n  \"handle\": \"al\",\n  \"provider\": \"github\",\n"
                 "  \"authenticated_at\": \"2026-01-02T03:04:05+00:00\"\n}",
                 true, "al", "t"},
        ReadCase{"extra_field_ignored", R"({"token":"t","handle":"h","theme":{"x":[1,2]}})", true, "h", "t"},
        ReadCase{"null_optionals", R"({"token":"t","handle":"h","provider":null,"authenticated_at":null})",
                 true, "h", "t"},
        ReadCase{"empty_token_still_signed_in", R"({"token":"","handle":"h"})", true, "h", ""},
        ReadCase{"unicode_handle", R"({"token":"t","handle":"j\u00f6rg"})", true, "j\xc3\xb6rg", "t"},
        ReadCase{"missing_token", R"({"handle":"h"})", false, nullptr, nullptr},
        ReadCase{"handle_is_number", R"({"token":"t","handle":7})", false, nullptr, nullptr},
        ReadCase{"provider_wrong_type", R"({"token":"t","handle":"h","provider":1})", false, nullptr,
                 nullptr},
        ReadCase{"duplicate_token", R"({"token":"a","handle":"h","token":"b"})", false, nullptr, nullptr},
        ReadCase{"duplicate_extra_field", R"({"token":"a","handle":"h","x":1,"x":2})", false, nullptr,
                 nullptr},
        ReadCase{"not_json", "token=abc", false, nullptr, nullptr},
        ReadCase{"array", R"([{"token":"t","handle":"h"}])", false, nullptr, nullptr},
        ReadCase{"half_written", "{\n  \"token\": \"abc\",\n  \"han", false, nullptr, nullptr},
        ReadCase{"empty_file", "", false, nullptr, nullptr},
        ReadCase{"not_utf8", "{\"token\":\"t\",\"handle\":\"h\"} \xff", false, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

// A missing file and a directory standing where the file should be both read as signed out rather
// than as an error.
TEST(CheckAuth, NothingOrADirectoryAtThePathReadsAsSignedOut) {
  kinlet::test_support::TempHome home;
  EXPECT_FALSE(check_auth().authenticated);
  std::filesystem::create_directories(home.path() / ".quarn" / "auth.json");
  EXPECT_FALSE(check_auth().authenticated);
}

TEST(CheckAuth, StatusSerialisesWithItsKeysInOrderAndNulls) {
  // Keys come out in the order authenticated, handle, token, with absent values written as null.
  EXPECT_EQ(to_json(AuthStatus{}).dump(), R"({"authenticated":false,"handle":null,"token":null})");
  EXPECT_EQ(to_json(AuthStatus{true, "bob", "t"}).dump(),
            R"({"authenticated":true,"handle":"bob","token":"t"})");
}

// The token holds a quote and a newline to check that they are escaped in the file and restored by
// check_auth.
TEST(SaveAuth, WritesTheExactLayoutReadableBack) {
  kinlet::test_support::TempHome home;
  ASSERT_TRUE(save_auth("tok\"en\n", "bob").ok());
  const std::string text = home.read(".quarn/auth.json");
  const std::string prefix =
      "{\n  \"token\": \"tok\\\"en\\n\",\n  \"handle\": \"bob\",\n  \"provider\": \"github\",\n"
      "  \"authenticated_at\": \"";
  ASSERT_THAT(text, StartsWith(prefix));
  // The last nine characters are the zero offset, the closing quote, the newline and the brace, so
  // the file ends at the brace with no newline after it.
  EXPECT_EQ(text.substr(text.size() - 9), "+00:00\"\n}");
  // Cuts the timestamp out from after the prefix up to the closing quote; the 3 drops the quote,
  // newline and brace. The fraction may be absent or 3, 6 or 9 digits.
  const std::string stamp = text.substr(prefix.size(), text.size() - prefix.size() - 3);
  EXPECT_THAT(
      stamp,
      ::testing::MatchesRegex(
          R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00)"));

  AuthStatus status = check_auth();
  EXPECT_TRUE(status.authenticated);
  EXPECT_EQ(status.token, "tok\"en\n");
  EXPECT_EQ(status.handle, "bob");
}

TEST(SaveAuth, ModeIsOwnerOnlyAlsoOverAnExistingFileAndNoTemporaryIsLeft) {
  kinlet::test_support::TempHome home;
  // The old file is world-readable and holds an extra field, so the save must both tighten the
  // mode and replace the content rather than merge it.
  home.write(".quarn/auth.json", R"({"token":"old","handle":"old","extra":1})");
  const auto path = home.path() / ".quarn" / "auth.json";
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(save_auth("new", "alice").ok());
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(check_auth().handle, "alice");
  EXPECT_THAT(home.read(".quarn/auth.json"), ::testing::Not(HasSubstr("extra")));
  // Exactly one entry in the directory means no temporary file was left behind by the replacement.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(SaveAuth, NewDirectoryIsOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {0000u, 0022u, 0077u}) {
    kinlet::test_support::TempHome home;
    // The umask is restored before any ASSERT can return early, so a failure does not leave the
    // mask set for later tests. With mask 0000 the defaults would be fully open, so 0700 and 0600
    // show that the modes are set explicitly.
    const mode_t previous = ::umask(mask);
    const bool saved = save_auth("t", "h").ok();
    ::umask(previous);
    ASSERT_TRUE(saved) << std::oct << mask;
    EXPECT_EQ(file_mode(home.path() / ".quarn"), 0700u) << std::oct << mask;
    EXPECT_EQ(file_mode(home.path() / ".quarn" / "auth.json"), 0600u) << std::oct << mask;
  }
}

TEST(SaveAuth, InvalidTextIsASerialisationErrorAndLeavesTheOldFile) {
  kinlet::test_support::TempHome home;
  ASSERT_TRUE(save_auth("t", "first").ok());
  // The byte 0xff makes the handle invalid UTF-8, so serialisation fails before anything is
  // written and the earlier handle survives.
  auto saved = save_auth("t", std::string("bad\xff"));
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error(), StartsWith("Failed to serialize auth state: "));
  EXPECT_EQ(check_auth().handle, "first");
}

TEST(SaveAuth, UncreatableDirectoryIsReported) {
  kinlet::test_support::TempHome home;
  // A regular file named .quarn makes directory creation fail; the error must add a reason after
  // its prefix.
  home.write(".quarn", "a file where the directory should be");
  auto saved = save_auth("t", "h");
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error(), StartsWith("Failed to create .quarn directory: "));
  EXPECT_GT(saved.error().size(), std::string("Failed to create .quarn directory: ").size());
}

TEST(SaveAuth, WithoutHomeWritesBelowTheCurrentDirectory) {
  kinlet::test_support::TempHome scratch;
  kinlet::test_support::ScopedEnv no_home("HOME", "");
  kinlet::test_support::ScopedCurrentDir cwd(scratch.path());
  ASSERT_TRUE(save_auth("t", "cwd-user").ok());
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / ".quarn" / "auth.json"));
  EXPECT_EQ(check_auth().handle, "cwd-user");
}

// A reader polls check_auth while 300 saves rewrite a token of 20000 or more bytes. A read that
// caught a partly written or missing file would count as signed out, so zero such reads shows that
// each replacement is seen whole.
TEST(SaveAuth, ReadersNeverSeeATornFile) {
  kinlet::test_support::TempHome home;
  ASSERT_TRUE(save_auth(std::string(20000, 'a'), "first").ok());
  std::atomic<bool> done{false};
  std::atomic<int> signed_out{0};
  std::thread reader([&] {
    while (!done) {
      if (!check_auth().authenticated) ++signed_out;
    }
  });
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(save_auth(std::string(20000 + i, 'b'), "h" + std::to_string(i)).ok());
  done = true;
  reader.join();
  EXPECT_EQ(signed_out.load(), 0);
}

TEST(ClearAuth, RemovesTheFileKeepsTheDirectoryAndReportsFailures) {
  kinlet::test_support::TempHome home;
  // Clearing when no file exists succeeds.
  EXPECT_TRUE(clear_auth().ok());  // nothing there
  ASSERT_TRUE(save_auth("t", "h").ok());
  EXPECT_TRUE(clear_auth().ok());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".quarn" / "auth.json"));
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".quarn"));

  // A directory at the file's path cannot be removed as a file, so the failure is reported with
  // its prefix and a reason.
  std::filesystem::create_directories(home.path() / ".quarn" / "auth.json");
  auto cleared = clear_auth();
  ASSERT_FALSE(cleared.ok());
  EXPECT_THAT(cleared.error(), StartsWith("Failed to remove auth file: "));
  EXPECT_GT(cleared.error().size(), std::string("Failed to remove auth file: ").size());
}

TEST(Timestamp, FractionUsesTheFewestExactDigits) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2026} / 12 / 15} + hours{12} + minutes{3} + seconds{4};
  // A whole second has no fraction; otherwise the fraction uses the fewest of 3, 6 or 9 digits
  // that show it exactly, so 120 ms gives .120, 5 µs gives .000005 and 7 ns gives .000000007.
  EXPECT_EQ(format_utc_timestamp(base), "2026-12-15T12:03:04+00:00");
  EXPECT_EQ(format_utc_timestamp(base + milliseconds{120}), "2026-12-15T12:03:04.120+00:00");
  EXPECT_EQ(format_utc_timestamp(base + microseconds{5}), "2026-12-15T12:03:04.000005+00:00");
  EXPECT_EQ(format_utc_timestamp(base + nanoseconds{7}), "2026-12-15T12:03:04.000000007+00:00");
}

}  // namespace
}  // namespace kinlet::auth
