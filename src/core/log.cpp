#include "core/log.hpp"

#include "core/fileio.hpp"
#include "core/secrets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>

namespace lode::log {

std::atomic<int> g_min_level{static_cast<int>(Level::Info)};

namespace {

struct State {
  std::mutex install_mu;
  std::atomic<bool> installed{false};
  Options opts;
  std::filesystem::path file_path;

  std::mutex console_mu;
  std::mutex file_mu;
  int fd = -1;
  std::uint64_t size = 0;
  // Calls into the window sink still running, counted under file_mu: uninstall waits
  // for them so the sink's owner may go once it returns.
  int in_sink = 0;
  std::condition_variable sink_done;
};

// This thread's calls into the window sink: a sink that uninstalls waits for the others only.
thread_local int t_in_sink = 0;

State& S() {
  // Leaked on purpose: records may still arrive from detached threads during exit.
  static State* s = new State;
  return *s;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    default: return "TRACE";
  }
}

int open_log(const std::filesystem::path& p, std::uint64_t& size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  size = (::fstat(fd, &st) == 0) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return fd;
}

// Keep one file: delete it and begin a new empty one. Caller holds file_mu.
void rotate(State& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  ::unlink(s.file_path.c_str());
  s.fd = open_log(s.file_path, s.size);
  if (s.fd < 0) std::fprintf(stderr, "log: cannot reopen %s: %s\n", s.file_path.c_str(), std::strerror(errno));
}

}  // namespace

std::string sanitize(std::string_view m) {
  std::string out;
  out.reserve(m.size());
  for (size_t i = 0; i < m.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(m[i]);
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      // Continuation lines stay indented so they can never read as a record of their own.
      out += "\n    ";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

std::string render(Level level, std::string_view target, std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sanitize(target), level_name(level));
  line += sanitize(message);
  return line;
}

Status install(Options opts) {
  State& s = S();
  std::lock_guard lk(s.install_mu);
  if (s.installed) return err("a logger is already installed");
  // Missing parents too (~/.local/state on a fresh account) are made private.
  std::error_code ec = fileio::make_private_dirs(opts.dir);
  if (ec) return err(fmt::format("cannot create the log folder {}: {}", opts.dir.string(), ec.message()));
  ::chmod(opts.dir.c_str(), 0700);
  auto path = opts.dir / "lodestone.log";
  std::uint64_t size = 0;
  int fd = open_log(path, size);
  if (fd < 0) return err(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  {
    std::lock_guard fl(s.file_mu);
    s.file_path = path;
    s.fd = fd;
    s.size = size;
    s.opts = std::move(opts);
    if (s.size >= s.opts.file_limit) rotate(s);
  }
  s.installed = true;
  g_min_level.store(static_cast<int>(Level::Info));
  return {};
}

bool installed() { return S().installed; }

void flush() {
  State& s = S();
  {
    std::lock_guard cl(s.console_mu);
    if (s.opts.console) std::fflush(s.opts.console);
  }
}

void uninstall() {
  State& s = S();
  std::lock_guard lk(s.install_mu);
  if (!s.installed) return;
  s.installed = false;
  flush();
  std::unique_lock fl(s.file_mu);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.opts.window = nullptr;
  // The sink is called outside the lock (it may log); a call already under way ends first.
  s.sink_done.wait(fl, [&] { return s.in_sink == t_in_sink; });
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  State& s = S();
  if (!s.installed) return;  // records before installation are dropped
  // Outside text reaches records in many places: no configured key passes this one.
  std::string line = render(level, target, secrets::mask(message));
  line.push_back('\n');
  {
    std::lock_guard cl(s.console_mu);
    if (s.opts.console) std::fwrite(line.data(), 1, line.size(), s.opts.console);
    if (s.opts.console) std::fflush(s.opts.console);
  }
  std::function<void(const std::string&, int)> window;
  {
    std::lock_guard fl(s.file_mu);
    if (s.size > 0 && s.size + line.size() > s.opts.file_limit) rotate(s);
    if (s.fd >= 0) {
      if (fileio::write_all(s.fd, line.data(), line.size())) {
        s.size += line.size();
      } else {
        std::fprintf(stderr, "log: write to %s failed: %s\n", s.file_path.c_str(), std::strerror(errno));
      }
    }
    window = s.opts.window;
    if (window) ++s.in_sink;
  }
  if (window) {
    struct Done {
      State& s;
      ~Done() {
        --t_in_sink;
        std::lock_guard fl(s.file_mu);
        --s.in_sink;
        s.sink_done.notify_all();
      }
    } done{s};
    ++t_in_sink;
    line.pop_back();
    window(line, static_cast<int>(level));
  }
}

}  // namespace lode::log
