// The project a transcript path belongs to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kinlet::context {

// The first rule that yields a non-empty name wins:
//  1. the text after the first "-projects-" (any letter case) up to the next "/" — the agent's
//     transcript folders encode the working directory ("-Users-ana-Projects-shop-api");
//  2. the text after the first "Projects/" up to the next "/";
//  3. the file stem of the last path component.
// None when no rule gives a name (empty text, "/", "..").
std::optional<std::string> extract_project_from_path(std::string_view path);

}  // namespace kinlet::context
