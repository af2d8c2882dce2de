/*
 * Checks the configured endpoint for a newer release and, on request, downloads, verifies and
 * installs it over the executable. A check runs on a worker thread, fills the endpoint's
 * placeholders, parses the JSON manifest and, when its version is newer than the running one,
 * keeps that release in found_ under mutex_. An install reads found_ back, so it needs an earlier
 * successful check. It then parses the public key, downloads the payload, verifies the minisign
 * signature and its trusted comment, and compares the signed product, version and target before
 * writing the file atomically. Every failure is answered as a JSON string through the reply.
 */
#include "shell/facilities/updater_facility.h"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "common/atomic_file.h"
#include "shell/facilities/http_facility.h"

namespace kinlet::shell {
namespace {

using Json = nlohmann::json;

// The check waits at most 30 s and a download at most 10 min; a download may follow up to
// kMaxRedirects redirects.
constexpr long kCheckTimeoutMs = 30'000;
constexpr long kDownloadTimeoutMs = 600'000;
constexpr int kMaxRedirects = 5;

std::string json_text(const Json& value) {
  // Serializes compactly and replaces invalid UTF-8 instead of throwing, so an error message built
  // from server text can still be sent as a reply.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Strips spaces, tabs, CR and LF at both ends; all-blank text gives an empty string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Splits on '\n' and drops a trailing '\r', so CRLF text parses like LF text; a last line without
// a newline is still returned.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The buffer is sized to the input, which is enough because base64 decodes to fewer bytes.
// Whitespace inside the text is skipped, and decoding must consume all of it: trailing non-base64
// characters give nullopt.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  std::vector<uint8_t> out(text.size());
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Example: "v1.2.0-rc1+7" loses the 'v', is cut at '-' to "1.2.0" and yields {1, 2, 0}. Each piece
// must be 1 to 9 digits, which keeps stol within long; "1..2", "1.x" or "" give nullopt.
std::optional<std::vector<long>> version_numbers(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<long> numbers;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    if (piece.empty() || piece.size() > 9 ||
        piece.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    numbers.push_back(std::stol(std::string(piece)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

// Each prefix includes the ':' or '/' after the host, so a host such as localhost.example.com is
// not taken as loopback.
bool is_loopback_http(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                                  "http://localhost/", "http://[::1]:", "http://[::1]/"}) {
    if (starts_with(url, prefix)) return true;
  }
  return false;
}

// Releases come over HTTPS; plain http only from this machine (development and tests).
bool is_acceptable_download(std::string_view url) {
  return starts_with(url, "https://") || is_loopback_http(url);
}

// Each hop re-checks the URL, so a redirect from HTTPS to plain http on another host is refused.
// Hops 0 to 4 may follow a redirect, five in all; a 3xx at the sixth response, or one without a
// redirect URL, falls through to the non-200 error.
Result<std::string> download(std::string url) {
  HttpRequest request;
  request.timeout_ms = kDownloadTimeoutMs;
  for (int hop = 0;; ++hop) {
    if (!is_acceptable_download(url)) return error("refusing to download the update from " + url);
    request.url = url;
    auto response = perform_http(request);
    if (!response) return error("update download failed: " + response.error());
    if (response->status >= 300 && response->status < 400 && !response->redirect_url.empty() &&
        hop < kMaxRedirects) {
      url = response->redirect_url;
      continue;
    }
    if (response->status != 200)
      return error("update download failed: HTTP " + std::to_string(response->status));
    return std::move(response->body);
  }
}

// Both values are percent-escaped by curl before insertion. The search resumes after the inserted
// value, so inserted text is never searched again, and every occurrence of each placeholder is
// replaced.
std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& version) {
  auto escape = [](const std::string& value) {
    char* escaped = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
    std::string out = escaped != nullptr ? escaped : "";
    curl_free(escaped);
    return out;
  };
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"{{target}}", escape(target)},
                                           {"{{current_version}}", escape(version)}}) {
    for (auto at = endpoint.find(placeholder); at != std::string::npos;
         at = endpoint.find(placeholder, at + value.size())) {
      endpoint.replace(at, placeholder.size(), value);
    }
  }
  return endpoint;
}

Status install_over(const std::filesystem::path& target, std::string_view payload) {
  struct stat info {};
  // Keeps the permission bits of the file being replaced; when stat fails, as when no file exists
  // yet, the new one gets 0755.
  const mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
  if (auto written = write_file_atomically(target, payload, {.mode = mode, .temp_name = {}}); !written) {
    return error("cannot install the update: " + written.error());
  }
  return {};
}

class UpdaterFacility final : public Facility {
 public:
  explicit UpdaterFacility(UpdaterOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "updater"; }

  // Both operations run on workers_, so network and disk work never blocks the caller; the reply
  // is moved into the task and called from the worker thread. The argument text is ignored.
  void call(std::string_view operation, const std::string&, ReplyFn reply) override {
    if (operation == "check") {
      workers_.run([this, reply = std::move(reply)] { answer_check(reply); });
    } else if (operation == "download_and_install") {
      workers_.run([this, reply = std::move(reply)] { answer_install(reply); });
    } else {
      reply(false, json_text("updater." + std::string(operation) + " is not an update operation"));
    }
  }

