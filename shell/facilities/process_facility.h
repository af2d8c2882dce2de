// Process control for the user interface: restart (after an update) and exit.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace kinlet::shell {

// `executable` is the program file as it was at start (so a restart after an update runs the new
// file at that path, not the replaced one the process still maps); `argv` the arguments, argv[0] first.
std::unique_ptr<Facility> make_process_facility(std::filesystem::path executable,
                                                std::vector<std::string> argv);

}  // namespace kinlet::shell
