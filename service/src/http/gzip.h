// gzip for answers many clients read: compressed once, sent as is.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

std::string gzip_compress(std::string_view data);

// Whether an Accept-Encoding header takes gzip (and does not refuse it with q=0).
bool accepts_gzip(std::string_view accept_encoding);

// Whether an If-None-Match header names `etag` (weak comparison, as for GET) or is "*".
bool etag_matches(std::string_view if_none_match, std::string_view etag);

}  // namespace quarn