 private:
  void answer_check(const ReplyFn& reply) {
    HttpRequest request;
    request.url = fill_endpoint(options_.endpoint, options_.target, options_.current_version);
    request.timeout_ms = kCheckTimeoutMs;
    request.headers.emplace_back("Accept", "application/json");
    auto response = perform_http(request);
    if (!response) return reply(false, json_text("update check failed: " + response.error()));
    // An empty 204 answer counts as no update: the reply is null, as it is for a release that is
    // not newer.
    if (response->status == 204) return reply(true, "null");
    if (response->status != 200) {
      return reply(false, json_text("update check failed: HTTP " + std::to_string(response->status)));
    }
    auto release = parse_update_manifest(response->body);
    if (!release) return reply(false, json_text("update check failed: " + release.error()));
    if (!is_newer_version(release->version, options_.current_version)) return reply(true, "null");
    Json answer{{"version", release->version}, {"notes", release->notes}, {"date", release->date}};
    {
      // found_ is shared with answer_install, which can run at the same time on another worker.
      std::lock_guard lock(mutex_);
      found_ = std::move(*release);
    }
    reply(true, json_text(answer));
  }

  void answer_install(const ReplyFn& reply) {
    std::optional<UpdateRelease> release;
    {
      std::lock_guard lock(mutex_);
      // Copies found_ under the lock, so a concurrent check can replace it without disturbing this
      // install.
      release = found_;
    }
    if (!release) return reply(false, json_text("no update to install: the last check found none"));
    // The key is parsed before downloading, so a bad key fails without any network traffic.
    auto key = parse_minisign_public_key(options_.public_key);
    if (!key) return reply(false, json_text("the update key is unusable: " + key.error()));
    auto payload = download(release->url);
    if (!payload) return reply(false, json_text(payload.error()));
    // A trusted comment comes back only when both the payload signature and the comment's global
    // signature check out; nothing is written before this point.
    auto trusted = verify_minisign(*payload, release->signature, *key);
    if (!trusted) return reply(false, json_text("the update was not installed: " + trusted.error()));
    auto signed_as = parse_release_comment(*trusted);
    if (!signed_as) return reply(false, json_text("the update was not installed: " + signed_as.error()));
    // The manifest's version is unsigned, so the signed comment must name this product and target,
    // exactly the offered version, and a version newer than the running one.
    if (auto fits = check_signed_release(*signed_as, options_.product, release->version,
                                         options_.current_version, options_.target);
        !fits) {
      return reply(false, json_text("the update was not installed: " + fits.error()));
    }
    if (auto installed = install_over(options_.install_path, *payload); !installed) {
      return reply(false, json_text(installed.error()));
    }
    reply(true, "null");
  }

  UpdaterOptions options_;
  std::mutex mutex_;
  std::optional<UpdateRelease> found_;
  WorkerThreads workers_;  // last: joined before the rest goes away
};

}  // namespace

// The last non-blank line is taken as the key, so a whole .pub file works and its comment line is
// skipped. The 42 decoded bytes are read as two algorithm bytes ("Ed"), an 8-byte key id and a
// 32-byte Ed25519 key. Only a negative sodium_init result counts as failure, so repeated calls are
// fine.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  if (sodium_init() < 0) return error("libsodium cannot start");
  std::string line;
  for (const auto& candidate : lines_of(text)) {
    if (!trim(candidate).empty()) line = trim(candidate);
  }
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != 42) return error("not a minisign public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return error("not an Ed25519 minisign public key");
  MinisignPublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<std::string> verify_minisign(std::string_view payload, std::string_view signature,
                                    const MinisignPublicKey& key) {
  if (sodium_init() < 0) return error("libsodium cannot start");
  // A signature that starts with the comment header is the .minisig text itself; anything else is
  // decoded as base64 of that text.
  std::string text = trim(signature);
  if (text.empty()) return error("the release is not signed");
  if (!starts_with(text, "untrusted comment:")) {
    auto decoded = base64_decode(text);
    if (!decoded) return error("the signature is not readable");
    text.assign(decoded->begin(), decoded->end());
  }
  // Lines are read as untrusted comment, signature, trusted comment and global signature; lines
  // after the fourth are ignored.
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], "trusted comment: ")) {
    return error("the signature is not a minisign signature");
  }
  auto signature_bytes = base64_decode(trim(lines[1]));
  auto global_bytes = base64_decode(trim(lines[3]));
  // The 74 signature bytes are read as a 2-byte algorithm, the 8-byte key id and the 64-byte
  // Ed25519 signature at offset 10.
  if (!signature_bytes || signature_bytes->size() != 74 || !global_bytes ||
      global_bytes->size() != crypto_sign_BYTES) {
    return error("the signature is not a minisign signature");
  }
  const std::vector<uint8_t>& sig = *signature_bytes;
  // With "ED" the signed message is the 64-byte BLAKE2b hash of the payload (crypto_generichash at
  // its maximum size); with "Ed" it is the payload itself.
  const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
  const bool legacy = sig[0] == 'E' && sig[1] == 'd';
  if (!prehashed && !legacy) return error("unsupported signature algorithm");
  // Comparing key ids first gives a clearer error than a failed signature check when the release
  // was signed with another key.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig.begin() + 2)) {
    return error("the release was signed with a different key");
  }
  const uint8_t* ed25519 = sig.data() + 10;
  int bad = 0;
  if (prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const uint8_t*>(payload.data()),
                       payload.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(ed25519, digest.data(), digest.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(ed25519, reinterpret_cast<const uint8_t*>(payload.data()),
                                      payload.size(), key.key.data());
  }
  if (bad != 0) return error("the signature does not match the release");
  // The trusted comment is signed together with the signature; a changed comment is a forgery too.
  const std::string trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  // The global signature covers the 64-byte payload signature followed by the comment text without
  // its prefix.
  std::vector<uint8_t> global_message(ed25519, ed25519 + crypto_sign_BYTES);
  global_message.insert(global_message.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global_bytes->data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return error("the signature's trusted comment does not match");
  }
  return trusted;
}

