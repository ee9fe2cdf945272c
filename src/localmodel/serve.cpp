/*
 * Turns a model id and a quantisation into a local server that answers chats. run_bundled_model
 * registers a stop flag and hands the work to the runtime thread, where run_model_blocking settles
 * a quantisation, fetches the file, forks the server and records it, and wait_ready_blocking then
 * polls that server until it is healthy. The chat URL is stored in the config after both have
 * succeeded. The stop flag is read again between the slow steps, so a start can be called off
 * part-way.
 */
#include "localmodel/serve.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "config/config.hpp"
#include "core/log.hpp"
#include "hwfit/hwfit.hpp"
#include "localmodel/install.hpp"
#include "localmodel/localmodel.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"
#include "platform/folders.hpp"

namespace lode::localmodel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "runtime";
constexpr const char* kAgent = "lodestone/0.1";
// A model file runs to tens of gigabytes: hours on a slow line, but not for ever.
constexpr long kModelDownloadSecs = 12 * 3600;
constexpr std::string_view kFallback[] = {"Q6_K", "Q5_K_M", "Q4_K_M", "Q8_0", "Q3_K_M", "Q2_K"};

std::mutex g_waits_mu;
// Never destroyed: a worker still running at exit may use it.
Waits& g_waits = *new Waits();
// Called just before the readiness wait looks at the server: "poll" at each poll, "healthy"
// after a healthy answer. A stop can land at either moment; tests land one there.
std::function<void(std::string_view)>& g_before_look = *new std::function<void(std::string_view)>();

void before_look(std::string_view moment) {
  std::function<void(std::string_view)> f;
  {
    // Copied under the lock and called after its release: a hook that calls set_before_look itself
    // would otherwise deadlock on this non-recursive mutex.
    std::lock_guard lk(g_waits_mu);
    f = g_before_look;
  }
  if (f) f(moment);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// Vets a path from the hub's list before it goes into a URL and a file name. Only a whole
// component of ".." is refused: "a/../b" fails, "a..b/c" passes.
bool safe_hub_path(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  for (char c : p)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(pos, end - pos) == "..") return false;
    pos = end + 1;
  }
  return true;
}

std::string hub_base() { return net::endpoints().get("hub"); }

std::string encode_path(std::string_view p) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = p.find('/', pos);
    out += net::percent_encode(p.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) break;
    out += '/';
    pos = end + 1;
  }
  return out;
}

std::string sys_error() { return std::error_code(errno, std::generic_category()).message(); }

}  // namespace

// The repository name goes unescaped into hub URLs and into the server's arguments, and this
// character set is what allows that. Exactly one slash is needed: "org/name" passes, "name" and
// "a/b/c" do not.
bool valid_model_id(std::string_view model, std::string_view quant) {
  auto slash = model.find('/');
  if (slash == std::string_view::npos || model.find('/', slash + 1) != std::string_view::npos) return false;
  for (auto piece : {model.substr(0, slash), model.substr(slash + 1)}) {
    if (piece.empty() || piece == "." || piece == "..") return false;
    for (char c : piece)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  }
  if (quant.empty()) return false;
  for (char c : quant)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

std::optional<std::vector<HubFile>> list_files(std::string_view repo, std::chrono::seconds timeout) {
  auto req = net::get(hub_base() + fmt::format("/api/models/{}/tree/main", repo)).agent(kAgent);
  req.timeout = timeout;
  auto res = net::perform(req);
  if (!res || !res->success()) return std::nullopt;
  auto j = res->json();
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<HubFile> out;
  for (const auto& e : *j) {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) continue;
    HubFile f{e["path"].get<std::string>(), 0};
    if (!safe_hub_path(f.path)) continue;
    // A missing or negative size stays 0, which fetch_model reads as unknown and which adds
    // nothing to a total in pick_quant.
    if (e.contains("size") && e["size"].is_number_unsigned()) f.size = e["size"].get<std::uint64_t>();
    out.push_back(std::move(f));
  }
  return out;
}

