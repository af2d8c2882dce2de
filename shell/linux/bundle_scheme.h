// Serves the embedded user interface under kinlet://app/ from memory.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace kinlet::shell::linux_gtk {

inline constexpr const char* kScheme = "kinlet";
inline constexpr const char* kAppOrigin = "kinlet://app";

// Every answer carries `content_policy` as its Content-Security-Policy header; the text must outlive
// the context.
void register_bundle_scheme(WebKitWebContext* context, const std::string* content_policy);

// True for addresses of the embedded bundle (kinlet://app/...).
bool is_bundle_uri(const char* uri);

}  // namespace kinlet::shell::linux_gtk
