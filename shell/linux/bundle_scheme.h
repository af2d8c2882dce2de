// Serves the embedded user interface under kinlet://app/ from memory.
#pragma once

#include <webkit2/webkit2.h>

namespace kinlet::shell::linux_gtk {

inline constexpr const char* kScheme = "kinlet";
inline constexpr const char* kAppOrigin = "kinlet://app";

void register_bundle_scheme(WebKitWebContext* context);

// True for addresses of the embedded bundle (kinlet://app/...).
bool is_bundle_uri(const char* uri);

}  // namespace kinlet::shell::linux_gtk
