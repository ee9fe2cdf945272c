#include "app/utilities.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/fileio.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "kraken/book_log.hpp"
#include "news/event_store.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"
#include "store/store.hpp"

namespace lode::app {

namespace fs = std::filesystem;

namespace {

Status replace_file(const fs::path& target, const void* data, std::size_t size) {
  return fileio::replace_file(target, std::string_view(static_cast<const char*>(data), size));
}

constexpr std::string_view kTempInfix = ".tmp.";
constexpr std::size_t kTempSuffixLen = 6;  // mkostemp's XXXXXX: letters and digits

// The name replace_file gives a temporary of a file named by `replaced`, and that name.
bool is_temp_name(std::string_view name, bool (*replaced)(std::string_view)) {
  if (name.size() < kTempInfix.size() + kTempSuffixLen) return false;
  std::string_view suffix = name.substr(name.size() - kTempSuffixLen);
  for (char c : suffix)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  std::string_view rest = name.substr(0, name.size() - kTempSuffixLen);
  if (!rest.ends_with(kTempInfix)) return false;
  return replaced(rest.substr(0, rest.size() - kTempInfix.size()));
}

// The files replaced whole or written new in the data folder: the settings backup and the copy
// of a damaged one, the events archive and the copy of a damaged one, the copies of a damaged
// store and its log, Kraken's recorded pairs and book logs and their copies.
bool is_data_file(std::string_view name) {
  static const std::string aside = std::string(news::event_store::kFileName) + news::event_store::kAsideSuffix;
  static const std::string config_aside = std::string(kConfigBackupName) + kConfigAsideSuffix;
  static const std::string store_aside = std::string(store::kFileName) + store::kAsideSuffix;
  return name == kConfigBackupName || name == config_aside || name == news::event_store::kFileName || name == aside ||
         name == store_aside || (name.starts_with(store_aside) && name.ends_with("-wal")) ||
         kraken::is_replaced_file(name);
}
// Snapshot files are always "{stem}.png" with a stem of at least one character.
bool is_snapshot(std::string_view name) { return name.size() > 4 && name.ends_with(".png"); }

int remove_temps_in(const fs::path& dir, bool (*replaced)(std::string_view)) {
  if (dir.empty()) return 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);  // a folder not made yet holds nothing to tidy
  if (ec) return 0;
  const auto now = fs::file_time_type::clock::now();
  int removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!is_temp_name(p.filename().native(), replaced)) continue;
    // Regular files only: a link or folder of that name is not ours to remove.
    if (!fs::is_regular_file(fs::symlink_status(p, ec)) || ec) continue;
    auto written = fs::last_write_time(p, ec);
    if (ec) continue;
    auto age = now - written;
    if (age < kStaleTemporaryAge && age > -kStaleTemporaryAge) continue;
    if (::unlink(p.c_str()) == 0) {
      ++removed;
      log::info("app_lib", "removed a left-over temporary file {}", p.string());
    }
  }
  return removed;
}

// Writes a snapshot under `file_name` in `dir` without ever replacing one: two pictures
// taken in the same minute share a name, and both must survive, as "{stem}.png",
// "{stem}-2.png", …
Result<fs::path> write_new_snapshot(const fs::path& dir, const std::string& file_name,
                                    std::span<const std::uint8_t> bytes) {
  const std::string stem = file_name.substr(0, file_name.size() - 4);  // without ".png"
  return fileio::write_new_file_with(
      [&](int n) { return dir / (n == 1 ? file_name : stem + "-" + std::to_string(n) + ".png"); }, kSnapshotNameTries,
      [&](const fileio::PutFn& put) {
        put(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      });
}

}  // namespace

int remove_stale_temporaries() {
  int removed = remove_temps_in(folders::app_data(), &is_data_file);
  fs::path pictures = folders::pictures();
  if (!pictures.empty()) removed += remove_temps_in(pictures / kSnapshotFolder, &is_snapshot);
  return removed;
}

