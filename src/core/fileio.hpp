#pragma once
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace lode::fileio {

// Writes all `n` bytes, retrying short writes and EINTR; false on any other failure.
bool write_all(int fd, const char* p, std::size_t n);

// Creates `dir` and each missing folder on the way to it with mode 0700: the program's
// folders and the XDG base folders it may have to make are private to the user. Folders
// already there keep their mode. On failure answers the error and, in `failed`, the
// folder that could not be made.
std::error_code make_private_dirs(const std::filesystem::path& dir, std::filesystem::path* failed = nullptr);

}  // namespace lode::fileio
