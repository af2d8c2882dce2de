/*
 * Answers the page's "fetch" calls. Each request is decoded from JSON and checked against
 * FetchScope on the calling thread, then run on its own worker thread. The worker goes through
 * RevalidationCache, which calls fetch_following_redirects; that function issues one libcurl
 * request per hop through perform_http and checks every redirect target with the same scope before
 * connecting. Each request gets the facility's closing flag, so destroying the facility aborts
 * running transfers through the progress callback while WorkerThreads joins them.
 */
#include "shell/facilities/http_facility.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "shell/facilities/revalidation_cache.h"

namespace kinlet::shell {
namespace {

using Json = nlohmann::json;

// Each fetch follows at most five redirects, so the first request plus five hops makes at most six
// requests.
constexpr int kMaxRedirects = 5;

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // explicit or the scheme's default
  bool has_user = false;
};

// Parses with libcurl's URL API. Returns none when the text does not parse or when its scheme,
// host or port is missing.
std::optional<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr)
      return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  UrlParts parts;
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  parts.scheme = ascii_lower(*scheme);
  parts.host = ascii_lower(*host);
  parts.port = *port;
  parts.has_user = part(CURLUPART_USER, 0).has_value() || part(CURLUPART_PASSWORD, 0).has_value();
  return parts;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An HTTP method is a token; anything else could rewrite the request line.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Headers that browsers never let a page set: they describe the connection or the message framing
// (which the client owns), or speak for the client (origin, cookies, proxies). Letting the page set
// them would let it address another virtual host or smuggle a second request.
bool forbidden_header_name(std::string_view name) {
  static constexpr std::string_view kForbidden[] = {"accept-charset",
                                                    "accept-encoding",
                                                    "access-control-request-headers",
                                                    "access-control-request-method",
                                                    "connection",
                                                    "content-length",
                                                    "cookie",
                                                    "cookie2",
                                                    "date",
                                                    "dnt",
                                                    "expect",
                                                    "host",
                                                    "keep-alive",
                                                    "origin",
                                                    "referer",
                                                    "set-cookie",
                                                    "te",
                                                    "trailer",
                                                    "transfer-encoding",
                                                    "upgrade",
                                                    "via"};
  const std::string lowered = ascii_lower(std::string(name));
  // Whole families are refused by prefix, in any letter case: "Sec-Fetch-Mode" and
  // "proxy-authorization" both match.
  if (lowered.starts_with("proxy-") || lowered.starts_with("sec-")) return true;
  return std::find(std::begin(kForbidden), std::end(kForbidden), lowered) != std::end(kForbidden);
}

// What a request may not carry to another origin: browsers drop credentials on a cross-origin
// redirect, and the body (with the headers that describe it) was meant for the first server only.
bool is_credential_or_body_header(std::string_view name) {
  const std::string lowered = ascii_lower(std::string(name));
  // The "content-" prefix catches Content-Type, Content-Length and the like, which describe the
  // dropped body.
  return lowered == "authorization" || lowered == "cookie" || lowered == "proxy-authorization" ||
         lowered.starts_with("content-");
}

