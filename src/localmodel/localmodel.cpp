/*
 * Holds the process-wide record of the one llama-server child, the starts in progress and the
 * download figures, and answers where builds, models and the log lie on disk. A start registers a
 * flag, reports its progress through the state functions and records its server unless the flag
 * was set; stop sets the flags and then kills what is recorded. Status queries go through
 * live_server, which reaps a child that has ended and clears the slot before answering. Each group
 * of state has its own mutex, and the byte counter is atomic.
 */
#include "localmodel/localmodel.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/folders.hpp"

namespace lode::localmodel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "runtime";

// May be taken while g_starts_mu is held, as record_unless_stopped does; code holding this one
// must therefore never take g_starts_mu, or the two could deadlock.
std::mutex g_server_mu;
// Never destroyed: a worker still running at exit may use it.
std::optional<Running>& g_server = *new std::optional<Running>();

std::mutex g_total_mu;
// Nothing means the size is unknown, and download_pct then gives no figure whatever the counter
// says.
std::optional<std::uint64_t> g_dl_total;
// Bytes counted by the download itself. Zero sends download_pct to the partial files in g_dl_blobs
// instead.
std::atomic<std::uint64_t> g_dl_done{0};
std::mutex g_blobs_mu;
std::optional<fs::path>& g_dl_blobs = *new std::optional<fs::path>();

// Starts in progress. stop() marks them under this lock; a start records its server under it.
std::mutex g_starts_mu;
std::vector<StopFlag> g_starts;

struct Asset {
  std::string_view name;
  Variant variant;
};

// This platform's release assets.
#if defined(__x86_64__)
constexpr Asset kAssets[] = {
    {"llama-b9487-bin-ubuntu-x64.tar.gz", Variant::Cpu},
    {"llama-b9487-bin-ubuntu-vulkan-x64.tar.gz", Variant::Vulkan},
};
#elif defined(__aarch64__)
constexpr Asset kAssets[] = {
    {"llama-b9487-bin-ubuntu-arm64.tar.gz", Variant::Cpu},
};
#else
constexpr Asset kAssets[] = {{"", Variant::Cpu}};
#endif

// The pinned digest of every asset of the release, matched exactly by name. The published
// digests are not carried by this build: an empty entry makes an install fail closed.
struct Pin {
  std::string_view asset;
  std::string_view sha256;
};
constexpr Pin kPinned[] = {
    {"llama-b9487-bin-macos-x64.tar.gz", ""},    {"llama-b9487-bin-macos-arm64.tar.gz", ""},
    {"llama-b9487-bin-ubuntu-x64.tar.gz", ""},   {"llama-b9487-bin-ubuntu-vulkan-x64.tar.gz", ""},
    {"llama-b9487-bin-ubuntu-arm64.tar.gz", ""}, {"llama-b9487-bin-win-cpu-x64.zip", ""},
    {"llama-b9487-bin-win-vulkan-x64.zip", ""},  {"llama-b9487-bin-win-cpu-arm64.zip", ""},
};

// The child has ended (reaped here) or does not exist.
bool exited(pid_t pid) {
  // waitpid gives 0 and negative pids another meaning, waiting for a whole group or any child, and
  // would reap children that are not the server.
  if (pid <= 0) return true;
  int st = 0;
  pid_t r = ::waitpid(pid, &st, WNOHANG);
  if (r == 0) return false;
  // ECHILD means there is no such child to wait for, for instance because it was reaped before, so
  // it counts as gone. After any other error the child is taken to be still running.
  if (r < 0 && errno != ECHILD) return false;
  return true;
}

// The recorded server, or nothing; a record whose child has exited is dropped first.
std::optional<Running> live_server() {
  std::optional<Running> gone;
  std::optional<Running> out;
  {
    std::lock_guard lk(g_server_mu);
    if (g_server && exited(g_server->pid)) {
      // Moved out so that the warning below is logged after the lock is released. The reset is
      // needed as well, since an optional that was moved from still holds a value.
      gone = std::move(g_server);
      g_server.reset();
    }
    out = g_server;
  }
  if (gone) log::warn(kLog, "runtime: the server for {} has exited", gone->label);
  return out;
}

}  // namespace

