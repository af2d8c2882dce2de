// The projects for which the agent keeps a memory file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kinlet::context {

// Looks at every folder directly under `projects_dir` (the agent's ".claude/projects") that holds
// "memory/MEMORY.md", and names its project by what follows the folder name's "Projects" segment
// ("-Users-ana-Projects-shop-api" gives "shop-api"). Ascending byte order, no duplicates; empty when
// the directory does not exist. Only names are used; the memory files are not read.
std::vector<std::string> scan_projects_known(const std::filesystem::path& projects_dir);

// The project named by one agent folder name, or empty when it has no "Projects" segment or nothing
// after it.
std::string project_of_memory_folder(std::string_view folder_name);

}  // namespace kinlet::context
