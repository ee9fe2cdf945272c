#include "store/aside.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <string_view>

#include <fmt/format.h>

#include "core/fileio.hpp"
#include "core/text.hpp"
#include "store/rebuild.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace lode::store {

namespace fs = std::filesystem;

namespace {

fs::path kept_name(const fs::path& file, int n) { return fileio::numbered_name(file, kAsideSuffix, n); }

// "<copy>.tmp.CopyNN": the start-up tidies what a run killed mid-copy leaves.
Result<fs::path> copy_to_temporary(const fs::path& from, const fs::path& to) {
  return fileio::copy_to_new_file(
      from, [&](int n) { return beside(to, fmt::format(".tmp.Copy{:02}", n)); }, 99);
}

// A file's size; 0 for a missing one, nullopt when it cannot be looked at.
std::optional<std::uintmax_t> size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  if (!ec) return n;
  if (ec == std::errc::no_such_file_or_directory) return 0;
  return std::nullopt;
}

// Fills `buf` from `fd` up to its size or the end of the file; the bytes read, -1 on failure.
ssize_t read_up_to(int fd, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Whether two files hold the same bytes (a missing file holds none); false when either
// cannot be read.
bool same_bytes(const fs::path& a, const fs::path& b) {
  const auto sa = size_of(a), sb = size_of(b);
  if (!sa || !sb || *sa != *sb) return false;
  if (*sa == 0) return true;
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = fa < 0 ? -1 : ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  static constexpr std::size_t kChunk = 256 * 1024;
  std::string ba(kChunk, '\0'), bb(kChunk, '\0');
  while (same) {
    const ssize_t na = read_up_to(fa, ba.data(), kChunk), nb = read_up_to(fb, bb.data(), kChunk);
    if (na < 0 || na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) same = false;
    if (na <= 0) break;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// Whether `name` is one a copy's log is kept under: "<aside>-wal" or "<aside>-N-wal".
std::optional<std::string> kept_log_of(const std::string& name, const std::string& aside) {
  if (!name.starts_with(aside) || !name.ends_with("-wal")) return std::nullopt;
  std::string_view number(name);
  number.remove_prefix(aside.size());
  number.remove_suffix(4);
  if (!number.empty()) {
    if (number.size() < 2 || number[0] != '-') return std::nullopt;
    for (char c : number.substr(1))
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return name.substr(0, name.size() - 4);
}

std::string megabytes(std::uintmax_t bytes) { return fmt::format("{} MB", (bytes + (1u << 20) - 1) >> 20); }

// Whether `bytes` more can be written beside the store and still leave `keep_free` free. A
// disk whose free space cannot be read is not held up by it: the copy's own write fails
// when there is no room.
Status room_for(const fs::path& folder, std::uintmax_t bytes, std::uintmax_t keep_free) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return {};
  const std::uintmax_t free = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
  if (free >= bytes + keep_free) return {};
  return err(fmt::format("the disk is nearly full: {} free, and the copy needs {} with {} left for the store to work",
                         megabytes(free), megabytes(bytes), megabytes(keep_free)));
}

}  // namespace

std::string plain_words(const std::string& system_text) {
  if (system_text == std::strerror(EIO) || system_text == sql::kDiskIoError) return "I/O error";
  if (system_text == std::strerror(ENOSPC) || system_text == std::strerror(EDQUOT) ||
      system_text == "database or disk is full")
    return "the disk is full";
  if (system_text == std::strerror(EINTR)) return "interrupted";
  if (system_text == std::strerror(ENOENT)) return "it does not exist";
  if (system_text == std::strerror(EACCES) || system_text == std::strerror(EPERM)) return "permission denied";
  if (system_text == std::strerror(EROFS)) return "the disk is read-only";
  // SQLite's own, or this program's layer over it with the file and the system's reason.
  if (system_text.starts_with("unable to open database file")) {
    const auto reason = system_text.rfind(": ");
    return reason == std::string::npos
               ? "the system would not open the file"
               : fmt::format("the system would not open the file ({})", plain_words(system_text.substr(reason + 2)));
  }
  return text::lossy(system_text);
}

std::string file_identity(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

Status sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(plain_words(std::strerror(errno)));
  const int r = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (r != 0) return err(plain_words(std::strerror(code)));
  return {};
}

FilesCopy::~FilesCopy() {
  if (!db_tmp_.empty()) ::unlink(db_tmp_.c_str());
  if (!wal_tmp_.empty()) ::unlink(wal_tmp_.c_str());
}

Status FilesCopy::take(std::uintmax_t keep_free) {
  if (taken()) return {};
  const fs::path wal = beside(file_, "-wal");
  for (int n = 1; n <= kAsideNames; ++n) {
    const fs::path db = kept_name(file_, n);
    if (same_bytes(file_, db) && same_bytes(wal, beside(db, "-wal"))) {
      earlier_ = db.filename().string();
      return {};
    }
  }
  if (auto s = room_for(file_.parent_path(), size_of(file_).value_or(0) + size_of(wal).value_or(0), keep_free); !s)
    return s;
  auto copy = copy_to_temporary(file_, kept_name(file_, 1));
  if (!copy) return err(plain_words(copy.message()));
  std::error_code ec;
  if (fs::file_size(wal, ec) > 0 && !ec) {
    auto log = copy_to_temporary(wal, beside(kept_name(file_, 1), "-wal"));
    if (!log) {
      ::unlink(copy->c_str());
      return err(plain_words(log.message()));
    }
    wal_tmp_ = *log;
  }
  db_tmp_ = *copy;
  return {};
}

Result<std::string> FilesCopy::keep(std::uintmax_t keep_free) {
  if (auto s = take(keep_free); !s) return s.error();
  if (!earlier_.empty()) return earlier_;
  for (int n = 1; n <= kAsideNames; ++n) {
    const fs::path db = kept_name(file_, n), log = beside(db, "-wal");
    // The log goes under its name first, so a database copy under a name always has its
    // log beside it; a log left alone by a start killed between the two is tidied later.
    if (!wal_tmp_.empty()) {
      if (::link(wal_tmp_.c_str(), log.c_str()) != 0) {
        if (errno == EEXIST) continue;
        return err(plain_words(std::strerror(errno)));
      }
    } else {
      // A log under the name would be read with the copy as its own.
      std::error_code ec;
      if (fs::exists(fs::symlink_status(log, ec))) continue;
    }
    // A link fails on a name taken: no earlier copy is ever replaced.
    if (::link(db_tmp_.c_str(), db.c_str()) == 0) return db.filename().string();
    const int code = errno;
    if (!wal_tmp_.empty()) ::unlink(log.c_str());
    if (code != EEXIST) return err(plain_words(std::strerror(code)));
  }
  return err(std::strerror(EEXIST));
}

std::vector<std::string> remove_unfinished(const fs::path& file) {
  const std::string base = file.filename().string(), aside = base + kAsideSuffix;
  const fs::path dir = file.parent_path();
  std::vector<std::string> removed;
  std::error_code ec;
  // A copy's log is linked under its name before its database is: the log of a start killed
  // between the two is still one file with that start's temporary.
  std::set<std::pair<dev_t, ino_t>> temporaries;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (it->path().filename().string().starts_with(aside + "-wal.tmp.") && ::lstat(it->path().c_str(), &st) == 0)
      temporaries.insert({st.st_dev, st.st_ino});
  }
  fs::directory_iterator it(dir, ec);
  if (ec) return removed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    bool unfinished = name == base + kRebuildSuffix || name == base + kRebuildSuffix + "-journal" ||
                      name.starts_with(base + kRebuildRecordSuffix + ".tmp.") || name.starts_with(aside + ".tmp.") ||
                      name.starts_with(aside + "-wal.tmp.");
    if (!unfinished && kept_log_of(name, aside)) {
      struct stat st {};
      std::error_code missing;
      unfinished = !fs::exists(fs::symlink_status(dir / *kept_log_of(name, aside), missing)) &&
                   ::lstat(p.c_str(), &st) == 0 && temporaries.contains({st.st_dev, st.st_ino});
    }
    // Regular files only: a link or folder of that name is not the store's.
    std::error_code kind;
    if (!unfinished || !fs::is_regular_file(fs::symlink_status(p, kind)) || kind) continue;
    if (::unlink(p.c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

}  // namespace lode::store
