/*
 * Sends one POST through libcurl that carries the stored bearer token and tells the service the
 * user is offline. The call blocks for at most kOfflineBeaconLimit, and the response body and
 * result are discarded.
 */
#include "main/offline_beacon.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "auth/auth_store.h"

namespace kinlet::app {
namespace {

// Takes every byte so curl does not print the response to stdout; returning fewer bytes would
// abort the transfer.
size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

std::string offline_beacon_body(const std::string& handle) {
  const nlohmann::ordered_json body{{"action", "offline"}, {"username", handle}};
  // The replace handler turns invalid UTF-8 in the handle into U+FFFD instead of throwing.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void send_offline_beacon(const config::Settings& settings) {
  const auth::AuthStatus stored = auth::check_auth();
  // A missing or empty handle or token sends nothing.
  if (!stored.handle || !stored.token || stored.handle->empty() || stored.token->empty()) return;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return;
  const std::string url = settings.service_origin + "/api/v2/presence";
  const std::string body = offline_beacon_body(*stored.handle);
  const std::string authorization = "Authorization: Bearer " + *stored.token;
  curl_slist* raw = curl_slist_append(nullptr, authorization.c_str());
  raw = curl_slist_append(raw, "Content-Type: application/json");
  // An empty Expect header stops curl from waiting for a 100-continue reply before it sends the
  // body.
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw, curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps the time-out from relying on signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kOfflineBeaconLimit.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  // The outcome (status, body, time-out, no connection) changes nothing: the process ends anyway.
  (void)curl_easy_perform(h);
}

}  // namespace kinlet::app