// Returns the first candidate, the requested one leading, whose matching .gguf files have a
// non-zero total, so a model split into parts of 20 and 10 GB counts as 30. Asked for Q5_K_M where
// the list holds just Q4_K_M, it passes over Q6_K and settles on Q4_K_M.
std::optional<std::pair<std::string, std::uint64_t>> pick_quant(const std::vector<HubFile>& all,
                                                                std::string_view quant) {
  std::vector<HubFile> files;
  for (const auto& f : all)
    if (ends_with(lower(f.path), ".gguf")) files.push_back({lower(f.path), f.size});
  if (files.empty()) return std::nullopt;
  std::vector<std::string> cands;
  if (!quant.empty()) cands.emplace_back(quant);
  for (auto q : kFallback)
    if (std::none_of(cands.begin(), cands.end(), [&](const std::string& c) { return lower(c) == lower(q); }))
      cands.emplace_back(q);
  for (const auto& c : cands) {
    std::string lc = lower(c);
    std::uint64_t sum = 0;
    for (const auto& f : files)
      if (f.path.find(lc) != std::string::npos) sum += f.size;
    if (sum > 0) return std::pair{c, sum};
  }
  return std::pair{std::string(), files.size() == 1 ? files.front().size : 0};
}

// Leaves out parts of split models, such as "m-00001-of-00003.gguf", because one file is
// downloaded. The path keeps its own case, as the URL is built from it. Without a match the first
// remaining file is taken.
std::optional<std::pair<std::string, std::uint64_t>> pick_file(const std::vector<HubFile>& all,
                                                               std::string_view quant) {
  std::vector<HubFile> files;
  for (const auto& f : all)
    if (ends_with(lower(f.path), ".gguf") && f.path.find("-of-") == std::string::npos) files.push_back(f);
  if (files.empty()) return std::nullopt;
  if (!quant.empty()) {
    std::string lq = lower(quant);
    for (const auto& f : files)
      if (lower(f.path).find(lq) != std::string::npos) return std::pair{f.path, f.size};
  }
  return std::pair{files.front().path, files.front().size};
}

std::optional<std::pair<std::string, std::uint64_t>> resolve_quant(std::string_view repo, std::string_view quant) {
  auto files = list_files(repo, std::chrono::seconds(8));
  if (!files) return std::nullopt;
  return pick_quant(*files, quant);
}

std::optional<std::pair<std::string, std::uint64_t>> resolve_file(std::string_view repo, std::string_view quant) {
  auto files = list_files(repo, std::chrono::seconds(15));
  if (!files) return std::nullopt;
  return pick_file(*files, quant);
}

// Slashes inside the path are turned as well, so the cache stays one flat folder: "org/name" with
// "q4/m.gguf" gives "org--name--q4--m.gguf".
std::string local_model_name(std::string_view repo, std::string_view path) {
  std::string out;
  auto add = [&](std::string_view s) {
    for (char c : s) {
      if (c == '/')
        out += "--";
      else
        out += c;
    }
  };
  add(repo);
  out += "--";
  add(path);
  return out;
}