// Splits at every single space, so doubled, leading or trailing spaces yield an empty word and the
// comment is refused. Example: "quarn-kinlet 0.6.0 linux-x86_64" gives three words; appending "
// extra" gives four and is refused.
Result<SignedReleaseIdentity> parse_release_comment(std::string_view trusted_comment) {
  std::vector<std::string> words;
  for (size_t start = 0;;) {
    const auto space = trusted_comment.find(' ', start);
    words.emplace_back(trusted_comment.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  const bool well_formed = words.size() == 3 && std::none_of(words.begin(), words.end(), [](const auto& w) {
                             return w.empty() || w.find_first_of("\t\r") != std::string::npos;
                           });
  if (!well_formed) {
    return error("its signed comment \"" + std::string(trusted_comment) +
                 "\" does not say \"<product> <version> <target>\"");
  }
  return SignedReleaseIdentity{words[0], words[1], words[2]};
}

Status check_signed_release(const SignedReleaseIdentity& signed_as, std::string_view product,
                            std::string_view offered_version, std::string_view current_version,
                            std::string_view target) {
  // Checks run in a fixed order (product, target, version match, newer), and the first mismatch
  // supplies the message.
  if (signed_as.product != product) {
    return error("it is signed as " + signed_as.product + ", not " + std::string(product));
  }
  if (signed_as.target != target) {
    return error("it is built for " + signed_as.target + ", not for this system (" + std::string(target) +
                 ")");
  }
  if (signed_as.version != offered_version) {
    return error("it was offered as version " + std::string(offered_version) + " but is signed as version " +
                 signed_as.version);
  }
  if (!is_newer_version(signed_as.version, current_version)) {
    return error("its version " + signed_as.version + " is not newer than the running version " +
                 std::string(current_version));
  }
  return {};
}

Result<UpdateRelease> parse_update_manifest(std::string_view body) {
  // With exceptions off, unparsable JSON becomes a discarded value, which is not an object and
  // leads to the error below.
  Json manifest = Json::parse(body, nullptr, false);
  if (!manifest.is_object()) return error("the update answer is not a JSON object");
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (manifest.contains(key) && manifest[key].is_string()) return manifest[key].get<std::string>();
    return std::nullopt;
  };
  UpdateRelease release;
  auto version = text("version");
  auto url = text("url");
  if (!version || !url) return error("the update answer lacks `version` or `url`");
  release.version = *version;
  release.url = *url;
  release.notes = text("notes").value_or("");
  // pub_date is preferred to date when both are strings.
  release.date = text("pub_date").value_or(text("date").value_or(""));
  // A missing signature becomes empty, which verify_minisign refuses as unsigned, so such a
  // release can be offered by a check but never installed.
  release.signature = text("signature").value_or("");
  return release;
}

// The shorter list is padded with zeros and the lists are compared element by element: "1.10"
// against "1.9.5" is {1,10,0} > {1,9,5}, true; "1.2" against "1.2.0" is equal, false.
bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = version_numbers(candidate);
  auto b = version_numbers(current);
  if (!a || !b) return false;
  const size_t n = std::max(a->size(), b->size());
  a->resize(n, 0);
  b->resize(n, 0);
  return *a > *b;
}

// Chosen at compile time from the architecture the program is built for.
std::string update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::filesystem::path running_executable() {
  // read_symlink with an error_code returns an empty path on failure, and the error is dropped.
  std::error_code ignored;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return path;
}

std::unique_ptr<Facility> make_updater_facility(UpdaterOptions options) {
  return std::make_unique<UpdaterFacility>(std::move(options));
}

}  // namespace kinlet::shell
