#include "store/aside.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/fileio.hpp"
#include "store/store.hpp"

namespace lode::store {

namespace fs = std::filesystem;

namespace {

fs::path with(fs::path p, const std::string& suffix) {
  p += suffix;
  return p;
}

fs::path kept_name(const fs::path& file, int n) { return fileio::numbered_name(file, kAsideSuffix, n); }

// "<copy>.tmp.CopyNN": the start-up tidies what a run killed mid-copy leaves.
Result<fs::path> copy_to_temporary(const fs::path& from, const fs::path& beside) {
  return fileio::copy_to_new_file(
      from, [&](int n) { return with(beside, fmt::format(".tmp.Copy{:02}", n)); }, 99);
}

}  // namespace

FilesCopy::~FilesCopy() {
  if (!db_tmp_.empty()) ::unlink(db_tmp_.c_str());
  if (!wal_tmp_.empty()) ::unlink(wal_tmp_.c_str());
}

Status FilesCopy::take() {
  if (taken()) return {};
  auto db = copy_to_temporary(file_, kept_name(file_, 1));
  if (!db) return db.error();
  const fs::path wal = with(file_, "-wal");
  std::error_code ec;
  if (fs::file_size(wal, ec) > 0 && !ec) {
    auto log = copy_to_temporary(wal, with(kept_name(file_, 1), "-wal"));
    if (!log) {
      ::unlink(db->c_str());
      return log.error();
    }
    wal_tmp_ = *log;
  }
  db_tmp_ = *db;
  return {};
}

Result<std::string> FilesCopy::keep() {
  if (auto s = take(); !s) return s.error();
  for (int n = 1; n <= kAsideNames; ++n) {
    const fs::path db = kept_name(file_, n);
    // A link fails on a name taken: no earlier copy is ever replaced.
    if (::link(db_tmp_.c_str(), db.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return err(std::strerror(errno));
    }
    if (wal_tmp_.empty() || ::link(wal_tmp_.c_str(), with(db, "-wal").c_str()) == 0) return db.filename().string();
    const int code = errno;
    ::unlink(db.c_str());
    if (code != EEXIST) return err(std::strerror(code));
  }
  return err(std::strerror(EEXIST));
}

}  // namespace lode::store
