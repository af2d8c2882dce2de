// The opener hands only web addresses to the desktop's default handler.
#include "shell/linux/opener_facility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "facility_call.h"
#include "minisign_tool.h"
#include "tests/support/temp_home.h"

namespace kinlet::shell {
namespace {

TEST(OpenerFacility, AdmitsOnlyHttpAndHttpsAddresses) {
  struct Case {
    const char* url;
    bool web;
  };
  for (const Case& c :
       {Case{"https://quarn.dev/auth/github?port=1234", true}, Case{"http://127.0.0.1:8080/", true},
        Case{"HTTPS://nodejs.org", true}, Case{"file:///etc/passwd", false},
        Case{"javascript:alert(1)", false}, Case{"mailto:a@b.c", false}, Case{"ssh://host/", false},
        Case{"https://", false}, Case{"nodejs.org", false}, Case{"", false}, Case{"/usr/bin/xterm", false}}) {
    EXPECT_EQ(is_web_address(c.url), c.web) << c.url;
  }
}

// open_url refuses a non-web address, a non-string url and a missing url. Each answers ok false
// with a string message. A call to open_path is refused as well.
TEST(OpenerFacility, RefusesOtherAddressesWithAnError) {
  auto opener = make_opener_facility();
  for (const nlohmann::json& args : {nlohmann::json{{"url", "file:///etc/passwd"}},
                                     nlohmann::json{{"url", 3}}, nlohmann::json::object()}) {
    auto answer = test_desktop::call_facility(*opener, "open_url", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_TRUE(answer.value.is_string());
  }
  EXPECT_FALSE(test_desktop::call_facility(*opener, "open_path", {{"path", "/etc"}}).ok);
}

}  // namespace
}  // namespace kinlet::shell

namespace kinlet::shell {
namespace {

// The desktop's default handler for web addresses is a stand-in browser (a .desktop entry that
// writes the address it was given to a file), chosen through the user's mimeapps.list.
TEST(OpenerFacility, HandsWebAddressesToTheDefaultBrowser) {
  // The handler's Exec line writes its %u argument into opened.txt, so the file's content shows
  // which address the desktop actually launched.
  test_support::TempHome home;
  const auto opened = home.path() / "opened.txt";
  home.write(".local/share/applications/stand-in-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=sh -c 'printf %s \"$0\" > " +
                 opened.string() + "' %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  home.write(".config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=stand-in-browser.desktop\n"
             "x-scheme-handler/http=stand-in-browser.desktop\n");
  // Pointing XDG_DATA_HOME and XDG_CONFIG_HOME into the temporary home makes the desktop lookup
  // read the entries written above instead of the user's own.
  test_support::ScopedEnv data("XDG_DATA_HOME", (home.path() / ".local/share").string());
  test_support::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / ".config").string());

  auto opener = make_opener_facility();
  const std::string url = "https://quarn.dev/auth/github?port=4242&state=x";
  auto answer = test_desktop::call_facility(*opener, "open_url", {{"url", url}});
  ASSERT_TRUE(answer.ok) << answer.value;
  // The handler runs on its own after open_url answers, so the test polls up to 500 times at 10
  // ms, about five seconds, for the file to hold the address.
  for (int i = 0; i < 500 && test_desktop::read_text(opened) != url; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test_desktop::read_text(opened), url);
}

}  // namespace
}  // namespace kinlet::shell
