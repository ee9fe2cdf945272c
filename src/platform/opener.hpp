#pragma once
// Linux openers behind the desktop shell's open_url and reveal: GIO's default-handler
// launch (the URL travels as one argument, never through a shell) and the file
// manager's D-Bus interface for showing a selected file.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace lode::opener {

// "file:///..." for an absolute path, with every reserved byte escaped.
Result<std::string> file_uri(const std::filesystem::path& path);

// Hands `url` to the default handler of its scheme; returns once handed over.
Status open_url(const std::string& url);
// Opens a folder in the default file manager.
Status open_folder(const std::filesystem::path& dir);
// select: asks the file manager (org.freedesktop.FileManager1.ShowItems) to show the
// file selected, falling back to opening its folder; this does not wait for the file
// manager. Otherwise opens `path` as a folder.
Status reveal(const std::filesystem::path& path, bool select);

}  // namespace lode::opener
