// Signed self-update: the minisign verifier against signatures made by the real tool, and the
// whole check → download → verify → install path against a loopback release server.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "facility_call.h"
#include "minisign_tool.h"
#include "shell/facilities/updater_facility.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

namespace kinlet::shell {
namespace {

using test_desktop::call_facility;
using test_desktop::MinisignKeyPair;
using test_desktop::read_text;
using test_desktop::write_text;
using test_support::CannedResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// Encodes with libsodium's original alphabet and padding. sodium_base64_encoded_len counts a
// terminating NUL, hence the trimmed last byte. For example, 3 input bytes give a 5-byte buffer
// and a 4-character result.
std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Two key pairs made with the real minisign tool in a temporary home, plus a small script in
// release.bin that each test signs and verifies.
class MinisignVerify : public ::testing::Test {
 protected:
  // home_ is declared before key_ and other_, so it already exists when their constructors use its
  // path.
  MinisignVerify() : key_(home_.path(), "release"), other_(home_.path(), "other") {
    payload_ = "#!/bin/sh\necho new release\n";
    write_text(file(), payload_);
  }
  std::filesystem::path file() const { return home_.path() / "release.bin"; }
  // Throws if the pair's public key line fails to parse, so a broken key shows up as a test error
  // rather than a wrong verdict.
  MinisignPublicKey key(const MinisignKeyPair& pair) const {
    auto parsed = parse_minisign_public_key(pair.public_key_line());
    if (!parsed) throw std::runtime_error(parsed.error());
    return *parsed;
  }

  test_support::TempHome home_;
  MinisignKeyPair key_;
  MinisignKeyPair other_;
  std::string payload_;
};

// Both forms the tool produces, the default prehashed signature and the legacy one, verify against
// the same payload and key.
TEST_F(MinisignVerify, AcceptsPrehashedAndLegacySignaturesOfTheRightKey) {
  EXPECT_TRUE(verify_minisign(payload_, key_.sign(file()), key(key_)));
  EXPECT_TRUE(verify_minisign(payload_, key_.sign(file(), /*legacy=*/true), key(key_)));
}

// Manifests carry the whole signature file Base64-encoded, and verify_minisign accepts that as
// well as the raw text.
TEST_F(MinisignVerify, AcceptsTheSignatureInBase64AsManifestsCarryIt) {
  EXPECT_TRUE(verify_minisign(payload_, base64(key_.sign(file())), key(key_)));
}

// Parsing a whole public key file, comment line included, gives the same key and key id as the
// bare key line, which is 56 characters long.
TEST_F(MinisignVerify, PublicKeyFromAWholeKeyFileIsTheSame) {
  auto from_file = parse_minisign_public_key(key_.public_key_file_text());
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->key, key(key_).key);
  EXPECT_EQ(from_file->key_id, key(key_).key_id);
  EXPECT_EQ(key_.public_key_line().size(), 56u);
}

// For both signature forms, a trailing space, one flipped bit in the fourth byte and an empty
// payload all fail.
TEST_F(MinisignVerify, RefusesTamperedPayloads) {
  for (bool legacy : {false, true}) {
    const std::string signature = key_.sign(file(), legacy);
    EXPECT_FALSE(verify_minisign(payload_ + " ", signature, key(key_)));
    std::string flipped = payload_;
    flipped[3] ^= 1;
    EXPECT_FALSE(verify_minisign(flipped, signature, key(key_)));
    EXPECT_FALSE(verify_minisign("", signature, key(key_)));
  }
}

// A signature from another key is reported with the words "different key", which the updater's
// refusal message also carries.
TEST_F(MinisignVerify, RefusesAnotherKeysSignature) {
  auto verdict = verify_minisign(payload_, other_.sign(file()), key(key_));
  ASSERT_FALSE(verdict);
  EXPECT_NE(verdict.error().find("different key"), std::string::npos);
}

TEST_F(MinisignVerify, RefusesAnotherKeyUnderTheRightKeyId) {
  // Same key id, different key: only the signature check can tell.
  MinisignPublicKey forged = key(other_);
  // The forged key borrows key_'s id, so any comparison of ids passes and only the signature bytes
  // can reject it.
  forged.key_id = key(key_).key_id;
  EXPECT_FALSE(verify_minisign(payload_, key_.sign(file()), forged));
}

// The trusted comment is covered by the signature. A successful verify answers it, and editing it
// after signing makes verification fail.
TEST_F(MinisignVerify, RefusesAChangedTrustedComment) {
  std::string signature = key_.sign(file(), false, "version 1.0.0");
  auto intact = verify_minisign(payload_, signature, key(key_));
  ASSERT_TRUE(intact) << intact.error();
  EXPECT_EQ(*intact, "version 1.0.0") << "the verified trusted comment is answered";
  // Swaps the 13 characters of "version 1.0.0" for a string of the same length, so only the
  // content changes, not the layout.
  signature.replace(signature.find("version 1.0.0"), 13, "version 9.9.9");
  EXPECT_FALSE(verify_minisign(payload_, signature, key(key_)));
}

// Refused: empty text, whitespace only, a four-line shape with a bad Base64 line, a bare
// Base64-looking string, and a single comment line.
TEST_F(MinisignVerify, RefusesMissingAndMalformedSignatures) {
  for (const std::string& signature :
       {std::string(), std::string("   \n"),
        std::string("untrusted comment: x\nnot-base64\ntrusted comment: y\nzz\n"),
        std::string("bm90IGEgc2lnbmF0dXJl"), std::string("untrusted comment: only one line")}) {
    EXPECT_FALSE(verify_minisign(payload_, signature, key(key_))) << signature;
  }
}

// Refused: empty text, a three-character fragment, non-Base64 text, and a 52-character line,
// shorter than the 56 of a real key line.
TEST(MinisignPublicKey, RefusesWhatIsNotAKey) {
  for (const char* text :
       {"", "RWQ", "not base64 at all!", "RWTVQtDbDTvKDkkK12BxjA6PfktZhePitHswrT/wPheN1SJLXE12"}) {
    EXPECT_FALSE(parse_minisign_public_key(text)) << text;
  }
}

// A release comment is exactly three fields split by single spaces: product, version, target.
// Missing or extra fields, double or trailing spaces, a tab and a comment in timestamp and file
// form are all refused.
TEST(ReleaseComment, NamesProductVersionAndTarget) {
  auto parsed = parse_release_comment("quarn-kinlet 0.6.0 linux-x86_64");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->product, "quarn-kinlet");
  EXPECT_EQ(parsed->version, "0.6.0");
  EXPECT_EQ(parsed->target, "linux-x86_64");
  for (const char* malformed :
       {"", "quarn-kinlet", "quarn-kinlet 0.6.0", "quarn-kinlet  0.6.0 linux-x86_64",
        "quarn-kinlet 0.6.0 linux-x86_64 extra", "quarn-kinlet 0.6.0 linux-x86_64 ",
        "quarn-kinlet\t0.6.0 linux-x86_64", "timestamp:1765000000\tfile:quarn-kinlet"}) {
    EXPECT_FALSE(parse_release_comment(malformed)) << malformed;
  }
}

