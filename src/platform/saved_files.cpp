/*
 * Picks names for saved files and moves a finished temporary file to its final name by hard link.
 * `numbered` supplies the candidates both to `free_path`, which only looks, and to
 * `publish_private`, which claims the name in the same step.
 */
#include "platform/saved_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace lode::saved_files {

namespace fs = std::filesystem;

std::string safe_name(std::string_view suggested) {
  std::string out;
  for (char c : suggested)
    if (c != '/' && c != '\\' && c != '\0') out.push_back(c);
  // Tested after stripping, since "/.." becomes ".." only then.
  if (out.empty() || out == "." || out == "..") return "download";
  return out;
}

namespace {

std::string numbered(const std::string& name, int n) {
  if (n < 2) return name;
  auto dot = name.rfind('.');
  // A leading dot starts no extension: ".env" becomes ".env-2", while "a.tar.gz" becomes
  // "a.tar-2.gz".
  if (dot == std::string::npos || dot == 0) return fmt::format("{}-{}", name, n);
  return fmt::format("{}-{}{}", name.substr(0, dot), n, name.substr(dot));
}

}  // namespace

fs::path free_path(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  for (int n = 1;; n++) {
    fs::path p = dir / numbered(name, n);
    // symlink_status does not follow links, so a dangling link counts as taken.
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
}

Result<fs::path> publish_private(const fs::path& temp, const fs::path& dir, const std::string& name) {
  // Set before linking, so the file never appears in `dir` with a wider mode.
  if (::chmod(temp.c_str(), 0600) != 0)
    return err(fmt::format("cannot protect {}: {}", temp.string(), std::strerror(errno)));
  for (int n = 1; n < 10000; n++) {
    fs::path p = dir / numbered(name, n);
    // link() fails on an existing name, so a file that appeared since is never replaced.
    if (::link(temp.c_str(), p.c_str()) == 0) {
      ::unlink(temp.c_str());
      return p;
    }
    // Only a taken name is worth another number; other failures, such as a `dir` on another
    // filesystem, end the search and leave `temp` in place.
    if (errno != EEXIST) return err(fmt::format("cannot save {}: {}", p.string(), std::strerror(errno)));
  }
  return err(fmt::format("no free name for {} in {}", name, dir.string()));
}

}  // namespace lode::saved_files
