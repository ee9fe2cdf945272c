#pragma once
// Files the page hands to the desktop to keep (a download): a name that cannot leave its
// folder, and a finished temporary file published under the first free name, readable by
// the user alone, never over an existing file.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lode::saved_files {

// The suggested name without path separators (or NUL); "download" when nothing usable is left.
std::string safe_name(std::string_view suggested);

// `name` in `dir` when free, else with "-2", "-3" … before its extension.
std::filesystem::path free_path(const std::filesystem::path& dir, const std::string& name);

// Makes `temp` mode 0600 and links it under the first free name in `dir` (an existing file
// is never replaced, even one that appears meanwhile), then removes `temp`. Answers the path.
Result<std::filesystem::path> publish_private(const std::filesystem::path& temp, const std::filesystem::path& dir,
                                              const std::string& name);

}  // namespace lode::saved_files
