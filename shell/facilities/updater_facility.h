// Signed self-update: asks the update endpoint for a newer release, downloads it, verifies its
// minisign signature (Ed25519 through libsodium, prehashed "ED" and legacy "Ed" signatures, key id
// checked, trusted comment authenticated) against the configured public key, and replaces the
// installed executable atomically. A release that does not verify installs nothing.
//
// The manifest's version and target are not signed, so the signed trusted comment is what says what
// a release is: "<product> <version> <target>", e.g. "quarn-kinlet 0.6.0 linux-x86_64". A release
// whose comment names another product or target, a version other than the manifest's, or a version
// not newer than the running one is refused: otherwise a genuinely signed old build (or one for
// another platform) could be offered as new and installed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shell.h"

namespace kinlet::shell {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The key as one line of base64 (56 characters), or a whole minisign .pub file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// `signature` is the text of a .minisig file, or that text in base64 (as update manifests carry it).
// Answers the trusted comment, whose signature has been checked too.
Result<std::string> verify_minisign(std::string_view payload, std::string_view signature,
                                    const MinisignPublicKey& key);

// What a release's signed trusted comment says it is.
struct SignedReleaseIdentity {
  std::string product;
  std::string version;
  std::string target;
};

// "<product> <version> <target>", single spaces, nothing else.
Result<SignedReleaseIdentity> parse_release_comment(std::string_view trusted_comment);

struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

// The endpoint's answer to a check that found a release: {version, notes, pub_date|date, url, signature}.
Result<UpdateRelease> parse_update_manifest(std::string_view body);

// Dotted numeric versions ("1.2.3", an optional leading "v"; pre-release and build suffixes are
// ignored). An unreadable version is never newer.
bool is_newer_version(std::string_view candidate, std::string_view current);

// The name of this platform in the update endpoint's terms.
std::string update_target();

// Refuses a signed release that is not a newer build of `product` for `target`, or whose signed
// version is not the one the manifest offered. The error is a whole message for the user.
Status check_signed_release(const SignedReleaseIdentity& signed_as, std::string_view product,
                            std::string_view offered_version, std::string_view current_version,
                            std::string_view target);

struct UpdaterOptions {
  std::string product = "quarn-kinlet";  // the package name release comments must carry
  std::string endpoint;                  // with {{target}} and {{current_version}} placeholders
  std::string current_version;
  std::string target;
  std::string public_key;
  std::filesystem::path install_path;  // the executable the update replaces
};

// "updater": "check" → null | {version, notes, date}; "download_and_install" → null.
std::unique_ptr<Facility> make_updater_facility(UpdaterOptions options);

}  // namespace kinlet::shell
