// Saving an export into the downloads folder: the page names the file, never where it goes.
#include "shell/linux/downloads_facility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "facility_call.h"
#include "tests/support/temp_home.h"

namespace kinlet::shell {
namespace {

// Reads the whole file as text so a save can be compared with exactly what the page sent.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each case pairs the page's suggested name with the expected saved name. Slashes, spaces and
// newlines become "-", and leading dots are dropped, so "../../.bashrc" gives "-..-.bashrc". A
// name left empty becomes "download". Each byte of a two-byte UTF-8 letter becomes its own "-", so
// "ünïcode.json" gives "--n--code.json".
TEST(DownloadsFacility, NamesStayInsideTheFolder) {
  struct Case {
    const char* suggested;
    const char* saved;
  };
  for (const Case& c :
       {Case{"quarn-ada-export.json", "quarn-ada-export.json"}, Case{"../../.bashrc", "-..-.bashrc"},
        Case{"/etc/passwd", "-etc-passwd"}, Case{".hidden", "hidden"}, Case{"a b\nc", "a-b-c"},
        Case{"..", "download"}, Case{"", "download"}, Case{"ünïcode.json", "--n--code.json"}}) {
    EXPECT_EQ(download_file_name(c.suggested), c.saved) << c.suggested;
  }
  // A 300-character name is cut to 100 characters.
  EXPECT_EQ(download_file_name(std::string(300, 'x')).size(), 100u);
}

TEST(DownloadsFacility, NeverReplacesAFileAndKeepsItPrivate) {
  test_support::TempHome home;
  const auto folder = home.path() / "Downloads";  // made on first save
  home.write("Downloads/export.json", "an older export");

  auto downloads = make_downloads_facility([&] { return folder; });
  // The existing export.json sends the first save to "export (2).json" and the second to "export
  // (3).json", so neither save overwrites anything.
  for (const char* expected : {"export (2).json", "export (3).json"}) {
    auto answer =
        test_desktop::call_facility(*downloads, "save", {{"name", "export.json"}, {"text", "{\"a\":1}"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    const std::filesystem::path saved = answer.value["path"].get<std::string>();
    EXPECT_EQ(saved, folder / expected);
    EXPECT_EQ(read_file(saved), "{\"a\":1}");
    struct stat info {};
    ASSERT_EQ(::stat(saved.c_str(), &info), 0);
    // Only the permission bits are compared: the saved file must be readable and writable by its
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(read_file(folder / "export.json"), "an older export");
}

TEST(DownloadsFacility, RefusesWhatItCannotDoWithAnError) {
  test_support::TempHome home;
  // A plain file sits where the folder should be, so the save must fail and answer with a message
  // string.
  home.write("not-a-folder", "a file where the folder should be");
  auto into_a_file = make_downloads_facility([&] { return home.path() / "not-a-folder"; });
  auto answer = test_desktop::call_facility(*into_a_file, "save", {{"name", "x.json"}, {"text", "{}"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.is_string());

  auto downloads = make_downloads_facility([&] { return home.path(); });
  // A missing text, a non-string name and an array in place of an object are each refused.
  for (const nlohmann::json& args : {nlohmann::json{{"name", "x.json"}},
                                     nlohmann::json{{"name", 1}, {"text", "{}"}}, nlohmann::json::array()}) {
    EXPECT_FALSE(test_desktop::call_facility(*downloads, "save", args).ok) << args;
  }
  // An operation the facility does not offer is refused too.
  EXPECT_FALSE(test_desktop::call_facility(*downloads, "open", {{"name", "x"}}).ok);
}

}  // namespace
}  // namespace kinlet::shell
