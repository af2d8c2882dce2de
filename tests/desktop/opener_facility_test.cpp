// The opener hands only web addresses to the desktop's default handler.
#include "shell/linux/opener_facility.h"

#include <gtest/gtest.h>

#include "facility_call.h"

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
