#pragma once

#include <filesystem>

namespace kinlet::app {

// $XDG_DATA_HOME/com.quarn.kinlet, else ~/.local/share/com.quarn.kinlet, else ./com.quarn.kinlet.
std::filesystem::path application_data_dir();

}  // namespace kinlet::app
