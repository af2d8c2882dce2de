#include "shell/linux/rtc/sdp_lines.h"

#include <gtest/gtest.h>

namespace kinlet::shell::rtc {
namespace {

// As Chromium writes it: CRLF line ends, a session-level BUNDLE group, per-section ufrags.
constexpr const char* kOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:aUdI\r\na=mid:0\r\na=rtcp-mux\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:vIdE\r\na=mid:1\r\n";

TEST(SdpLines, ReadsEachSectionsMidAndUfrag) {
  const auto sections = media_sections(kOffer);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].kind, "audio");
  EXPECT_EQ(sections[0].mid, "0");
  EXPECT_EQ(sections[0].ice_ufrag, "aUdI");
  EXPECT_EQ(sections[1].kind, "video");
  EXPECT_EQ(sections[1].mid, "1");
  EXPECT_EQ(sections[1].ice_ufrag, "vIdE");
  EXPECT_EQ(mline_index_of_mid(kOffer, "1"), 1u);
  EXPECT_EQ(mline_index_of_mid(kOffer, "2"), std::nullopt);
}

TEST(SdpLines, SessionUfragAppliesToSectionsWithoutTheirOwn) {
  // webrtcbin may write the ufrag once at session level; plain LF line ends too.
  const auto sections =
      media_sections("v=0\na=ice-ufrag:sess\nm=audio 9 RTP/AVP 0\na=mid:audio0\nm=video 9 RTP/AVP 96\n");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].ice_ufrag, "sess");
  EXPECT_EQ(sections[0].mid, "audio0");
  EXPECT_EQ(sections[1].ice_ufrag, "sess");
  EXPECT_EQ(sections[1].mid, "");
  EXPECT_TRUE(media_sections("").empty());
}

TEST(SdpLines, ReadsTheStreamEachSectionSends) {
  struct Case {
    const char* name;
    const char* section_lines;
    std::optional<unsigned> ssrc;
  };
  const Case cases[] = {
      {"plain", "a=ssrc:1234 cname:me\r\na=ssrc:1234 msid:s t\r\n", 1234u},
      // Chromium names its retransmissions first in the lines, but the group says which is the media.
      {"with retransmissions",
       "a=ssrc:99 cname:me\r\na=ssrc-group:FID 4000000000 99\r\na=ssrc:4000000000 cname:me\r\n", 4000000000u},
      {"none named", "a=recvonly\r\n", std::nullopt},
      {"not a number", "a=ssrc:abc cname:me\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string sdp =
        std::string("v=0\r\nm=audio 9 RTP/AVP 0\r\na=ssrc:7 cname:me\r\nm=video 9 RTP/AVP 96\r\n") +
        c.section_lines;
    const auto sections = media_sections(sdp);
    ASSERT_EQ(sections.size(), 2u) << c.name;
    EXPECT_EQ(sections[0].ssrc, 7u) << c.name;
    EXPECT_EQ(sections[1].ssrc, c.ssrc) << c.name;
  }
}

}  // namespace
}  // namespace kinlet::shell::rtc
