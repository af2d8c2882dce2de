// Opens web addresses (http and https, nothing else) with the desktop's default handler.
#pragma once

#include <memory>
#include <string_view>

#include "shell/shell.h"

namespace kinlet::shell {

// True for an absolute http:// or https:// address with a host.
bool is_web_address(std::string_view url);

// "opener": "open_url" {url} → null.
std::unique_ptr<Facility> make_opener_facility();

}  // namespace kinlet::shell