std::string_view variant_name(Variant v) { return v == Variant::Cpu ? "Cpu" : "Vulkan"; }
std::string_view variant_folder(Variant v) { return v == Variant::Cpu ? "cpu" : "vulkan"; }

// Built beside the folder app_data names, not inside it: the parent is taken and "lodestone"
// appended.
Result<fs::path> base_dir() {
  fs::path data = folders::app_data().parent_path();
  if (data.empty()) return err("no app-data dir");
  return data / "lodestone";
}

Result<fs::path> runtime_dir(Variant v) {
  auto base = base_dir();
  if (!base) return base.error();
  return *base / "runtime" / std::string(kReleaseTag) / std::string(variant_folder(v));
}

Result<fs::path> model_cache_dir() {
  auto base = base_dir();
  if (!base) return base.error();
  return *base / "models";
}

Result<fs::path> server_log_path() {
  auto base = base_dir();
  if (!base) return base.error();
  if (auto st = folders::ensure(*base); !st) return st.error();
  return *base / "llama-server.log";
}

std::optional<std::string> expected_sha256(std::string_view asset) {
  for (const auto& p : kPinned)
    if (p.asset == asset && !p.sha256.empty()) return std::string(p.sha256);
  return std::nullopt;
}

std::optional<std::string> asset_for(Variant v) {
  for (const auto& a : kAssets)
    if (a.variant == v && !a.name.empty()) return std::string(a.name);
  return std::nullopt;
}

std::optional<fs::path> find_exe(const fs::path& root, std::string_view name) {
  std::error_code ec;
  (void)fs::symlink_status(root, ec);
  if (ec) return std::nullopt;
  // An explicit stack instead of recursion. All entries of a folder are looked at before any of
  // its subfolders, so a match higher up on the same branch wins.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    // A folder that cannot be opened is passed over and the search goes on with the rest.
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      // Does not follow links: a linked folder is not entered, so the walk cannot go in circles,
      // and a link bearing the wanted name is no match.
      auto st = it->symlink_status(ec);
      if (ec) continue;
      if (fs::is_directory(st)) {
        stack.push_back(it->path());
      } else if (fs::is_regular_file(st) && it->path().filename().string() == name) {
        return it->path();
      }
    }
  }
  return std::nullopt;
}

// Both are required, the marker as a regular file and the executable somewhere below the folder.
// Any failure on the way reads as not installed, which makes ensure_variant_blocking install
// again.
std::optional<fs::path> installed_variant(Variant v) {
  auto dir = runtime_dir(v);
  if (!dir) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(*dir / std::string(kInstalledMarker), ec))) return std::nullopt;
  auto exe = find_exe(*dir, "llama-server");
  if (!exe) return std::nullopt;
  (void)fs::status(*exe, ec);
  if (ec) return std::nullopt;
  return exe;
}

void sweep_legacy_install() {
  auto dir = runtime_dir(Variant::Cpu);
  if (!dir) return;
  fs::path root = dir->parent_path();
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // A code of its own, so that a file that cannot be removed does not end the walk through the
    // loop's ec.
    std::error_code e2;
    if (fs::is_regular_file(it->symlink_status(e2))) fs::remove(it->path(), e2);
  }
}

// Flags come first, the kill second. A start that recorded its server before the flags were set
// loses it to stop_server; a later one finds its flag set and records nothing. In the opposite
// order a server recorded between the two steps would survive.
void stop() {
  {
    std::lock_guard lk(g_starts_mu);
    for (const auto& f : g_starts) f->store(true);
  }
  stop_server();
}

