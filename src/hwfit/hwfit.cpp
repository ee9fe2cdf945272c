/*
 * Judges how well a language model of a given size would run on this machine. Total memory and a
 * GPU found by running outside tools become a memory budget, and need_gb turns a parameter count,
 * a quantisation and a context length into the memory to hold against it. model_fit does this for
 * a single model id and returns JSON, while score places, rates and grades one candidate and
 * sort_recs ranks the results. The GPU search runs once and is cached for the whole process under
 * its own mutex; the tool runner and the memory reader can be replaced through the testing
 * setters.
 */
#include "hwfit/hwfit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "core/text.hpp"

extern char** environ;

namespace lode::hwfit {

namespace {

constexpr std::size_t kErrorChars = 140;

// Guards g_runner and g_memory only. It may be taken while g_gpu_mu is held, because detect_gpu
// probes under that lock, so the reverse order must not be introduced.
std::mutex g_mu;
// Never destroyed: a worker still running at exit may use it.
ProbeRunner& g_runner = *new ProbeRunner();
// Empty means that total_memory asks the operating system.
std::function<std::uint64_t()>& g_memory = *new std::function<std::uint64_t()>();

// Separate from g_mu because it stays locked for the whole first probe, and probe locks g_mu
// inside it; a single non-recursive mutex would deadlock.
std::mutex g_gpu_mu;
// Needed beside the optional: a finished search that found nothing also leaves g_gpu empty, and
// without the flag a machine with no GPU would start the tools again on every call.
bool g_gpu_done = false;
std::optional<Gpu>& g_gpu = *new std::optional<Gpu>();

ProbeOut probe(const std::string& program, const std::vector<std::string>& args) {
  ProbeRunner fn;
  {
    // The runner is copied under the lock and called after it is released, so a slow program does
    // not block the setters or other probes.
    std::lock_guard lk(g_mu);
    fn = g_runner;
  }
  return fn ? fn(program, args) : run_program(program, args);
}

std::uint64_t total_memory() {
  {
    std::lock_guard lk(g_mu);
    // The replacement runs with g_mu held, so it must not call probe or either setter that locks
    // g_mu.
    if (g_memory) return g_memory();
  }
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, which the unsigned casts would turn into a huge size. The 0
  // returned instead leads to a RAM budget of 0.
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// Decimal gigabytes: 17,179,869,184 bytes give about 17.18, not 16.
double ram_gb_raw() { return static_cast<double>(total_memory()) / 1e9; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower is undefined for a negative char, which bytes above 127 can
  // be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// An unknown name yields the last row of QUANTS, so the table must not be empty. The reference
// points into that table and needs no owner.
const Quant& quant_named(std::string_view name) {
  for (const auto& q : QUANTS)
    if (q.name == name) return q;
  return QUANTS.back();
}

// Text cut to its first `n` code points.
std::string first_chars(std::string_view s, std::size_t n) {
  // Decoding one code point at a time keeps the cut from landing inside a multibyte character.
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    char32_t cp = 0;
    i += text::decode(s, i, cp);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// An absent value becomes an explicit null, so the key is present in the JSON either way.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// The order matters: fits_list reports the rows as they stand here, and quant_named falls back to
// the last one.
const std::vector<Quant> QUANTS = {
    {"F16", "full precision", 2.0, 2.0, 0.6, 0},          {"Q8_0", "near-lossless", 1.05, 1.0, 0.8, 0},
    {"Q6_K", "very high", 0.8, 0.75, 0.95, -1},           {"Q5_K_M", "high", 0.68, 0.625, 1.0, -2},
    {"Q4_K_M", "balanced", 0.58, 0.5, 1.15, -5},          {"Q3_K_M", "small (degraded)", 0.48, 0.375, 1.25, -8},
    {"Q2_K", "tiny (heavy loss)", 0.37, 0.25, 1.35, -12},
};

// Memory bandwidth of each product in GB/s, from the makers' published figures.
const std::vector<BandwidthRow> GPU_BANDWIDTH = {
    {"5090", 1792},    {"5080", 960},       {"5070 ti", 896},    {"5070", 672},       {"5060 ti", 448},
    {"5060", 448},     {"4090", 1008},      {"4080 super", 736}, {"4080", 717},       {"4070 ti super", 672},
    {"4070 ti", 504},  {"4070 super", 504}, {"4070", 504},       {"4060 ti", 288},    {"4060", 272},
    {"3090 ti", 1008}, {"3090", 936},       {"3080 ti", 912},    {"3080", 760},       {"3070 ti", 608},
    {"3070", 448},     {"3060 ti", 448},    {"3060", 360},       {"2080 ti", 616},    {"2080 super", 496},
    {"2080", 448},     {"2070 super", 448}, {"2070", 448},       {"2060 super", 448}, {"2060", 336},
    {"1080 ti", 484},  {"1080", 320},       {"1070 ti", 256},    {"1070", 256},       {"1060", 192},
    {"1660 ti", 288},  {"1660 super", 336}, {"1660", 192},       {"1650 super", 192}, {"1650", 128},
    {"h200", 4800},    {"h100 sxm", 3350},  {"h100", 2000},      {"a100 sxm", 2039},  {"a100", 1555},
    {"l40s", 864},     {"l40", 864},        {"l4", 300},         {"a10g", 600},       {"a10", 600},
    {"t4", 320},       {"v100 sxm", 900},   {"v100", 900},       {"a6000", 768},      {"a5000", 768},
    {"a4000", 448},    {"7900 xtx", 960},   {"7900 xt", 800},    {"7800 xt", 624},    {"7700 xt", 432},
    {"7600", 288},     {"6950 xt", 576},    {"6900 xt", 512},    {"6800 xt", 512},    {"6800", 512},
    {"6700 xt", 384},  {"6600 xt", 256},    {"6600", 224},       {"9070 xt", 640},    {"9070", 640},
    {"m1 ultra", 800}, {"m1 max", 400},     {"m1 pro", 200},     {"m1", 68},          {"m2 ultra", 800},
    {"m2 max", 400},   {"m2 pro", 200},     {"m2", 100},         {"m3 ultra", 800},   {"m3 max", 400},
    {"m3 pro", 150},   {"m3", 100},         {"m4 max", 410},     {"m4 pro", 273},     {"m4", 120},
};

double round1(double x) { return std::round(x * 10.0) / 10.0; }

Json to_json(const HwInfo& h) {
  return Json{{"ram_gb", h.ram_gb},
              {"usable_gb", h.usable_gb},
              {"gpu_name", opt_json(h.gpu_name)},
              {"vram_gb", opt_json(h.vram_gb)},
              {"backend", h.backend},
              {"unified_memory", h.unified_memory},
              {"gpu_error", opt_json(h.gpu_error)}};
}

Json to_json(const RecFit& r) {
  return Json{{"id", r.id},
              {"label", r.label},
              {"tag", r.tag},
              {"params_b", r.params_b},
              {"quant", r.quant},
              {"est_gb", r.est_gb},
              {"fits", r.fits},
              {"fit_level", r.fit_level},
              {"speed_tps", r.speed_tps},
              {"context", r.context},
              {"score", r.score},
              {"use_case", r.use_case}};
}

// Runs a program without a shell and collects both output streams within one time limit. A failed
// start, a timeout or a failed wait leaves started unset; a program that ran but exited with an
// error has started set and success unset, with its output kept.
ProbeOut run_program(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit) {
  ProbeOut res;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps other programs spawned at the same time from inheriting these ends, which
  // would hold the pipes open and delay end of file. The copies made by dup2 below do not carry
  // the flag, so the child keeps its stdout and stderr.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return res;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With no terminal or parent input attached, the program cannot sit waiting for someone to type.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<char*> argv;
  // The argument list borrows these buffers, so program and args must stay unchanged until the
  // spawn returns.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  // The parent's write ends are closed right after this. If they stayed open, the reads below
  // would never see end of file and each run would last until the limit.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return res;
  }
  // One deadline covers both reading and the wait for exit, so the two phases together share the
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Both pipes are watched together. Reading one to its end first could stall the child once the
  // other pipe filled up.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  int open_fds = 2;
  bool timed_out = false;
  char buf[4096];
  while (open_fds > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // Time left is worked out afresh on each round, so interruptions do not extend the limit. poll
    // skips entries whose descriptor is negative, which is how a finished stream drops out.
    const int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read: remaining bytes come first, then a read of 0 marks the end
      // of the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Bytes are taken from the pipe even once the sink is full and are then dropped, so a
      // talkative program is not blocked on its own output.
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        // A probe answers in a few lines; anything past 1 MiB is not read.
        if (sinks[i]->size() < (1u << 20)) sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Closes whatever a timeout or a poll error left open; finished streams already hold -1.
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  if (!timed_out) {
    // Output closed; the program still gets what is left of its time to exit.
    for (;;) {
      // The non-blocking wait, repeated every 5 ms, lets the deadline still apply to a program
      // that closed its output but keeps running.
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) return res;
      if (std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        break;
      }
      ::usleep(5000);
    }
  }
  if (timed_out) {
    ::kill(pid, SIGKILL);
    // The killed child must still be reaped, or it would remain as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Partial output is discarded, so a caller sees the same result as for a program that could
    // not start.
    return ProbeOut{};
  }
  res.started = true;
  // Death by a signal counts as failure, as does any nonzero exit code.
  res.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return res;
}

// Returns trimmed stdout only from a successful run; blank output counts as no answer, and stderr
// is dropped here.
std::optional<std::string> run(const std::string& program, const std::string& a1, const std::string& a2) {
  ProbeOut p = probe(program, {a1, a2});
  if (!p.started || !p.success) return std::nullopt;
  std::string t = text::trim(text::lossy(p.out));
  if (t.empty()) return std::nullopt;
  return t;
}

// Reads one "MiB, name" line per card, adds up the memory and keeps the first usable name. Two
// lines of "24576, X" give 48 under the name X. Lines that do not parse are skipped, and a total
// of 0 means no GPU.
std::optional<Gpu> nvidia_gpu(std::string_view out) {
  double total = 0;
  std::string name;
  std::size_t start = 0;
  // The comparison includes the end position, so text without a final newline still has its last
  // line read; the break below ends the loop.
  while (start <= out.size()) {
    std::size_t end = out.find('\n', start);
    std::string_view line = out.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> fields;
    std::size_t f = 0;
    for (;;) {
      std::size_t comma = line.find(',', f);
      fields.push_back(
          text::trim(line.substr(f, comma == std::string_view::npos ? std::string_view::npos : comma - f)));
      if (comma == std::string_view::npos) break;
      f = comma + 1;
    }
    if (fields.size() >= 2) {
      try {
        std::size_t used = 0;
        const double mib = std::stod(fields[0], &used);
        // The whole field must be a number, so "24576 MiB" is rejected. stod also accepts "inf"
        // and "nan", which the finite check keeps out of the sum.
        if (used == fields[0].size() && std::isfinite(mib)) {
          total += mib / 1024.0;
          if (name.empty()) name = fields[1];
        }
      } catch (const std::exception&) {}
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (total > 0) return Gpu{name, "cuda", total, false};
  return std::nullopt;
}

// Takes the machine's memory in bytes and grants the GPU a share that grows with size: 16 GiB
// gives 10.7, 32 gives 24 and 128 gives 102.4. A missing or malformed size means no GPU, while a
// missing brand only falls back to a general name.
std::optional<Gpu> apple_gpu(std::optional<std::string> memsize, std::optional<std::string> brand) {
  if (!memsize) return std::nullopt;
  double bytes = 0;
  try {
    std::size_t used = 0;
    const std::string t = text::trim(*memsize);
    bytes = static_cast<double>(std::stoull(t, &used));
    if (used != t.size()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const double gb = bytes / static_cast<double>(1ull << 30);
  if (gb <= 0) return std::nullopt;
  const double share = gb <= 16 ? 0.67 : (gb <= 64 ? 0.75 : 0.8);
  return Gpu{brand.value_or("Apple Silicon"), "metal", round1(gb * share), true};
}

// Looks for known failure phrases in both streams, compared in lower case, and gives nothing when
// none occurs. Otherwise the message is the first line of stdout followed by stderr, lower-cased,
// trimmed and cut to kErrorChars code points.
std::optional<std::string> driver_error(std::string_view out, std::string_view err) {
  const std::string all = text::lower(text::lossy(out) + text::lossy(err));
  static constexpr std::string_view kSigns[] = {"nvml", "driver/library version mismatch", "couldn't communicate",
                                                "failed to initialize", "no devices were found"};
  if (std::none_of(std::begin(kSigns), std::end(kSigns), [&](std::string_view s) { return has(all, s); }))
    return std::nullopt;
  std::string_view first(all);
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::string line = first_chars(text::trim(first), kErrorChars);
  // Reached when the combined output opens with a blank line although a phrase was found further
  // on.
  if (line.empty()) return std::string("NVIDIA driver error");
  return line;
}

// The NVIDIA tool is asked first; only Apple builds go on to sysctl. Any failed step falls through
// to the next source, and an empty result means the CPU is used.
std::optional<Gpu> detect_gpu_uncached() {
  if (auto t = run("nvidia-smi", "--query-gpu=memory.total,name", "--format=csv,noheader,nounits"))
    if (auto g = nvidia_gpu(*t)) return g;
#ifdef __APPLE__
  if (auto mem = run("sysctl", "-n", "hw.memsize")) {
    if (auto g = apple_gpu(mem, run("sysctl", "-n", "machdep.cpu.brand_string"))) return g;
  }
#endif
  return std::nullopt;
}

const std::optional<Gpu>& detect_gpu() {
  // Callers arriving during the first probe wait for it.
  std::lock_guard lk(g_gpu_mu);
  if (!g_gpu_done) {
    g_gpu = detect_gpu_uncached();
    g_gpu_done = true;
  }
  return g_gpu;
}

HwInfo hw_info() {
  HwInfo h;
  const double ram = ram_gb_raw();
  h.ram_gb = round1(ram);
  const std::optional<Gpu> gpu = detect_gpu();
  if (gpu) {
    h.backend = gpu->backend;
    h.gpu_name = gpu->name;
    h.vram_gb = round1(gpu->vram_gb);
    h.usable_gb = round1(gpu->unified ? gpu->vram_gb : 0.9 * gpu->vram_gb);
    h.unified_memory = gpu->unified;
    return h;
  }
  h.backend = "cpu";
  h.usable_gb = round1(0.7 * ram);
  // Asked again on every call: a driver repaired meanwhile clears the message.
  ProbeOut p = probe("nvidia-smi", {});
  if (p.started) h.gpu_error = driver_error(p.out, p.err);
  return h;
}

// Finds the first number directly followed by "b" as a word ending. In "llama-3.1-8b-instruct" the
// 3.1 is passed over and 8 is returned; "mixtral-8x7b" gives 7, and "4bit" does not count.
std::optional<double> params_from_id(std::string_view id) {
  const std::string s = text::lower(id);
  std::size_t i = 0;
  while (i < s.size()) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
    // Digits that run to the end of the id have no "b" after them, and nothing is left to search.
    if (j >= s.size()) return std::nullopt;
    const std::string run_text = s.substr(i, j - i);
    const std::size_t next = j;
    // Moving on before the checks means each continue below resumes after this number and cannot
    // loop on it.
    i = j;
    if (s[next] != 'b') continue;
    if (next + 1 < s.size()) {
      const char after = s[next + 1];
      if (after != ' ' && after != '-' && after != '.' && after != '_') continue;
    }
    double v = 0;
    try {
      std::size_t used = 0;
      v = std::stod(run_text, &used);
      // stod stops early on text such as "1.2.3", which is then skipped rather than read as 1.2.
      if (used != run_text.size()) continue;
    } catch (const std::exception&) {
      continue;
    }
    if (!(v >= 0.1 && v <= 2000)) continue;
    return v;
  }
  return std::nullopt;
}

// Memory grows with parameters p in billions, and again with p times the context c, plus a fixed
// 0.5. A size factor of 0.58 with p 7 and c 4096 gives 4.06 + 0.23 + 0.5 = 4.79.
double need_gb(const Quant& q, double p, double c) { return q.size_factor * p + c * p * 0.000008 + 0.5; }

// Assumes a context of 4096 for each row. The fit is decided on the unrounded estimate: 4.84 is
// shown as 4.8 yet does not fit into 4.8.
std::vector<QuantFit> fits_list(double p, double usable) {
  std::vector<QuantFit> out;
  for (const auto& q : QUANTS) {
    const double est = need_gb(q, p, 4096);
    out.push_back({std::string(q.name), std::string(q.label), round1(est), usable >= est, false});
  }
  return out;
}

// An id without a recognisable size still returns the hardware figures, with params_b null and an
// empty quants list.
Json model_fit(std::string_view model) {
  const HwInfo h = hw_info();
  const auto p = params_from_id(model);
  Json quants = Json::array();
  if (p) {
    auto list = fits_list(*p, h.usable_gb);
    std::string pick = "Q4_K_M";
    // The first of these three that fits is recommended, best quality first; the larger formats
    // are listed but not picked. If none fits, Q4_K_M keeps the recommendation even though its
    // fits is false.
    for (std::string_view pref : {"Q6_K", "Q5_K_M", "Q4_K_M"}) {
      auto it = std::find_if(list.begin(), list.end(), [&](const QuantFit& f) { return f.quant == pref; });
      if (it != list.end() && it->fits) {
        pick = std::string(pref);
        break;
      }
    }
    for (auto& f : list) {
      f.recommended = f.quant == pick;
      quants.push_back(Json{{"quant", f.quant},
                            {"label", f.label},
                            {"est_gb", f.est_gb},
                            {"fits", f.fits},
                            {"recommended", f.recommended}});
    }
  }
  return Json{{"params_b", p ? Json(*p) : Json(nullptr)},
              {"ram_gb", h.ram_gb},
              {"usable_gb", h.usable_gb},
              {"gpu_name", opt_json(h.gpu_name)},
              {"vram_gb", opt_json(h.vram_gb)},
              {"backend", h.backend},
              {"quants", std::move(quants)}};
}

// Picks a use case, then the best quantisation and context that fit a memory budget, then
// estimates speed and blends four part scores into one from 0 to 100. An empty quants list means
// no restriction; otherwise names are matched without regard to case.
RecFit score(const std::string& id, const std::string& label, const std::string& tag,
             const std::vector<std::string>& quants, double p) {
  RecFit r{id, label, tag, p};
  const std::string t = text::lower(id) + " " + text::lower(label);
  // The first match wins, so "codellama-7b-instruct" is coding, not chat.
  if (has(t, "code"))
    r.use_case = "coding";
  else if (has(t, "-r1") || has(t, "reason") || has(t, "qwq") || has(t, "thinking"))
    r.use_case = "reasoning";
  else if (has(t, "instruct") || has(t, "chat") || has(t, "-it"))
    r.use_case = "chat";
  else
    r.use_case = "general";
  const double base_ctx = (r.use_case == "coding" || r.use_case == "reasoning") ? 8192 : 4096;

  const std::optional<Gpu>& gpu = detect_gpu();
  // Budgets use unrounded sizes, unlike the figures from hw_info. A GPU budget of 0 stands for no
  // GPU in the placement below.
  const double gpu_budget = gpu ? (gpu->unified ? gpu->vram_gb : 0.9 * gpu->vram_gb) : 0;
  const double ram_budget = 0.7 * ram_gb_raw();

  std::vector<const Quant*> avail;
  for (std::string_view pref : {"Q6_K", "Q5_K_M", "Q4_K_M"}) {
    const bool ok = quants.empty() || std::any_of(quants.begin(), quants.end(),
                                                  [&](const std::string& q) { return ascii_iequals(q, pref); });
    if (ok) avail.push_back(&quant_named(pref));
  }

  enum class Place { None, Gpu, System, Cpu };
  Place place = Place::None;
  const Quant* chosen = nullptr;
  double ctx = base_ctx, need = 0;
  // Context is given up before quality: each quantisation is tried at the base context and then at
  // halves down to 1024 (8192, 4096, 2048, 1024) before the next, smaller one gets a turn.
  for (const Quant* q : avail) {
    double c = base_ctx;
    for (;;) {
      const double n = need_gb(*q, p, c);
      // At each context size the GPU is tried first and then system memory, so a model moves to
      // RAM before its context is halved.
      if (gpu_budget > 0 && gpu_budget >= n) {
        place = Place::Gpu;
      } else if (ram_budget >= n) {
        place = gpu_budget > 0 ? Place::System : Place::Cpu;
      } else if (c <= 1024) {
        break;
      } else {
        c /= 2;
        continue;
      }
      chosen = q;
      ctx = c;
      need = n;
      break;
    }
    if (chosen) break;
  }

  // Nothing fits even at 1024. The estimate shown is for the best allowed quantisation at the full
  // base context, or Q4_K_M when the caller's list holds none of the three; speed and score are
  // not computed.
  if (!chosen) {
    const Quant& q = avail.empty() ? quant_named("Q4_K_M") : *avail.front();
    r.quant = std::string(q.name);
    r.est_gb = round1(need_gb(q, p, base_ctx));
    r.fits = false;
    r.fit_level = "too_tight";
    r.context = static_cast<std::uint32_t>(base_ctx);
    return r;
  }

  const double placement = place == Place::Gpu ? 1.0 : 0.5;
  double speed = 0;
  if (p > 0) {
    // The longest matching key wins, because short names are contained in longer ones: "rtx 4070
    // ti super" also contains "4070" and "4070 ti", but must get the row for "4070 ti super".
    const BandwidthRow* best = nullptr;
    if (gpu && gpu_budget > 0) {
      const std::string gname = text::lower(gpu->name);
      for (const auto& row : GPU_BANDWIDTH)
        if (has(gname, row.name) && (!best || row.name.size() > best->name.size())) best = &row;
    }
    if (best) {
      // Speed is bandwidth divided by the size of the weights, times 0.55. At 1008 GB/s with 4 GB
      // of weights that is 138.6 on the GPU, and half of it, 69.3, from system memory.
      const double weights = chosen->bytes_per_weight * p;
      speed = weights > 0 ? placement * best->gbps / weights * 0.55 : 0;
    } else {
      const std::string backend = gpu ? gpu->backend : "cpu";
      // Without a table row, a fixed figure per backend stands in for the bandwidth. On a CPU, a
      // speed factor of 1 and 7 billion parameters give 70 / 7 = 10.
      const double bw = backend == "cuda" ? 220 : backend == "metal" ? 150 : backend == "vulkan" ? 180 : 70;
      speed = chosen->speed_factor * bw / p;
    }
  }

  double m = 0;
  if (place == Place::Gpu) {
    m = gpu_budget;
    // With a need of 10, a budget of 15 is perfect and 12 is good. A model in system memory beside
    // a GPU reaches good at best, and a machine using only the CPU stays marginal.
    r.fit_level = m >= 1.5 * need ? "perfect" : (m >= 1.2 * need ? "good" : "marginal");
  } else if (place == Place::System) {
    m = ram_budget;
    r.fit_level = m >= 1.2 * need ? "good" : "marginal";
  } else {
    m = ram_budget;
    r.fit_level = "marginal";
  }

  double fit_score = 0;
  if (!(need > m || m <= 0)) {
    const double ratio = need / m;
    // Best when half to 80% of the budget is used. A ratio of 0.25 gives 80, 0.5 gives 100, 0.85
    // gives 70 and 0.95 gives 50, so both wasted room and a tight squeeze cost points.
    fit_score = ratio <= 0.5 ? 60 + 80 * ratio : ratio <= 0.8 ? 100 : ratio <= 0.9 ? 70 : 50;
  }
  const double target = r.use_case == "reasoning" ? 25 : 40;
  // Reaching the target earns full marks and more speed adds nothing. A speed of 20 scores 50
  // against a target of 40, but 80 for reasoning, whose target is 25.
  const double speed_score = std::clamp(speed / target * 100, 0.0, 100.0);
  // Size sets the base and family names add to it, more than one if several match: a 7 billion
  // "deepseek-r1-distill-qwen" gets 75 + 2 + 3 = 80 before the quantisation's penalty.
  double quality = p < 1 ? 30 : p < 3 ? 45 : p < 7 ? 60 : p < 10 ? 75 : p < 20 ? 82 : p < 40 ? 89 : 95;
  if (has(t, "qwen")) quality += 2;
  if (has(t, "deepseek")) quality += 3;
  if (has(t, "llama")) quality += 2;
  if (has(t, "mistral") || has(t, "mixtral")) quality += 1;
  if (has(t, "gemma")) quality += 1;
  // Penalties in QUANTS are zero or negative, so they are added, not subtracted.
  quality = std::clamp(quality + chosen->quality_penalty, 0.0, 100.0);
  const double ctx_score = ctx >= base_ctx ? 100 : (ctx >= base_ctx / 2 ? 70 : 30);

  // Together with the fixed 0.15 for fit, each set of weights sums to 1, which keeps the total
  // within 0 to 100; a changed weight needs another adjusted to match. General use with context
  // 100, fit 100, speed 50 and quality 80 gives 10 + 15 + 15 + 36 = 76.
  double wc = 0.1, ws = 0.3, wq = 0.45;
  if (r.use_case == "chat") wc = 0.1, ws = 0.35, wq = 0.4;
  if (r.use_case == "coding") wc = 0.15, ws = 0.2, wq = 0.5;
  if (r.use_case == "reasoning") wc = 0.15, ws = 0.15, wq = 0.55;
  const double total = wc * ctx_score + 0.15 * fit_score + ws * speed_score + wq * quality;

  r.quant = std::string(chosen->name);
  r.est_gb = round1(need);
  r.fits = true;
  r.speed_tps = round1(speed);
  r.context = static_cast<std::uint32_t>(ctx);
  r.score = round1(total);
  return r;
}

// Models that fit come first, highest score on top; the rest follow from smallest to largest,
// since their scores were not computed. Ties keep the order they came in.
void sort_recs(std::vector<RecFit>& recs) {
  std::stable_sort(recs.begin(), recs.end(), [](const RecFit& a, const RecFit& b) {
    if (a.fits != b.fits) return a.fits;
    if (a.fits) return a.score > b.score;
    return a.params_b < b.params_b;
  });
}

namespace testing {
// An empty function brings back run_program. The cached GPU is untouched, so reset_gpu is also
// needed before detection uses the new runner.
void set_runner(ProbeRunner fn) {
  std::lock_guard lk(g_mu);
  g_runner = std::move(fn);
}
void set_memory(std::function<std::uint64_t()> fn) {
  std::lock_guard lk(g_mu);
  g_memory = std::move(fn);
}
void reset_gpu() {
  std::lock_guard lk(g_gpu_mu);
  g_gpu_done = false;
  g_gpu.reset();
}
// Marks the search as done, so an empty value fixes "no GPU" without a detection run. hw_info
// still asks nvidia-smi for an error message in that case.
void set_gpu(std::optional<Gpu> gpu) {
  std::lock_guard lk(g_gpu_mu);
  g_gpu_done = true;
  g_gpu = std::move(gpu);
}
}  // namespace testing

}  // namespace lode::hwfit