// The arguments are the signed identity, the expected product, the offered version, the running
// version 0.5.9 and this target. A release passes only when product and target match, the signed
// version equals the offered text exactly, with no v prefix, and that version is newer than the
// running one.
TEST(SignedRelease, OnlyANewerBuildOfThisProductForThisTargetAsOffered) {
  struct Case {
    const char* name;
    SignedReleaseIdentity signed_as;
    const char* offered;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"newer_as_offered", {"quarn-kinlet", "0.6.0", "linux-x86_64"}, "0.6.0", true},
      {"offered_with_v_prefix", {"quarn-kinlet", "0.6.0", "linux-x86_64"}, "v0.6.0", false},
      {"older", {"quarn-kinlet", "0.5.0", "linux-x86_64"}, "0.5.0", false},
      {"same", {"quarn-kinlet", "0.5.9", "linux-x86_64"}, "0.5.9", false},
      {"offered_newer_than_signed", {"quarn-kinlet", "0.5.0", "linux-x86_64"}, "9.9.9", false},
      {"signed_newer_than_offered", {"quarn-kinlet", "0.7.0", "linux-x86_64"}, "0.6.0", false},
      {"other_target", {"quarn-kinlet", "0.6.0", "linux-aarch64"}, "0.6.0", false},
      {"other_product", {"quarn-service", "0.6.0", "linux-x86_64"}, "0.6.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_signed_release(c.signed_as, "quarn-kinlet", c.offered, "0.5.9", "linux-x86_64").ok(),
              c.accepted)
        << c.name;
  }
}

// Dotted fields compare by numeric value, so 0.5.10 beats 0.5.9, a leading v is allowed, and the
// shorter 1.0 beats 0.5.9. A suffix, a word and an empty string all count as not newer here.
TEST(UpdateVersion, ComparesDottedNumbers) {
  EXPECT_TRUE(is_newer_version("0.6.0", "0.5.9"));
  EXPECT_TRUE(is_newer_version("v0.5.10", "0.5.9"));
  EXPECT_TRUE(is_newer_version("1.0", "0.5.9"));
  EXPECT_FALSE(is_newer_version("0.5.9", "0.5.9"));
  EXPECT_FALSE(is_newer_version("0.5.8", "0.5.9"));
  EXPECT_FALSE(is_newer_version("0.5.9-beta", "0.5.9"));
  EXPECT_FALSE(is_newer_version("latest", "0.5.9"));
  EXPECT_FALSE(is_newer_version("", "0.5.9"));
}