std::string snapshot_file_name(std::string_view name) {
  // The last real component: empty and "." components are skipped as a path reader
  // would, and ".." names no file.
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    std::string_view part = name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  std::string_view stem;
  if (!last.empty() && last != "..") {
    std::size_t dot = last.rfind('.');
    // A leading-dot name without another dot (".png") is its own stem.
    stem = (dot == std::string_view::npos || dot == 0) ? last : last.substr(0, dot);
  }
  if (stem.empty()) stem = "snapshot";
  // A control character in a file name breaks listings, scripts and the log line naming
  // it: each becomes "_". A NUL stays, for the caller's own refusal.
  std::string out;
  out.reserve(stem.size() + 4);
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const auto c = static_cast<unsigned char>(stem[i]);
    if ((c >= 0x01 && c < 0x20) || c == 0x7F) {
      out += '_';
    } else if (c == 0xC2 && i + 1 < stem.size() && static_cast<unsigned char>(stem[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(stem[i + 1]) <= 0x9F) {
      out += '_';  // U+0080..U+009F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + ".png";
}

Result<fs::path> save_snapshot(std::span<const std::uint8_t> bytes, std::string_view name) {
  static constexpr std::uint8_t kSig[4] = {0x89, 0x50, 0x4E, 0x47};
  if (bytes.size() < 4 || bytes.size() > kSnapshotMaxBytes || std::memcmp(bytes.data(), kSig, 4) != 0)
    return err("snapshot must be a PNG under 32 MB");
  std::string file_name = snapshot_file_name(name);
  if (file_name.find('\0') != std::string::npos) return err("file name contains a NUL byte");
  fs::path pictures = folders::pictures();
  if (pictures.empty()) return err("unknown path");
  fs::path dir = pictures / kSnapshotFolder;
  if (auto s = folders::ensure(dir); !s) return s.error();
  auto file = write_new_snapshot(dir, file_name, bytes);
  if (!file) return file.error();
  (void)reveal_in_file_manager(*file, true);  // the file is saved whatever the file manager does
  return *file;
}

namespace {

// Why the interface could not read this backup whole; empty when it can (a blank file
// holds nothing to keep).
std::string backup_fault(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  if (!text::valid_utf8(text)) return "it is not valid UTF-8";
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) return "it is not JSON";
  if (!v.is_object()) return "it is not a JSON object";
  return {};
}

// Copies `text`, the backup as found, aside under the first free of "….corrupt",
// "….corrupt-2", …, none replaced; a copy of this very text kept already is enough.
// Answers the copy's name.
Result<std::string> keep_backup_aside(const fs::path& file, std::string_view text) {
  auto name = [&file](int n) { return fileio::numbered_name(file, kConfigAsideSuffix, n); };
  for (int n = 1; n <= kConfigAsideNames; ++n) {
    auto held = fileio::read_whole(name(n));
    if (!held || !*held) break;
    if (**held == text) return name(n).filename().string();
  }
  auto kept = fileio::write_new_file_with(name, kConfigAsideNames, [&](const fileio::PutFn& put) { put(text); });
  if (!kept) return kept.error();
  return kept->filename().string();
}

}  // namespace

namespace {

// Keeps the backup being replaced at the trader's word beside it, byte for byte, under the
// first free of "….replaced", "….replaced-2", …; answers the copy's name.
Result<std::string> keep_replaced_backup(const fs::path& file) {
  auto kept = fileio::copy_to_new_file(
      file, [&file](int n) { return fileio::numbered_name(file, kConfigReplacedSuffix, n); }, kConfigAsideNames);
  if (!kept) return kept.error();
  return kept->filename().string();
}

// How many saved items a backup's text holds: its members, when it reads as one object.
std::string items_in(std::string_view text) {
  Json v = Json::parse(text, nullptr, false);
  if (!v.is_object()) return "an unreadable backup";
  return fmt::format("{} saved item{}", v.size(), v.size() == 1 ? "" : "s");
}

}  // namespace

Status save_config_backup(std::string_view text, bool keep_replaced) {
  fs::path dir = folders::app_data();
  if (dir.empty()) return err("unknown path");
  if (auto s = folders::ensure(dir); !s) return s;
  const fs::path file = dir / kConfigBackupName;
  // The backup is the trader's settings when the web view's storage is lost: one that could
  // not be read is kept before anything is written over it.
  auto old = fileio::read_whole(file);
  if (!old) return old.error();
  if (*old) {
    if (std::string why = backup_fault(**old); !why.empty()) {
      auto kept = keep_backup_aside(file, **old);
      if (!kept) {
        log::warn("app_lib", "settings backup could not be read ({}) and could not be kept aside ({}); not replaced",
                  why, kept.message());
        return err(
            fmt::format("the settings backup could not be read and could not be kept aside ({})", kept.message()));
      }
      log::warn("app_lib", "settings backup could not be read ({}); the original is kept as {}", why, *kept);
    } else if (keep_replaced && **old != text) {
      auto kept = keep_replaced_backup(file);
      if (!kept) {
        log::warn("app_lib", "settings backup could not be kept aside before it is replaced ({}); not replaced",
                  kept.message());
        return err(
            fmt::format("the settings backup could not be kept aside before it is replaced ({})", kept.message()));
      }
      log::info("app_lib", "settings backup replaced at the trader's word; the backup it held ({}) is kept as {}",
                items_in(**old), *kept);
    }
  }
  return replace_file(file, text.data(), text.size());
}

Result<std::optional<std::string>> read_config_backup() {
  fs::path dir = folders::app_data();
  if (dir.empty()) return err("unknown path");
  auto text = fileio::read_whole(dir / kConfigBackupName);
  if (!text || !*text) return text;
  if (!text::valid_utf8(**text)) {
    // One stray byte must not cost every setting: the interface restores what it can read.
    log::warn("app_lib", "settings backup is not valid UTF-8; read with replacement characters");
    return std::optional<std::string>(text::lossy(**text));
  }
  return text;
}

namespace {

// The part after the scheme up to the path names a host: not empty once any user part
// and port are dropped.
bool names_host(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    return close != std::string_view::npos && close > 1;
  }
  if (auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  return !host.empty();
}

}  // namespace

Status open_external(const std::string& url) {
  // Exact, case-sensitive prefixes: anything else could start a local handler.
  std::string_view rest;
  if (url.rfind("https://", 0) == 0)
    rest = std::string_view(url).substr(8);
  else if (url.rfind("http://", 0) == 0)
    rest = std::string_view(url).substr(7);
  else
    return err("refusing to open a non-web URL");
  // A control character (a NUL, a line feed) could cut or extend the opener's argument,
  // and a URL without a host opens nothing useful.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return err("refusing to open a non-web URL");
  if (!names_host(rest)) return err("refusing to open a non-web URL");
  return shell().open_url(url);
}

Status open_logs() {
  fs::path dir = folders::app_logs();
  if (dir.empty()) return err("unknown path");
  (void)folders::ensure(dir);  // the file manager reports a folder it cannot show
  return reveal_in_file_manager(dir, false);
}

void log_event(std::string_view level, std::string_view message) {
  log::Level l = level == "error" ? log::Level::Error : level == "warn" ? log::Level::Warn : log::Level::Info;
  log::write(l, "webview", message);
}

Status reveal_in_file_manager(const fs::path& path, bool select) { return shell().reveal(path, select); }

}  // namespace lode::app
