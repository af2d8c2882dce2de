// What a transcript file name says about its language, and what a prompt is about.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kinlet::context {

// ASCII letters lowered; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Every language whose marker occurs anywhere in the lower-cased file name, in table order. One name
// may count for several languages ("view.jsx": React and JavaScript) or for none ("lib.rs").
std::vector<std::string_view> languages_of(std::string_view lowercase_file_name);

// Every topic keyword that occurs anywhere in the lower-cased message, in table order, each once.
// Plain substring tests: "latest" counts for "test", "build" for "ui" and "build".
std::vector<std::string_view> topics_of(std::string_view lowercase_message);

}  // namespace kinlet::context