// --- the facility end to end -------------------------------------------------------------------

class UpdaterFacilityTest : public ::testing::Test {
 public:  // the refusal cases arrange the release through the fixture
  // Creates an executable holding "old build" with mode 0755, writes the release payload, and
  // signs it as this product at 0.6.0 for this target. server_ is declared last, so every field
  // its answer lambda reads is initialized before it starts.
  UpdaterFacilityTest()
      : key_(home_.path(), "release"),
        other_(home_.path(), "other"),
        server_([this](const RecordedRequest& request) { return answer(request); }) {
    installed_ = home_.path() / "bin" / "quarn-kinlet";
    std::filesystem::create_directories(installed_.parent_path());
    write_text(installed_, "old build");
    ::chmod(installed_.c_str(), 0755);
    release_file_ = home_.path() / "release.bin";
    write_text(release_file_, release_payload_);
    sign_as("quarn-kinlet 0.6.0 " + update_target());
  }

  // Signs the release file with `comment` as its trusted comment, as the release machine does.
  void sign_as(const std::string& comment) { signature_ = key_.sign(release_file_, false, comment); }

  // Serves the manifest for any target starting with /api/kinlet-update, ignoring the query. A
  // non-200 manifest_status_ answers that status with an empty body. The manifest's url points
  // back at this server and its signature is Base64-encoded. Any other path gets a 404.
  CannedResponse answer(const RecordedRequest& request) {
    if (request.target.rfind("/api/kinlet-update", 0) == 0) {
      if (manifest_status_ != 200) return CannedResponse{manifest_status_, {}, ""};
      nlohmann::json manifest{{"version", manifest_version_},
                              {"notes", "faster"},
                              {"pub_date", "2026-12-01T00:00:00Z"},
                              {"url", server_.origin() + "/download/quarn-kinlet"},
                              {"signature", base64(signature_)}};
      return CannedResponse{200, {{"Content-Type", "application/json"}}, manifest.dump()};
    }
    // served_payload_ starts equal to the signed payload, and the refusal cases change it to serve
    // bytes other than those signed.
    if (request.target == "/download/quarn-kinlet") return CannedResponse{200, {}, served_payload_};
    return CannedResponse{404, {}, ""};
  }

  // The facility fills the {{target}} and {{current_version}} placeholders in the endpoint. The
  // running version is fixed at 0.5.9, and the install path is the fake executable.
  std::unique_ptr<Facility> facility(const std::string& public_key) {
    return make_updater_facility(
        {.endpoint =
             server_.origin() + "/api/kinlet-update?target={{target}}&current_version={{current_version}}",
         .current_version = "0.5.9",
         .target = update_target(),
         .public_key = public_key,
         .install_path = installed_});
  }

  // The old content must be intact and the directory must hold only that one file, so a refused
  // install left no partial download beside it.
  void expect_untouched() {
    EXPECT_EQ(read_text(installed_), "old build");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(installed_.parent_path()))
      ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
  }

  test_support::TempHome home_;
  MinisignKeyPair key_;
  MinisignKeyPair other_;
  std::filesystem::path installed_;
  std::filesystem::path release_file_;
  std::string release_payload_ = "#!/bin/sh\necho 0.6.0\n";
  std::string served_payload_ = release_payload_;
  std::string signature_;
  std::string manifest_version_ = "0.6.0";
  int manifest_status_ = 200;
  LoopbackHttpServer server_;
};

