/*
 * Works out the user's folders as plain paths, reading the environment afresh on each call; only
 * `ensure` creates anything on disk. The XDG lookups share one rule: an absolute value from the
 * environment wins, and anything else falls back to a path under `home()`. Pictures and downloads
 * are looked up in a list in the config folder instead, with the same kind of fallback.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/fileio.hpp"

namespace lode::folders {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG says a relative value is invalid and must be ignored.
fs::path xdg(const char* var, const char* fallback) {
  std::string v = env(var);
  if (!v.empty() && v[0] == '/') return fs::path(v);
  return home() / fallback;
}

}  // namespace

fs::path home() {
  std::string h = env("HOME");
  if (!h.empty()) return fs::path(h);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/tmp");
}

fs::path app_data() { return xdg("XDG_DATA_HOME", ".local/share") / kAppId; }
fs::path app_logs() { return xdg("XDG_STATE_HOME", ".local/state") / kAppId / "logs"; }
fs::path app_cache() { return xdg("XDG_CACHE_HOME", ".cache") / kAppId; }
fs::path user_cache() { return xdg("XDG_CACHE_HOME", ".cache"); }

namespace {

// A user folder from user-dirs.dirs, whose lines look like XDG_PICTURES_DIR="$HOME/Pictures".
fs::path user_dir(const std::string& name, const char* fallback) {
  fs::path cfg = xdg("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs";
  std::ifstream in(cfg);
  std::string line;
  // A missing file yields no lines, and a value in neither accepted form lets the search go on;
  // both end at the fallback.
  while (std::getline(in, line)) {
    // The "=" keeps a longer variable name from matching, and commented lines fail the test at
    // position 0.
    const std::string key = name + "=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // "$HOME/Pictures" leaves "/Pictures" after five characters; joining that absolute path would
    // discard home(), so relative_path() cuts it to "Pictures".
    if (v.rfind("$HOME", 0) == 0) return home() / fs::path(v.substr(5)).relative_path();
    if (!v.empty() && v[0] == '/') return fs::path(v);
  }
  return home() / fallback;
}

}  // namespace

fs::path pictures() { return user_dir("XDG_PICTURES_DIR", "Pictures"); }

fs::path downloads() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

Status ensure(const fs::path& dir) {
  fs::path failed;
  if (auto ec = fileio::make_private_dirs(dir, &failed))
    return err(fmt::format("cannot create {}: {}", failed.string(), ec.message()));
  return {};
}

}  // namespace lode::folders
