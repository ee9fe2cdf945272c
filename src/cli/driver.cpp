#include "cli/driver.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/commands.hpp"
#include "app/startup.hpp"
#include "platform/folders.hpp"
#include "platform/headless_shell.hpp"

namespace lode::app {

namespace {

struct Out {
  std::mutex mu;
  void line(const std::string& s) {
    std::lock_guard lk(mu);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

std::string answer_line(const Result<Json>& r) {
  if (r.ok()) {
    std::string line = "{\"ok\":";
    cmd::render_to(line, r.value());
    line += '}';
    return line;
  }
  Json j;
  j["err"] = r.message();
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard lk(mu);
    ++count;
  }
  void done() {
    std::lock_guard lk(mu);
    if (--count == 0) cv.notify_all();
  }
  void wait(std::chrono::seconds limit) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, limit, [&] { return count == 0; });
  }
};

// The longest request line read: room for the largest argument a command takes (a 32 MiB
// chart snapshot written as a JSON list of numbers, up to four characters a byte), with some
// to spare.
constexpr std::size_t kMaxLineBytes = 160u << 20;
constexpr const char* kLineTooLong = "request line longer than 160 MiB; it was not read";

int g_wake[2] = {-1, -1};

// What a request's answer or an event is written through. Never destroyed, like the rest of
// the process-wide state: exit leaves workers that miss its bound running, and they may still
// answer into it or emit through the shell after run_headless has returned.
struct Session {
  explicit Session(bool confirm_answer) : shell([this](const std::string& s) { out.line(s); }, confirm_answer) {}
  Out out;
  Pending pending;
  HeadlessShell shell;
};
Session* g_session = nullptr;

void dispatch(std::string_view line, Out& out, Pending& pending, cmd::Ctx ctx) {
  auto read = cmd::read_request(line);
  if (!read) {
    out.line(answer_line(read.error()));
    return;
  }
  cmd::Request req = std::move(read.value());
  const std::string name = req.name;
  pending.add();
  bool handled = cmd::handle(ctx, std::move(req), [&out, &pending](Result<Json> r) {
    out.line(answer_line(r));
    pending.done();
  });
  if (!handled) {
    out.line(answer_line(err(cmd::not_found(name))));
    pending.done();
  }
}

}  // namespace

int run_headless(const DriverOptions& opts) {
  // Signals are taken by one thread and turned into a wake-up of the main loop, so
  // SIGINT, SIGTERM and SIGHUP all run the normal exit path.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe(g_wake) != 0) return 1;
  std::thread([set] {
    int sig = 0;
    sigwait(&set, &sig);
    char c = 1;
    (void)!::write(g_wake[1], &c, 1);
  }).detach();

  early_init();
  if (!opts.release_sha256.empty()) set_release_digest(opts.release_sha256);
  g_session = new Session(opts.confirm_answer);
  Out& out = g_session->out;
  HeadlessShell& shell = g_session->shell;
  set_shell(&shell);

  log::Options lo;
  lo.dir = folders::app_logs();
  lo.console = stderr;  // stdout carries the protocol
  if (auto st = startup_hook(std::move(lo)); !st) {
    std::fprintf(stderr, "%s\n", setup_failure_text(st.message()).c_str());
    return 1;
  }

  cmd::Ctx ctx{&shell};
  Pending& pending = g_session->pending;
  bool signalled = false;
  std::string buf;
  bool skipping = false;  // inside a line past the bound
  bool eof = !opts.read_stdin;
  while (!signalled && !shell.exit_requested()) {
    pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {0, POLLIN, 0}};
    int n = ::poll(fds, eof ? 1 : 2, eof && opts.read_stdin ? 0 : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      signalled = true;
      break;
    }
    if (eof) break;
    if (fds[1].revents) {
      char chunk[65536];
      ssize_t r = ::read(0, chunk, sizeof chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        eof = true;
        if (!buf.empty()) {
          dispatch(buf, out, pending, ctx);
          buf.clear();
        }
        continue;
      }
      // What the buffer held before holds no line feed: only the new bytes are searched,
      // so a long line costs one pass however many reads it takes.
      size_t start = 0, from = buf.size();
      buf.append(chunk, static_cast<size_t>(r));
      for (size_t nl; (nl = buf.find('\n', from)) != std::string::npos; start = from = nl + 1) {
        std::string_view line(buf.data() + start, nl - start);
        if (skipping) {
          skipping = false;  // the end of a line already refused
        } else if (line.size() > kMaxLineBytes) {
          out.line(answer_line(err(kLineTooLong)));
        } else if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
          dispatch(line, out, pending, ctx);
        }
      }
      if (start > 0) buf.erase(0, start);
      // A line past the bound is refused as soon as it gets there, and the rest of it is
      // dropped as it arrives, never kept.
      if (!skipping && buf.size() > kMaxLineBytes) {
        out.line(answer_line(err(kLineTooLong)));
        skipping = true;
      }
      if (skipping) buf.clear();
      // The room a long line took is handed back once it is done with.
      if (buf.capacity() > (1u << 20) && buf.size() < (1u << 16)) buf.shrink_to_fit();
    }
  }
  // End of input: let the answers already asked for arrive before exiting.
  if (!signalled) pending.wait(std::chrono::seconds(300));
  exit_hook();
  finish();
  return shell.exit_code();
}

}  // namespace lode::app
