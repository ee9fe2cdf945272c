#pragma once
// What this machine offers a language model (memory, graphics card, backend) and how
// well a model of a given size would run on it. Local only: no network request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lode::hwfit {

using Json = nlohmann::ordered_json;

struct Gpu {
  std::string name;
  std::string backend;  // "cuda" or "metal"
  double vram_gb = 0;
  bool unified = false;
};

struct HwInfo {
  double ram_gb = 0;
  double usable_gb = 0;
  std::optional<std::string> gpu_name;
  std::optional<double> vram_gb;
  std::string backend;
  bool unified_memory = false;
  std::optional<std::string> gpu_error;
};
Json to_json(const HwInfo& h);

struct Quant {
  std::string_view name;
  std::string_view label;
  double size_factor;
  double bytes_per_weight;
  double speed_factor;
  double quality_penalty;
};
extern const std::vector<Quant> QUANTS;

struct BandwidthRow {
  std::string_view name;
  double gbps;
};
extern const std::vector<BandwidthRow> GPU_BANDWIDTH;

struct QuantFit {
  std::string quant;
  std::string label;
  double est_gb = 0;
  bool fits = false;
  bool recommended = false;
};

struct RecFit {
  std::string id;
  std::string label;
  std::string tag;
  double params_b = 0;
  std::string quant;
  double est_gb = 0;
  bool fits = false;
  std::string fit_level;
  double speed_tps = 0;
  std::uint32_t context = 0;
  double score = 0;
  std::string use_case;
};
Json to_json(const RecFit& r);

// Half away from zero, to one decimal.
double round1(double x);

// What a probe program left: whether it started (and ended in time), whether it
// succeeded, its standard output and error.
struct ProbeOut {
  bool started = false;
  bool success = false;
  std::string out;
  std::string err;
};
using ProbeRunner = std::function<ProbeOut(const std::string& program, const std::vector<std::string>& args)>;

// Starts the program with its arguments and waits at most `limit`; one running longer is
// killed and counts as not started.
ProbeOut run_program(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit = std::chrono::seconds(5));

// One probe command: its trimmed standard output on success, absent otherwise.
std::optional<std::string> run(const std::string& program, const std::string& a1, const std::string& a2);

// nvidia-smi's "memory.total,name" lines: the sum of the cards' memory, the first name.
std::optional<Gpu> nvidia_gpu(std::string_view text);
// An Apple machine from `sysctl -n hw.memsize` and its processor brand (pure arithmetic;
// the probe itself runs on macOS only).
std::optional<Gpu> apple_gpu(std::optional<std::string> memsize, std::optional<std::string> brand);
// The driver probe's verdict from nvidia-smi's output and error text.
std::optional<std::string> driver_error(std::string_view out, std::string_view err);

std::optional<Gpu> detect_gpu_uncached();
// Probed once per process.
const std::optional<Gpu>& detect_gpu();

HwInfo hw_info();

std::optional<double> params_from_id(std::string_view id);
double need_gb(const Quant& q, double params_b, double context);
std::vector<QuantFit> fits_list(double params_b, double usable_gb);
// The answer of model_fit: sizes of every quantisation, one recommended.
Json model_fit(std::string_view model);

RecFit score(const std::string& id, const std::string& label, const std::string& tag,
             const std::vector<std::string>& quants, double params_b);
void sort_recs(std::vector<RecFit>& recs);

namespace testing {
// Replaces how probe programs run (nullptr: the real programs again).
void set_runner(ProbeRunner fn);
// Replaces the machine's total memory in bytes (nullptr: sysconf again).
void set_memory(std::function<std::uint64_t()> fn);
// Forgets the stored graphics probe.
void reset_gpu();
// Stores a probe result as if the probe had found it (an Apple machine, off macOS).
void set_gpu(std::optional<Gpu> gpu);
}  // namespace testing

}  // namespace lode::hwfit