// check fills the placeholders in the request target and answers version, notes and date, the date
// being the manifest's pub_date under a new key.
TEST_F(UpdaterFacilityTest, CheckFillsTargetAndVersionAndAnswersTheRelease) {
  auto updater = facility(key_.public_key_line());
  auto answer = call_facility(*updater, "check", nlohmann::json::object());
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value,
            (nlohmann::json{{"version", "0.6.0"}, {"notes", "faster"}, {"date", "2026-12-01T00:00:00Z"}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/kinlet-update?target=linux-x86_64&current_version=0.5.9");
}

// A 204 and a manifest for the running version both answer null. With nothing pending,
// download_and_install fails and changes nothing.
TEST_F(UpdaterFacilityTest, NoContentOrNoNewerReleaseAnswersNull) {
  auto updater = facility(key_.public_key_line());
  manifest_status_ = 204;
  auto none = call_facility(*updater, "check", nlohmann::json::object());
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());
  manifest_status_ = 200;
  manifest_version_ = "0.5.9";
  auto same = call_facility(*updater, "check", nlohmann::json::object());
  ASSERT_TRUE(same.ok);
  EXPECT_TRUE(same.value.is_null());
  EXPECT_FALSE(call_facility(*updater, "download_and_install", nlohmann::json::object()).ok);
  expect_untouched();
}

// A 500 from the manifest endpoint makes check fail instead of answering null.
TEST_F(UpdaterFacilityTest, FailedCheckIsAnError) {
  manifest_status_ = 500;
  auto updater = facility(key_.public_key_line());
  EXPECT_FALSE(call_facility(*updater, "check", nlohmann::json::object()).ok);
}

// After check, download_and_install puts the signed payload in place of the old content and leaves
// the file at mode 0755.
TEST_F(UpdaterFacilityTest, SignedReleaseIsInstalledOverTheExecutable) {
  auto updater = facility(key_.public_key_line());
  ASSERT_TRUE(call_facility(*updater, "check", nlohmann::json::object()).ok);
  auto installed = call_facility(*updater, "download_and_install", nlohmann::json::object());
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(read_text(installed_), release_payload_);
  struct stat info {};
  ASSERT_EQ(::stat(installed_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// One refusal scenario. arrange edits the fixture before the facility is built, use_other_key
// makes the facility trust other_ instead of key_, and reason is a substring expected in the
// error.
struct RefusedCase {
  const char* name;
  std::function<void(UpdaterFacilityTest&)> arrange;
  bool use_other_key;
  const char* reason;  // part of the message the page gets
};

void PrintTo(const RefusedCase& refused, std::ostream* out) {
  *out << refused.name;
}

// Mixing the fixture with the parameter interface lets each case's arrange reach the fixture's
// fields directly.
class UpdaterRefuses : public UpdaterFacilityTest, public ::testing::WithParamInterface<RefusedCase> {};

// arrange runs before facility() so the changed signature or manifest is already in place. check
// must still succeed, because the refusal is expected from download_and_install, with the case's
// reason in its message.
TEST_P(UpdaterRefuses, AndLeavesTheExecutableAlone) {
  GetParam().arrange(*this);
  auto updater = facility(GetParam().use_other_key ? other_.public_key_line() : key_.public_key_line());
  ASSERT_TRUE(call_facility(*updater, "check", nlohmann::json::object()).ok);
  auto installed = call_facility(*updater, "download_and_install", nlohmann::json::object());
  EXPECT_FALSE(installed.ok);
  ASSERT_TRUE(installed.value.is_string());
  EXPECT_NE(installed.value.get<std::string>().find(GetParam().reason), std::string::npos) << installed.value;
  expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(
    Releases, UpdaterRefuses,
    ::testing::Values(
        RefusedCase{"tampered_payload",
                    [](UpdaterFacilityTest& fixture) { fixture.served_payload_ += "# extra\n"; }, false,
                    "does not match the release"},
        RefusedCase{"wrong_key", [](UpdaterFacilityTest&) {}, true, "different key"},
        RefusedCase{"unsigned", [](UpdaterFacilityTest& fixture) { fixture.signature_.clear(); }, false,
                    "not signed"},
        RefusedCase{"signature_of_another_file",
                    [](UpdaterFacilityTest& fixture) {
                      // Re-signing different bytes gives a genuine signature for another file,
                      // while served_payload_ still holds the original script.
                      write_text(fixture.release_file_, "something else");
                      fixture.sign_as("quarn-kinlet 0.6.0 " + update_target());
                    },
                    false, "does not match the release"},
        // A genuinely signed old build offered as a new version must not roll the program back.
        RefusedCase{"old_signed_build_offered_as_new",
                    [](UpdaterFacilityTest& fixture) {
                      // Offering 9.9.9, newer than 0.5.9, lets check pass. Only the signed version
                      // 0.5.0 reveals the mismatch at install time.
                      fixture.manifest_version_ = "9.9.9";
                      fixture.sign_as("quarn-kinlet 0.5.0 " + update_target());
                    },
                    false, "offered as version 9.9.9 but is signed as version 0.5.0"},
        RefusedCase{"signed_as_the_running_version",
                    [](UpdaterFacilityTest& fixture) {
                      // Offered as 0.6.0 but signed as the running 0.5.9, so the signed version is
                      // not newer and the install is refused.
                      fixture.manifest_version_ = "0.6.0";
                      fixture.sign_as("quarn-kinlet 0.5.9 " + update_target());
                    },
                    false, "signed as version 0.5.9"},
        RefusedCase{
            "build_for_another_target",
            [](UpdaterFacilityTest& fixture) { fixture.sign_as("quarn-kinlet 0.6.0 darwin-aarch64"); }, false,
            "built for darwin-aarch64, not for this system"},
        RefusedCase{
            "another_product",
            [](UpdaterFacilityTest& fixture) { fixture.sign_as("quarn-service 0.6.0 " + update_target()); },
            false, "signed as quarn-service"},
        RefusedCase{
            "comment_without_identity",
            [](UpdaterFacilityTest& fixture) { fixture.sign_as("timestamp:1765000000 file:release.bin"); },
            false, "does not say"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kinlet::shell
