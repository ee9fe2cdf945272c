/*
 * Reads files whole and writes them so that unfinished content never appears under the final name.
 * Writers share one path: content goes through a buffer into a private temporary, is flushed and
 * closed, and only then gets its name. Replacing renames the temporary over the target, while
 * creating hard-links it under the first free name. Copying feeds the same path from an open
 * source and removes the result if reading failed.
 */
#include "core/fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lode::fileio {

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // The system may take fewer bytes than asked, so p and n move on by what was written and the
    // loop goes on.
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::error_code make_private_dirs(const std::filesystem::path& dir, std::filesystem::path* failed) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // One level at a time: a recursive create would give the parents the umask's mode.
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    // An error in this check counts as "not a folder", and the mkdir that follows then reports the
    // real cause.
    if (fs::is_directory(cur, ec)) continue;
    // EEXIST on a non-folder shows up as ENOTDIR on the next level or the check below.
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      if (failed) *failed = cur;
      return {errno, std::generic_category()};
    }
  }
  // Catches a plain file already standing at `dir`, which mkdir reports as EEXIST and the loop
  // lets through. An empty path also fails here.
  if (!fs::is_directory(dir, ec)) {
    if (failed) *failed = dir;
    return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

Status replace_file(const std::filesystem::path& target, std::string_view data) {
  return replace_file_with(target, [data](const PutFn& put) { put(data); });
}

namespace {

// Writes the content to a unique private (0600) temporary "<beside>.tmp.XXXXXX", flushed
// and closed; answers its name. On failure nothing is left behind.
Result<std::string> write_temporary(const std::filesystem::path& beside,
                                    const std::function<void(const PutFn& put)>& write) {
  auto sys_error = [] { return err(std::strerror(errno)); };
  // mkostemp replaces the X characters in place, so tmp then holds the real name. Sharing the
  // target's folder matters because neither rename nor link works across file systems.
  std::string tmp = beside.string() + ".tmp.XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return sys_error();
  // Takes the error code as a value and builds the text first, because close and unlink may change
  // errno.
  auto give_up = [&](int code) -> Error {
    Error e = err(std::strerror(code));
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  // Small pieces gathered into writes of a useful size; a large one written as it is.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string buf;
  int failed = 0;  // errno of the first failed write
  auto flush = [&] {
    if (!failed && !buf.empty() && !write_all(fd, buf.data(), buf.size())) failed = errno;
    buf.clear();
  };
  const PutFn put = [&](std::string_view piece) {
    if (failed) return;
    // Flushing before the piece is added keeps the order: with 60,000 bytes held, a piece of
    // 10,000 would pass 65,536, so the 60,000 go out first. A piece of kChunk or more therefore
    // finds the buffer empty and can be written directly.
    if (buf.size() + piece.size() > kChunk) flush();
    if (piece.size() >= kChunk) {
      if (!failed && !write_all(fd, piece.data(), piece.size())) failed = errno;
      return;
    }
    if (buf.capacity() < kChunk) buf.reserve(kChunk);
    buf.append(piece);
  };
  try {
    write(put);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  flush();
  if (failed) return give_up(failed);
  // The data must reach the disk before the caller gives the file its name, or a crash could leave
  // that name on incomplete content.
  if (::fsync(fd) != 0) return give_up(errno);
  // give_up is not used here because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    Error e = sys_error();
    ::unlink(tmp.c_str());
    return e;
  }
  return tmp;
}

}  // namespace

Status replace_file_with(const std::filesystem::path& target, const std::function<void(const PutFn& put)>& write) {
  auto tmp = write_temporary(target, write);
  if (!tmp) return tmp.error();
  if (::rename(tmp->c_str(), target.c_str()) != 0) {
    Error e = err(std::strerror(errno));
    ::unlink(tmp->c_str());
    return e;
  }
  return {};
}

Result<std::filesystem::path> write_new_file_with(const std::function<std::filesystem::path(int n)>& name, int tries,
                                                  const std::function<void(const PutFn& put)>& write) {
  auto tmp = write_temporary(name(1), write);
  if (!tmp) return tmp.error();
  // Stays EEXIST when each name tried is taken, so that becomes the reported error.
  int code = EEXIST;
  for (int n = 1; n <= tries; ++n) {
    std::filesystem::path target = name(n);
    // link checks and claims the name in one step, so two writers cannot both get it. Removing the
    // temporary name afterwards leaves the content under the target alone.
    if (::link(tmp->c_str(), target.c_str()) == 0) {
      ::unlink(tmp->c_str());
      return target;
    }
    // Any other error ends the search, as it is not about the name being taken.
    if (errno != EEXIST) {
      code = errno;
      break;
    }
  }
  ::unlink(tmp->c_str());
  return err(std::strerror(code));
}

Result<std::optional<std::string>> read_whole(const std::filesystem::path& file) {
  auto sys_error = [] { return err(std::strerror(errno)); };
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a success without a value, which callers can tell from an empty file,
    // answered as an empty string.
    if (errno == ENOENT) return std::optional<std::string>();
    return sys_error();
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      Error e = sys_error();
      ::close(fd);
      return e;
    }
    if (r == 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

std::filesystem::path numbered_name(const std::filesystem::path& file, std::string_view suffix, int n) {
  std::filesystem::path p = file;
  p += suffix;
  // For example, "a.json" with suffix ".bad" gives "a.json.bad" for n = 1 and "a.json.bad-3" for n
  // = 3.
  if (n > 1) p += "-" + std::to_string(n);
  return p;
}

Result<std::filesystem::path> copy_to_new_file(const std::filesystem::path& source,
                                               const std::function<std::filesystem::path(int n)>& name, int tries) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(std::strerror(errno));
  int unread = 0;  // errno of a failed read
  auto kept = write_new_file_with(name, tries, [&](const PutFn& put) {
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The callback cannot return a failure, so the code is kept outside it. The part read so far
      // still becomes a finished file, which is removed below.
      if (n < 0) unread = errno;
      if (n <= 0) break;
      put(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  });
  ::close(fd);
  if (kept && unread) {
    ::unlink(kept->c_str());  // a part of the source is no copy of it
    return err(std::strerror(unread));
  }
  return kept;
}

}  // namespace lode::fileio
