// The Content-Security-Policy the embedded page is served with. The page holds the user's bearer
// token, so it may load code and styles only from the bundle, connect only to the service, show
// images only from the bundle and GitHub's avatar hosts, and embed nothing: a script that got in
// some other way still cannot send anything elsewhere. (The page's native fetch facility has its own
// scope check; this policy covers what the engine itself loads.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kinlet::shell {

// "'sha256-<base64>'" for the text of each inline <style> element of `html`, in order; the built
// entry page keeps its base styles inline.
std::vector<std::string> inline_style_hashes(std::string_view html);

// The whole policy for a page served from the bundle, talking to `service_origin`
// (scheme://host[:port]) and carrying the inline styles of `entry_html`.
std::string bundle_content_policy(std::string_view service_origin, std::string_view entry_html);

}  // namespace kinlet::shell
