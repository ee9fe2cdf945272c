#pragma once
// The program's folders on Linux, from the XDG base and user folders. Each is created
// with mode 0700 on first use.
#include <filesystem>

#include "core/result.hpp"

namespace lode::folders {

inline constexpr const char* kAppId = "com.lodestone.desktop";

std::filesystem::path home();
// $XDG_DATA_HOME/com.lodestone.desktop (default ~/.local/share/...)
std::filesystem::path app_data();
// $XDG_STATE_HOME/com.lodestone.desktop/logs (default ~/.local/state/...): kept apart
// from the data folder so the log survives an unwritable data folder.
std::filesystem::path app_logs();
// $XDG_CACHE_HOME/com.lodestone.desktop (default ~/.cache/...)
std::filesystem::path app_cache();
// $XDG_CACHE_HOME (default ~/.cache): the user's cache folder itself.
std::filesystem::path user_cache();
// The user's Pictures folder (XDG_PICTURES_DIR from user-dirs.dirs, else ~/Pictures).
std::filesystem::path pictures();
// The user's download folder (XDG_DOWNLOAD_DIR from user-dirs.dirs, else ~/Downloads).
std::filesystem::path downloads();

// Creates `dir` and its missing parents; folders it makes get mode 0700.
Status ensure(const std::filesystem::path& dir);

}  // namespace lode::folders