// Streams into a .part file that gets the final name after the transfer has ended without error,
// so an interrupted one is not taken for a cached model. A size of 0 means unknown: any cached
// copy is accepted, and the announced length, if there is one, becomes the limit.
Result<fs::path> fetch_model(std::string_view repo, std::string_view path, std::uint64_t size, const StopFlag& stop) {
  auto dir = model_cache_dir();
  if (!dir) return dir.error();
  if (auto st = folders::ensure(*dir); !st) return st.error();
  std::string name = local_model_name(repo, path);
  fs::path local = *dir / name;
  std::error_code ec;
  if (fs::exists(local, ec)) {
    auto len = fs::file_size(local, ec);
    if (!ec && (size == 0 || len == size)) return local;
    log::warn(kLog, "runtime: cached {} is {} bytes, expected {}; refetching", name, ec ? 0 : len, size);
  }
  fs::path part = local;
  part.replace_extension("part");
  std::string url = hub_base() + fmt::format("/{}/resolve/main/{}", repo, encode_path(path));
  // The hub keeps its files on a storage host of its own.
  auto req = net::get(url).agent(kAgent).timeout_secs(kModelDownloadSecs).redirects_to_any_host();
  std::FILE* f = nullptr;
  std::uint64_t limit = size;
  bool started = false;
  std::uint64_t written = 0;
  auto res = net::perform_stream(
      req,
      [&](std::string_view chunk, const net::Progress& p) -> Status {
        if (!started) {
          started = true;
          std::uint64_t total = p.total ? *p.total : size;
          if (limit == 0) limit = total;
          state::set_total(total);
          state::set_done(0);
          int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (fd < 0) return err(sys_error());
          f = ::fdopen(fd, "wb");
          if (!f) {
            ::close(fd);
            return err(sys_error());
          }
        }
        // Counted before the check and the write, so too_long further down also sees the refused
        // chunk: with a limit of 100 and 90 written, a chunk of 20 makes 110.
        written += chunk.size();
        // A body longer than the listed (else announced) size is not the file we asked for.
        if (limit > 0 && written > limit) return err(fmt::format("{} is larger than the {} bytes listed", name, limit));
        if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) return err(sys_error());
        state::add_done(chunk.size());
        return {};
      },
      stop);
  // fclose flushes what is still buffered, so a full disk may show up here first. The result is
  // kept until a stop and the download's own errors have been dealt with.
  bool closed = f ? std::fclose(f) == 0 : true;
  bool too_long = limit > 0 && written > limit;
  bool stopped = stop && stop->load();
  if (too_long || stopped) fs::remove(part, ec);
  // Tested before res, so that a stop is reported as a stop and not as the broken transfer it may
  // cause.
  if (stopped) {
    // A chunk may have set the figures after stop() cleared them.
    state::set_done(0);
    state::set_total(std::nullopt);
    return err(std::string(kStartStopped));
  }
  if (!res) return res.error();
  if (!res->success()) return err(net::status_error(res->status));
  if (!started) {
    // An empty body: still a file.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return err(sys_error());
    ::close(fd);
  }
  if (!closed) return err("the model file could not be written");
  fs::rename(part, local, ec);
  if (ec) return err(ec.message());
  state::set_done(0);
  state::set_total(std::nullopt);
  return local;
}

// All or nothing, with no split between GPU and CPU. A file of 4,000,000,000 bytes is 4.0 GB here
// and needs 5.5 GB of video memory: 6 GB gives 999, 5 GB gives 0. Unknown memory counts as too
// little.
std::uint32_t gpu_layers_for(bool vulkan, bool size_known, std::uint64_t bytes, std::optional<double> vram_gb) {
  if (!vulkan || !size_known) return 0;
  if (!vram_gb) return 0;
  double gb = static_cast<double>(bytes) / 1e9;
  if (*vram_gb >= gb + 1.5) return 999;
  log::info(kLog, "runtime: model is {:.1f}GB and the GPU has {:.1f}GB; keeping layers on the CPU", gb, *vram_gb);
  return 0;
}

std::uint32_t gpu_layers(bool vulkan, bool size_known, std::uint64_t bytes) {
  if (!vulkan || !size_known) return 0;
  return gpu_layers_for(vulkan, size_known, bytes, hwfit::hw_info().vram_gb);
}