void stop_server() {
  std::optional<Running> r;
  {
    std::lock_guard lk(g_server_mu);
    // Taken out of the slot under the lock, then killed and awaited without it, so status queries
    // need not wait for the process to end and already see no server.
    r = std::move(g_server);
    g_server.reset();
  }
  // The test matters for kill's special pids: 0 would signal this process's own group, and the
  // default -1 every process it may signal.
  if (r && r->pid > 0) {
    // The server runs in its own process group: take down anything it started too.
    ::kill(-r->pid, SIGKILL);
    ::kill(r->pid, SIGKILL);
    int st = 0;
    // Reaps the child so that no zombie remains. An interrupted wait is repeated; any other error,
    // such as the child having been reaped already, ends the loop.
    while (::waitpid(r->pid, &st, 0) < 0 && errno == EINTR) {}
  }
  {
    std::lock_guard lk(g_total_mu);
    g_dl_total.reset();
  }
  std::lock_guard lk(g_blobs_mu);
  g_dl_blobs.reset();
}

std::optional<std::string> server_log_tail(std::size_t n) {
  auto path = server_log_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // A final newline adds no empty line: "a\nb\n" gives a and b. A carriage return is dropped only
  // where a newline followed it, so an unfinished last line stays as it is.
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (n == 0 || lines.empty()) return std::nullopt;
  std::size_t from = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::pair<std::string, bool>> active_backend() {
  auto r = live_server();
  if (!r) return std::nullopt;
  return std::pair{r->build, r->gpu_layers > 0};
}

std::optional<std::string> running_model() {
  auto r = live_server();
  if (!r) return std::nullopt;
  return r->label;
}

// Prefers the counted bytes and falls back to the size of partial files in the blobs folder. With
// a total of 300 and 100 done it gives 33.333332. No progress yet answers nothing rather than 0,
// and more bytes than the total are capped at 100.
std::optional<float> download_pct() {
  std::optional<std::uint64_t> total;
  {
    std::lock_guard lk(g_total_mu);
    total = g_dl_total;
  }
  if (!total || *total == 0) return std::nullopt;
  auto pct = [&](std::uint64_t part) {
    double p = static_cast<double>(part) / static_cast<double>(*total) * 100.0;
    return static_cast<float>(p > 100.0 ? 100.0 : p);
  };
  std::uint64_t done = g_dl_done.load();
  if (done > 0) return pct(done);
  std::optional<fs::path> blobs;
  {
    std::lock_guard lk(g_blobs_mu);
    blobs = g_dl_blobs;
  }
  if (!blobs) return std::nullopt;
  std::uint64_t sum = 0;
  std::error_code ec;
  fs::directory_iterator it(*blobs, ec), end;
  if (!ec) {
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      auto ends = [&](std::string_view suf) {
        return name.size() >= suf.size() && name.compare(name.size() - suf.size(), suf.size(), suf) == 0;
      };
      // Only files still being downloaded count; finished blobs lie in the same folder and may
      // belong to earlier downloads.
      if (!ends(".downloadInProgress") && !ends(".incomplete")) continue;
      std::error_code e2;
      // The file may be renamed or vanish between listing and measuring; it then adds nothing and
      // the sum goes on.
      auto len = it->file_size(e2);
      if (!e2) sum += len;
    }
  }
  if (sum == 0) return std::nullopt;
  return pct(sum);
}

nlohmann::ordered_json runtime_status() {
  auto backend = active_backend();
  // Looks at the Cpu variant alone: an installed Vulkan build by itself leaves this false.
  bool installed = installed_variant(Variant::Cpu).has_value();
  auto model = running_model();
  auto pct = download_pct();
  nlohmann::ordered_json j;
  j["installed"] = installed;
  j["running_model"] = model ? nlohmann::ordered_json(*model) : nlohmann::ordered_json(nullptr);
  // The float's own shortest form (25.0, 33.333332), not its widened double digits.
  j["download_pct"] =
      pct ? nlohmann::ordered_json(std::stod(fmt::format("{}", *pct))) : nlohmann::ordered_json(nullptr);
  j["backend"] = backend ? nlohmann::ordered_json(backend->first) : nlohmann::ordered_json(nullptr);
  j["gpu"] = backend ? backend->second : false;
  return j;
}

