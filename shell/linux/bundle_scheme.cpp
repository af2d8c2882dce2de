#include "shell/linux/bundle_scheme.h"

#include <cstring>
#include <string>

#include "shell/embedded_bundle.h"

namespace kinlet::shell::linux_gtk {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_bundle_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not part of the app");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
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

void register_bundle_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
}

}  // namespace kinlet::shell::linux_gtk
