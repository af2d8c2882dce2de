// Saves a file the page made (an export of the user's data) into the user's downloads folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shell.h"

namespace kinlet::shell {

// The name a file is saved under: the page's suggestion reduced to letters, digits, '.', '-' and
// '_' (anything else becomes '-'), never starting with '.', at most 100 bytes; "download" when
// nothing is left.
std::string download_file_name(std::string_view suggested);

// Writes `contents` to a new file in `folder` (created when missing), readable by the user only.
// An existing file is never replaced: "name (2).ext", "name (3).ext"… are tried instead. Answers
// the path written.
Result<std::filesystem::path> save_download(const std::filesystem::path& folder,
                                            std::string_view suggested_name, std::string_view contents);

// The desktop's downloads folder (XDG_DOWNLOAD_DIR), or ~/Downloads when the desktop names none.
std::filesystem::path default_downloads_folder();

// "downloads": "save" {name, text} → {path}.
std::unique_ptr<Facility> make_downloads_facility(std::function<std::filesystem::path()> folder);

}  // namespace kinlet::shell