// Only composes the path, without checking that it exists. "org/model" ends in
// "models--org--model/blobs", each slash becoming two dashes. An empty HF_HOME counts as unset.
std::optional<fs::path> repo_blobs_dir(std::string_view repo) {
  fs::path hub;
  const char* hf = std::getenv("HF_HOME");
  if (hf && *hf) {
    hub = fs::path(hf) / "hub";
  } else {
    fs::path home = folders::home();
    if (home.empty()) return std::nullopt;
    hub = home / ".cache" / "huggingface" / "hub";
  }
  std::string name = "models--";
  for (char c : repo) {
    if (c == '/')
      name += "--";
    else
      name += c;
  }
  return hub / name / "blobs";
}

namespace state {

// Overwrites the slot without ending a server recorded earlier, so call stop_server before
// starting another.
void record(Running r) {
  std::lock_guard lk(g_server_mu);
  g_server = std::move(r);
}
void set_total(std::optional<std::uint64_t> total) {
  std::lock_guard lk(g_total_mu);
  g_dl_total = total;
}
void set_done(std::uint64_t done) { g_dl_done.store(done); }
void add_done(std::uint64_t n) { g_dl_done.fetch_add(n); }
void set_blobs(std::optional<fs::path> blobs) {
  std::lock_guard lk(g_blobs_mu);
  g_dl_blobs = std::move(blobs);
}
bool server_alive(pid_t pid) {
  // Through live_server, so a child found dead here is also dropped (and never killed later
  // by a pid the system may have handed on).
  auto r = live_server();
  return r && r->pid == pid;
}
// Reads the slot as it stands, without the check for an exited child that server_alive makes.
std::optional<pid_t> recorded_pid() {
  std::lock_guard lk(g_server_mu);
  if (!g_server) return std::nullopt;
  return g_server->pid;
}

// The list and the caller share one flag, so stop() reaches the start through the list. Pair each
// call with end_start, or the flag stays listed.
StopFlag begin_start() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(g_starts_mu);
  g_starts.push_back(flag);
  return flag;
}
void end_start(const StopFlag& flag) {
  std::lock_guard lk(g_starts_mu);
  // Shared pointers compare by address, so only this start's flag goes, and others with the same
  // value stay.
  std::erase(g_starts, flag);
}
bool record_unless_stopped(Running r, const StopFlag& flag) {
  std::lock_guard lk(g_starts_mu);
  if (flag->load()) return false;
  // Takes g_server_mu inside g_starts_mu. On the false path above nothing was recorded, so
  // stop_server cannot reach that process and ending it is left to the caller.
  record(std::move(r));
  return true;
}
bool unless_stopped(const StopFlag& flag, const std::function<void()>& fn) {
  std::lock_guard lk(g_starts_mu);
  if (flag->load()) return false;
  // Runs with g_starts_mu held, and that mutex is not recursive: fn must not call stop,
  // begin_start, end_start or record_unless_stopped. A stop() from another thread waits until fn
  // returns, so keep it short.
  fn();
  return true;
}

}  // namespace state

namespace testing {

void record(Running r) {
  std::lock_guard lk(g_server_mu);
  g_server = std::move(r);
}

// The three figures are set one after another under separate locks, so a download_pct running at
// the same time may see some old and some new.
void set_progress(std::optional<std::uint64_t> total, std::uint64_t done, std::optional<fs::path> blobs) {
  {
    std::lock_guard lk(g_total_mu);
    g_dl_total = total;
  }
  g_dl_done.store(done);
  std::lock_guard lk(g_blobs_mu);
  g_dl_blobs = std::move(blobs);
}

}  // namespace testing

}  // namespace lode::localmodel
