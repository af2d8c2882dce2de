/*
 * Answers WebKit requests on the kinlet scheme from files embedded in the program.
 * register_bundle_scheme hands serve the policy text as user data. serve refuses addresses outside
 * the app origin, looks up the embedded file for the path, and streams its bytes from memory. The
 * response carries a content type derived from the path and, when a policy is set, a
 * Content-Security-Policy header.
 */
#include "shell/linux/bundle_scheme.h"

#include <cstring>
#include <string>

#include "shell/embedded_bundle.h"

namespace kinlet::shell::linux_gtk {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer policy) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_bundle_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not part of the app");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as "/".
  auto file = find_embedded(path != nullptr ? path : "/");
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file in the app: %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live as long as the program; the stream only borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  const std::string type(content_type_for(file->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const auto* content_policy = static_cast<const std::string*>(policy);
  if (content_policy != nullptr && !content_policy->empty()) {
    // The response takes ownership of the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_policy->c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

bool is_bundle_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string prefix = std::string(kAppOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 || std::strcmp(uri, kAppOrigin) == 0;
}

void register_bundle_scheme(WebKitWebContext* context, const std::string* content_policy) {
  // The policy is passed as WebKit user data, which is not const; serve only reads it. No destroy
  // function is given, so the caller keeps ownership.
  webkit_web_context_register_uri_scheme(context, kScheme, serve, const_cast<std::string*>(content_policy),
                                         nullptr);
}

}  // namespace kinlet::shell::linux_gtk
