/*
 * Implements the "opener" facility, whose only operation, open_url, hands an address to the
 * desktop's default handler once is_web_address has accepted it. Replies are JSON: null on
 * success, a string message on any failure.
 */
#include "shell/linux/opener_facility.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kinlet::shell {
namespace {

using Json = nlohmann::json;

class OpenerFacility final : public Facility {
 public:
  std::string_view name() const override { return "opener"; }

  // Checks run in order: the operation, then the argument shape, then the kind of address. A
  // rejected call therefore never reaches the launcher.
  void call(std::string_view operation, const std::string& args_json, ReplyFn reply) override {
    if (operation != "open_url") {
      reply(false, Json("opener." + std::string(operation) + " is not allowed").dump());
      return;
    }
    Json args = Json::parse(args_json, nullptr, false);
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
      reply(false, Json("opener.open_url needs a string `url`").dump());
      return;
    }
    const std::string url = args["url"].get<std::string>();
    if (!is_web_address(url)) {
      reply(false, Json("opener.open_url opens only http and https addresses")
                       .dump(-1, ' ', false, Json::error_handler_t::replace));
      return;
    }
    GError* failure = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure) == FALSE) {
      std::string cause = failure != nullptr ? failure->message : "no handler";
      if (failure != nullptr) g_error_free(failure);
      reply(false,
            Json("cannot open the address: " + cause).dump(-1, ' ', false, Json::error_handler_t::replace));
      return;
    }
    reply(true, "null");
  }
};

}  // namespace

bool is_web_address(std::string_view url) {
  const std::string text(url);
  GError* failure = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &failure);
  if (uri == nullptr) {
    g_error_free(failure);
    return false;
  }
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool ok =
      (g_ascii_strcasecmp(scheme.c_str(), "http") == 0 || g_ascii_strcasecmp(scheme.c_str(), "https") == 0) &&
      host != nullptr && *host != '\0';
  g_uri_unref(uri);
  return ok;
}

std::unique_ptr<Facility> make_opener_facility() {
  return std::make_unique<OpenerFacility>();
}

}  // namespace kinlet::shell