// Origins compare after parsing, so letter case and an explicit default port do not matter. A URL
// that fails to parse is never the same origin, so a redirect to it counts as leaving.
bool same_origin(std::string_view a, std::string_view b) {
  auto first = parse_url(a);
  auto second = parse_url(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

// An address literal rather than a name: "www." in front of it is a different (DNS) name.
bool is_ip_literal(const std::string& host) {
  in_addr v4{};
  return (!host.empty() && host.front() == '[') || ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

size_t on_body(char* data, size_t size, size_t count, void* target) {
  // Appends every chunk to the body and reports all of it consumed; returning less would make
  // libcurl fail the transfer.
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// libcurl asks at least once a second, even while nothing arrives.
int on_progress(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which perform_http
  // reports as the app closing.
  return static_cast<const std::atomic<bool>*>(abandoned)->load() ? 1 : 0;
}

size_t on_header(char* data, size_t size, size_t count, void* target) {
  auto* response = static_cast<HttpResponse*>(target);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // libcurl passes every header line, status lines included. Each "HTTP/" line starts a new
  // response, so only the final response's headers remain.
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();  // a new response (after 100 Continue, for one)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Names are lower-cased, and values lose their leading spaces and tabs. A line without a
    // colon, such as the blank line that ends the headers, is skipped.
    response->headers.emplace_back(ascii_lower(std::string(line.substr(0, colon))), std::string(value));
  }
  return size * count;
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

class HttpFacility final : public Facility {
 public:
  explicit HttpFacility(const config::Settings& settings) : scope_(settings) {}
  // Requests still running (a message stream, a service that does not answer) stop now, so the
  // workers' join below does not hold the closing app until their time limits.
  ~HttpFacility() override { closing_ = true; }
  std::string_view name() const override { return "http"; }

  // Refusals happen here, before any thread or connection exists. The reply callback moves into
  // the worker and is called on that thread.
  void call(std::string_view operation, const std::string& args_json, ReplyFn reply) override {
    if (operation != "fetch") {
      reply(false, json_text("http." + std::string(operation) + " is not a fetch operation"));
      return;
    }
    auto request = decode(args_json);
    if (!request) {
      reply(false, json_text("http.fetch: " + request.error()));
      return;
    }
    if (!scope_.allows(request->url)) {
      reply(false, json_text("http.fetch: " + request->url + " is outside the allowed scope"));
      return;
    }
    // Points at the facility's own flag. The destructor sets it, and the workers are joined before
    // the flag itself is destroyed.
    request->abandoned = &closing_;
    workers_.run([this, request = std::move(*request), reply = std::move(reply)]() mutable {
      auto response = fetch_in_scope(std::move(request));
      if (!response) {
        reply(false, json_text("http.fetch: " + response.error()));
        return;
      }
      Json headers = Json::object();
      for (const auto& [key, value] : response->headers) {
        // Repeated header names are joined with ", " into one JSON string: two "vary" lines "a"
        // and "b" give "a, b".
        headers[key] = headers.contains(key) ? headers[key].get<std::string>() + ", " + value : value;
      }
      reply(true,
            json_text(Json{{"status", response->status}, {"headers", headers}, {"body", response->body}}));
    });
  }

 private:
  static Result<HttpRequest> decode(const std::string& args_json) {
    Json args = Json::parse(args_json, nullptr, false);
    if (!args.is_object()) return error("the request must be an object");
    HttpRequest request;
    if (!args.contains("url") || !args["url"].is_string()) return error("`url` must be a string");
    request.url = args["url"].get<std::string>();
    if (args.contains("method") && !args["method"].is_null()) {
      if (!args["method"].is_string() || !is_token(args["method"].get<std::string>())) {
        return error("`method` must be an HTTP method name");
      }
      request.method = args["method"].get<std::string>();
      // Methods are upper-cased, so "post" becomes "POST" and matches the literal comparisons in
      // perform_http and in the redirect rules.
      std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    if (args.contains("headers") && !args["headers"].is_null()) {
      if (!args["headers"].is_object()) return error("`headers` must be an object of strings");
      for (const auto& [key, value] : args["headers"].items()) {
        // Names must be tokens and values may hold no CR or LF, so no entry can end its header
        // line and start another.
        if (!value.is_string() || !is_token(key) || has_line_break(value.get<std::string>())) {
          return error("header " + key + " is not a valid header");
        }
        if (forbidden_header_name(key)) return error("header " + key + " may not be set by the page");
        request.headers.emplace_back(key, value.get<std::string>());
      }
    }
    if (args.contains("body") && !args["body"].is_null()) {
      if (!args["body"].is_string()) return error("`body` must be a string");
      request.body = args["body"].get<std::string>();
    }
    if (args.contains("timeoutMs") && !args["timeoutMs"].is_null()) {
      // Non-negative JSON integers are stored as unsigned, so negatives and fractions fail the
      // type check; zero fails the positive check.
      if (!args["timeoutMs"].is_number_unsigned() || args["timeoutMs"].get<long>() <= 0) {
        return error("`timeoutMs` must be a positive integer");
      }
      request.timeout_ms = args["timeoutMs"].get<long>();
    }
    return request;
  }

  Result<HttpResponse> fetch_in_scope(HttpRequest request) {
    // The cache wraps the whole redirect chain, so entries are keyed by the URL the page asked
    // for. Every hop is checked by the scope that admitted the first URL.
    return revalidation_.fetch(std::move(request), [this](HttpRequest r) {
      return fetch_following_redirects(std::move(r),
                                       [this](std::string_view url) { return scope_.allows(url); });
    });
  }

  FetchScope scope_;
  RevalidationCache revalidation_;
  std::atomic<bool> closing_{false};
  WorkerThreads workers_;  // last: destroyed first, while the scope and the flag still exist
};

}  // namespace

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_forbidden_header(std::string_view name) {
  return forbidden_header_name(name);
}

Result<HttpResponse> fetch_following_redirects(HttpRequest request,
                                               const std::function<bool(std::string_view)>& in_scope) {
  // hop counts the redirects already followed. A redirect answer on hop 5 means five were
  // followed, and a sixth is refused.
  for (int hop = 0;; ++hop) {
    auto response = perform_http(request);
    if (!response) return response;
    // A 3xx with no redirect target, such as a 304 without Location, is an ordinary answer and
    // goes back to the caller.
    const bool redirect =
        response->status >= 300 && response->status < 400 && !response->redirect_url.empty();
    if (!redirect) return response;
    if (hop == kMaxRedirects) return error("too many redirects");
    if (!in_scope(response->redirect_url)) {
      return error("redirect to " + response->redirect_url + " is outside the allowed scope");
    }
    const bool leaves_origin = !same_origin(request.url, response->redirect_url);
    request.url = response->redirect_url;
    // A 303 turns any method into GET, and a 301 or 302 turns POST into GET, dropping the body. A
    // 307 or 308 keeps method and body within the origin.
    if (response->status == 303 ||
        ((response->status == 301 || response->status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
    }
    if (leaves_origin) {
      // Hand-set headers survive libcurl's own redirect rules, so they are dropped here. Even a 307
      // or 308 is followed without the body: it was meant for the first server only.
      std::erase_if(request.headers,
                    [](const auto& header) { return is_credential_or_body_header(header.first); });
      // Across origins, any method other than GET or HEAD becomes GET: a redirected PUT arrives as
      // a GET with no body.
      if (request.method != "GET" && request.method != "HEAD") request.method = "GET";
      request.body.clear();
    }
  }
}

Result<HttpResponse> perform_http(const HttpRequest& request) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return error("cannot create an HTTP client");
  HttpResponse response;
  struct curl_slist* raw_headers = nullptr;
  for (const auto& [key, value] : request.headers)
    raw_headers = curl_slist_append(raw_headers, (key + ": " + value).c_str());
  // An empty "Expect:" stops libcurl from adding Expect: 100-continue to larger bodies, so the
  // body is sent without waiting for an interim answer.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl never follows redirects here; fetch_following_redirects reads CURLINFO_REDIRECT_URL
  // and decides each hop.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals, which transfers running on several threads require.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The empty string offers every encoding libcurl supports and has it decode the body, so the
  // page receives plain bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Other methods carry a body when one is given. POST, PUT and PATCH always send one, empty if
    // need be, so the request states its length.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
        request.method == "PATCH") {
      // The size is set explicitly, so a body containing a zero byte is not cut short by strlen.
      // POSTFIELDS keeps only the pointer, and `request` outlives the transfer.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    }
  }
  if (request.abandoned != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    // libcurl hands the pointer back untouched; on_progress only reads through it.
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.abandoned));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_ABORTED_BY_CALLBACK) return error("the app is closing");
  if (code != CURLE_OK) return error(curl_easy_strerror(code));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* location = nullptr;
  // REDIRECT_URL is the absolute target named by a 3xx Location, resolved against this URL even
  // though it was not followed.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    response.redirect_url = location;
  }
  return response;
}

FetchScope::FetchScope(const config::Settings& settings) {
  // An origin that does not parse leaves the service fields empty, and allows then admits only the
  // GitHub hosts.
  if (auto origin = parse_url(settings.service_origin)) {
    service_scheme_ = origin->scheme;
    service_host_ = origin->host;
    service_port_ = origin->port;
  }
}

bool FetchScope::allows(std::string_view url) const {
  auto parts = parse_url(url);
  if (!parts || parts->has_user) return false;
  // The service: its own scheme and port, the host with and without a leading "www.". Plain http
  // only ever passes for a loopback origin, which the settings alone admit.
  if (!service_host_.empty() && parts->scheme == service_scheme_ && parts->port == service_port_) {
    if (parts->host == service_host_) return true;
    // The "www." variant exists only for host names; for an address it would be a DNS name.
    if (!is_ip_literal(service_host_)) {
      const std::string bare = service_host_.rfind("www.", 0) == 0 ? service_host_.substr(4) : service_host_;
      if (parts->host == bare || parts->host == "www." + bare) return true;
    }
  }
  if (parts->scheme != "https" || parts->port != "443") return false;
  if (parts->host == "github.com") return true;
  constexpr std::string_view kUserContent = ".githubusercontent.com";
  // At least one character must come before the suffix, so "avatars.githubusercontent.com" passes
  // and the bare suffix does not. "githubusercontent.com" lacks the leading dot and fails too.
  return parts->host.size() > kUserContent.size() && ends_with(parts->host, kUserContent);
}

WorkerThreads::~WorkerThreads() {
  std::lock_guard lock(mutex_);
  for (auto& worker : workers_) worker->thread.join();
}

void WorkerThreads::run(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Finished workers are reaped on each new run, so the list holds only running threads and those
  // that finished since the last call.
  workers_.remove_if([](const std::unique_ptr<Worker>& worker) {
    if (!worker->done.load()) return false;
    worker->thread.join();
    return true;
  });
  auto worker = std::make_unique<Worker>();
  Worker* raw = worker.get();
  // The list's unique_ptr keeps the worker alive until it is joined. done is set only after the
  // work, reply included, has returned.
  raw->thread = std::thread([raw, work = std::move(work)] {
    work();
    raw->done.store(true);
  });
  workers_.push_back(std::move(worker));
}

std::unique_ptr<Facility> make_http_facility(const config::Settings& settings) {
  return std::make_unique<HttpFacility>(settings);
}

}  // namespace kinlet::shell
