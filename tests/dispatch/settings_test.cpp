/*
 * Checks load_settings, which builds Settings from a lookup function for environment variables.
 * The tests cover the allowed forms of the service origin override and the compiled defaults. They
 * also cover the comma-separated list overrides, along with the addresses derived from the origin.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <map>

namespace kinlet::config {
namespace {

// Feeds load_settings only the given map: any name not in it reads as unset (nullptr), and the
// returned pointers stay valid because env outlives the call.
Result<Settings> load_with(const std::map<std::string, std::string>& env) {
  return load_settings([&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(Settings, ServiceOriginOverridesAreCheckedForSafeTransport) {
  struct Case {
    const char* origin;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://quarn.example", "https://quarn.example"},
      {"https://quarn.example/", "https://quarn.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://quarn.example", nullptr},
      {"http://127.0.0.1.evil.example", nullptr},
      {"ftp://quarn.example", nullptr},
      {"https://quarn.example/api", nullptr},
      {"https://user@quarn.example", nullptr},
      {"quarn.example", nullptr},
      {"https://quarn.example:99999x", nullptr},
  };
  for (const auto& c : cases) {
    auto loaded = load_with({{"QUARN_SERVICE_ORIGIN", c.origin}});
    if (c.expected) {
      ASSERT_TRUE(loaded.ok()) << c.origin << ": " << loaded.error();
      EXPECT_EQ(loaded->service_origin, c.expected);
    } else {
      EXPECT_FALSE(loaded.ok()) << c.origin;
    }
  }
}

TEST(Settings, DefaultsAndListOverrides) {
  auto defaults = load_with({});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->stun_servers.size(), 2u);
  // Each default STUN server uses port 19302.
  for (const auto& stun : defaults->stun_servers) EXPECT_NE(stun.find(":19302"), std::string::npos);
  EXPECT_EQ(defaults->agent_handles.size(), 13u);
  EXPECT_EQ(defaults->update_pubkey.size(), 56u);
  EXPECT_EQ(defaults->api_base(), defaults->service_origin + "/api");

  // Lists split on commas, with spaces trimmed and empty entries dropped: " stun:a:1, stun:b:2 ,"
  // yields two entries.
  auto loaded = load_with({{"QUARN_STUN_SERVERS", " stun:a:1, stun:b:2 ,"},
                           {"QUARN_AGENT_HANDLES", "x,y"},
                           {"QUARN_SERVICE_ORIGIN", "http://127.0.0.1:4000"}});
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->stun_servers, (std::vector<std::string>{"stun:a:1", "stun:b:2"}));
  EXPECT_EQ(loaded->agent_handles, (std::vector<std::string>{"x", "y"}));
  // The update endpoint is api_base plus a fixed path, with {{target}} and {{current_version}}
  // left as literal placeholders.
  EXPECT_EQ(loaded->update_endpoint(),
            "http://127.0.0.1:4000/api/kinlet-update?target={{target}}&current_version={{current_version}}");
  // An http loopback origin, which the origin rules allow, is reported as loopback, with its bare
  // host.
  EXPECT_TRUE(loaded->service_is_loopback());
  EXPECT_EQ(loaded->service_host(), "127.0.0.1");
}

}  // namespace
}  // namespace kinlet::config
