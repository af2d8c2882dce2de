// Turning whisper's segments of one chunk into the text the user sees.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kinlet::whisper {

// Trims each readable segment (none marks one whose text could not be read), drops empty ones and
// whisper's placeholders for no speech ("...", "(silence)", "[BLANK_AUDIO]"), and joins the rest
// with single spaces.
std::string chunk_text(const std::vector<std::optional<std::string>>& segments);

// Local wall-clock time as "%H:%M:%S".
std::string local_time_text();

}  // namespace kinlet::whisper
