#include "shell/linux/rtc/ice_servers.h"

#include <gtest/gtest.h>

namespace kinlet::shell::rtc {
namespace {

TEST(IceServers, BrowserEntriesBecomeWebrtcbinUris) {
  auto uris = to_webrtcbin_uris({
      {{"stun:stun.example.org:19302"}, "", ""},
      {{"stun:second.example.org:19302"}, "", ""},
      {{"turn:127.0.0.1:3478?transport=udp", "turns:relay.example.org:5349?transport=tcp"}, "user", "pw"},
      {{"turn:[::1]:3478"}, "u", "p"},
  });
  // webrtcbin holds a single STUN server: the first one given wins.
  EXPECT_EQ(uris.stun, "stun://stun.example.org:19302");
  EXPECT_TRUE(uris.skipped.empty());
  EXPECT_EQ(uris.turn, (std::vector<std::string>{"turn://user:pw@127.0.0.1:3478?transport=udp",
                                                 "turns://user:pw@relay.example.org:5349?transport=tcp",
                                                 "turn://u:p@[::1]:3478"}));
}

TEST(IceServers, TimeLimitedCredentialsAreEscapedIntoTheUserPart) {
  // A shared-secret relay's username is "<expiry>:<name>" and its credential is base64 ('/', '+', '=').
  auto uris = to_webrtcbin_uris({{{"turn:127.0.0.1:3478"}, "1767225600:alice@x", "a/b+c=="}});
  ASSERT_EQ(uris.turn.size(), 1u);
  EXPECT_EQ(uris.turn[0], "turn://1767225600%3Aalice%40x:a%2Fb%2Bc%3D%3D@127.0.0.1:3478");
  EXPECT_FALSE(uris.stun);
}

TEST(IceServers, LeavesOutWhatWebrtcbinWouldMisreadAndKeepsTheRest) {
  const std::vector<std::pair<IceServerEntry, std::string>> cases = {
      {{{"http://example.org"}, "", ""}, "unsupported ICE server scheme"},
      {{{"stun"}, "", ""}, "not an ICE server URL"},
      {{{"turn:127.0.0.1:3478"}, "", ""}, "needs a username and a credential"},
      {{{"turn:127.0.0.1:3478"}, "user", ""}, "needs a username and a credential"},
      {{{"stun:evil@host:1"}, "", ""}, "malformed ICE server URL"},
      {{{"stun:host/path"}, "", ""}, "malformed ICE server URL"},
      {{{"stun:"}, "", ""}, "malformed ICE server URL"},
      {{{"turn:host:1?transport=sctp"}, "u", "p"}, "unsupported ICE server parameters"},
  };
  // Each bad entry sits between a usable STUN server and a usable relay, which must survive it.
  for (const auto& [entry, message] : cases) {
    auto uris =
        to_webrtcbin_uris({entry, {{"stun:good.example.org:3478"}, "", ""}, {{"turn:relay:3478"}, "u", "p"}});
    ASSERT_EQ(uris.skipped.size(), 1u) << entry.urls[0];
    EXPECT_NE(uris.skipped[0].find(message), std::string::npos) << entry.urls[0] << ": " << uris.skipped[0];
    EXPECT_EQ(uris.stun, "stun://good.example.org:3478") << entry.urls[0];
    EXPECT_EQ(uris.turn, std::vector<std::string>{"turn://u:p@relay:3478"}) << entry.urls[0];
  }
}

}  // namespace
}  // namespace kinlet::shell::rtc