// Tries to bind the port itself. The socket is closed again on return, so the answer holds for
// that moment and reserves nothing.
bool port_free(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // On Linux, SO_REUSEADDR lets the bind succeed over connections left in TIME_WAIT by a server
  // just stopped, while a listening socket still makes it fail.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

namespace {

// Forks and executes the server in its own process group, killed when this thread's
// process ends. The failure of exec comes back through a close-on-exec pipe.
Result<pid_t> spawn(const fs::path& exe, const std::vector<std::string>& args, int out_fd) {
  // Built before the fork: in a program with threads the child may call just async-signal-safe
  // functions until exec, which rules out allocating. The pointers lead into prog and copy, so
  // neither may change afterwards.
  std::vector<char*> argv;
  std::string prog = exe.string();
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipefd[2];
  // A successful exec closes the child's write end, so the parent reads end-of-file; a failed one
  // sends its errno as one int.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return err(sys_error());
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return err(sys_error());
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, and then no death signal would come; a
    // changed parent pid shows it.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    ::execv(prog.c_str(), argv.data());
    int e = errno;
    (void)!::write(pipefd[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  int e = 0;
  ssize_t n;
  while ((n = ::read(pipefd[0], &e, sizeof e)) < 0 && errno == EINTR) {}
  ::close(pipefd[0]);
  // A whole int means exec failed and the child is exiting, so waitpid just reaps it. Zero bytes
  // mean that exec closed the pipe, or that the child quit early.
  if (n == sizeof e) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return err(std::error_code(e, std::generic_category()).message());
  }
  return pid;
}

// Takes down a child that was never recorded, and its process group.
void kill_child(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
}

std::string failure_text() {
  auto tail = server_log_tail(12);
  return "the model did not start.\n\n" + (tail && !tail->empty() ? *tail : std::string("the engine logged nothing"));
}

}  // namespace

// Returns the chat URL once the child is recorded, not once it answers, so wait_ready_blocking has
// to follow. The old server is stopped after the engine install, so a failed install returns
// before reaching it, and before the port test, which it would make fail.
Result<std::string> run_model_blocking(std::string_view model, std::string_view quant, const StopFlag& stop) {
  auto stopped = [&] { return stop && stop->load(); };
  const auto stopped_text = [] { return err(std::string(kStartStopped)); };
  // Linux prefers the CPU build.
  auto exe = ensure_variant_blocking(Variant::Cpu, stop);
  if (!exe) return exe.error();
  if (stopped()) return stopped_text();
  bool vulkan = false;
  stop_server();
  // A foreign server on the port would answer our health check as if it were ours.
  if (!port_free(kPort)) return err(fmt::format("port {} is already in use", kPort));

  // Without an answer from the hub the requested quantisation stands and the size is unknown. With
  // one, the label follows what was found: Q5_K_M asked and Q4_K_M settled gives
  // "org/name:Q4_K_M".
  std::string settled(quant);
  bool known = false;
  std::uint64_t size = 0;
  if (auto q = resolve_quant(model, quant)) {
    settled = q->first;
    size = q->second;
    known = true;
  }
  std::string label = settled.empty() ? std::string(model) : fmt::format("{}:{}", model, settled);
  std::uint32_t layers = gpu_layers(vulkan, known, size);

  std::vector<std::string> args;
  auto file = resolve_file(model, settled);
  if (stopped()) return stopped_text();
  if (file) {
    auto local = fetch_model(model, file->first, file->second, stop);
    if (!local) return local.error();
    args = {"-m", local->string()};
  } else {
    log::warn(kLog, "runtime: no single-file quant for {}; falling back to -hf", model);
    args = {"-hf", label};
  }
  // The port is spelled out here and must stay equal to kPort, which the port test and the health
  // URL use.
  for (auto a : {"--host", "127.0.0.1", "--port", "8767", "--n-gpu-layers"}) args.emplace_back(a);
  args.push_back(std::to_string(layers));

  int out_fd = -1;
  auto log_path = server_log_path();
  if (log_path) {
    out_fd = ::open(log_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd < 0) log::warn(kLog, "runtime: no server log ({}); output will be discarded", sys_error());
  } else {
    log::warn(kLog, "runtime: no server log ({}); output will be discarded", log_path.message());
  }
  if (out_fd < 0) out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (stopped()) {
    if (out_fd >= 0) ::close(out_fd);
    return stopped_text();
  }
  // On Linux PR_SET_PDEATHSIG is tied to the thread that forks, not to the whole process, so this
  // must run on a thread that lives as long as the server is wanted.
  auto pid = spawn(*exe, args, out_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (!pid) return pid.error();
  if (!state::record_unless_stopped(Running{label, *pid, vulkan ? "vulkan" : "cpu", layers}, stop)) {
    // Stopped while it was being spawned: it never counts as started.
    kill_child(*pid);
    return stopped_text();
  }
  log::info(kLog, "runtime: serving {} on the {} build with {} GPU layers", label, vulkan ? "vulkan" : "cpu", layers);
  state::set_blobs(repo_blobs_dir(model));
  state::set_total(known ? std::optional<std::uint64_t>(size) : std::nullopt);
  return std::string(kChatUrl);
}

// Each round looks at the process before the health URL, so a crashed server is reported without
// waiting for the deadline. The deadline is tested after an unsuccessful poll: with the defaults,
// a 2 s pause begun just under 180 s and a 5 s request can stretch the wait to about 187 s.
Status wait_ready_blocking(const Waits& w, const StopFlag& stop) {
  auto stopped = [&] { return stop && stop->load(); };
  auto deadline = std::chrono::steady_clock::now() + w.deadline;
  std::string health = fmt::format("http://localhost:{}/health", kPort);
  for (;;) {
    before_look("poll");
    // Read before the flag: the other way round, a stop landing between the two would look like a
    // crash.
    auto pid = state::recorded_pid();
    const bool alive = pid && state::server_alive(*pid);
    // A stop marks this start before it takes the server down, so a server gone under a
    // stop is the stop's doing, not a failure.
    if (stopped()) return err(std::string(kStartStopped));
    if (!pid) return err("no model is running");
    if (!alive) return err(failure_text());
    auto req = net::get(health);
    req.timeout = w.request;
    auto res = net::perform(req, stop);
    if (stopped()) return err(std::string(kStartStopped));
    if (res && res->success()) {
      // A healthy answer counts only while our own child still runs.
      before_look("healthy");
      if (state::server_alive(*pid)) return {};
      if (stopped()) return err(std::string(kStartStopped));
      return err(failure_text());
    }
    if (std::chrono::steady_clock::now() >= deadline) return err(failure_text());
    // Slept in short steps, so a stop is heard at once.
    const auto wake = std::chrono::steady_clock::now() + w.poll;
    // With the default 2 s pause this makes about 40 steps of 50 ms. The last is cut to the time
    // left, and a remainder already negative makes sleep_for return at once.
    while (!stopped() && std::chrono::steady_clock::now() < wake)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(50), wake - std::chrono::steady_clock::now()));
  }
}

rt::awaitable<Result<std::string>> run_bundled_model(std::string model, std::string quant) {
  if (!valid_model_id(model, quant)) co_return err("invalid model id");
  // Shared between the coroutine and the closure on the other thread. Each return in fn fills it
  // first, which the double dereference at the end relies on.
  auto out = std::make_shared<std::optional<Result<std::string>>>();
  Waits w;
  {
    std::lock_guard lk(g_waits_mu);
    w = g_waits;
  }
  // Registered before it waits its turn: a stop calls off a queued start too.
  StopFlag stop = state::begin_start();
  struct Forget {
    StopFlag flag;
    ~Forget() { state::end_start(flag); }
  } forget{stop};
  std::function<void()> fn = [out, model, quant, w, stop] {
    if (stop->load()) {
      out->emplace(err(std::string(kStartStopped)));
      return;
    }
    auto url = run_model_blocking(model, quant, stop);
    if (!url) {
      out->emplace(url.error());
      return;
    }
    if (auto st = wait_ready_blocking(w, stop); !st) {
      out->emplace(st.error());
      return;
    }
    // The chat URL goes to the local server too, so chats under this model's name never
    // reach a stored hosted provider. Not once the start was stopped: nothing serves there.
    if (!state::unless_stopped(stop, [&] { config::set_llm(*url, model); })) {
      out->emplace(err(std::string(kStartStopped)));
      return;
    }
    out->emplace(std::move(*url));
  };
  co_await on_runtime_thread(std::move(fn));
  co_return std::move(**out);
}

namespace testing {
void set_waits(Waits w) {
  std::lock_guard lk(g_waits_mu);
  g_waits = w;
}
// Takes effect even in a wait already running, since before_look fetches the hook anew at each
// call; an empty function switches it off.
void set_before_look(std::function<void(std::string_view)> f) {
  std::lock_guard lk(g_waits_mu);
  g_before_look = std::move(f);
}
}  // namespace testing

}  // namespace lode::localmodel
