#pragma once
// The local model runtime: a pinned llama-server build kept under
// $XDG_DATA_HOME/lodestone/runtime/b9487/{cpu,vulkan}, the server it runs as a child on
// 127.0.0.1:8767, and the status and download progress the Desk picker polls.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lode::localmodel {

inline constexpr std::string_view kReleaseTag = "b9487";
inline constexpr std::uint16_t kPort = 8767;
inline constexpr std::string_view kChatUrl = "http://localhost:8767/v1/chat/completions";
// Written last into a variant folder: a folder without it is a partial install.
inline constexpr std::string_view kInstalledMarker = ".installed";

enum class Variant { Cpu, Vulkan };
std::string_view variant_name(Variant v);    // "Cpu", "Vulkan" (in messages)
std::string_view variant_folder(Variant v);  // "cpu", "vulkan"

// $XDG_DATA_HOME/lodestone (default ~/.local/share/lodestone); "no app-data dir" without a home.
Result<std::filesystem::path> base_dir();
// The variant folder; creates nothing.
Result<std::filesystem::path> runtime_dir(Variant v);
Result<std::filesystem::path> model_cache_dir();
// The server log's path; creates the base folder.
Result<std::filesystem::path> server_log_path();

// The pinned digest of a release asset, matched exactly; nothing for any other name, and
// nothing for an asset whose digest this build does not carry.
std::optional<std::string> expected_sha256(std::string_view asset);
// This platform's asset for the variant, when there is one.
std::optional<std::string> asset_for(Variant v);

// The first regular file named `name` below `root`, depth first, last found folder first.
std::optional<std::filesystem::path> find_exe(const std::filesystem::path& root, std::string_view name);
// The executable of a complete (marked) install of the variant.
std::optional<std::filesystem::path> installed_variant(Variant v);
// Removes plain files lying directly in the build root (an older layout).
void sweep_legacy_install();

// The recorded server.
struct Running {
  std::string label;
  pid_t pid = -1;
  std::string build;  // "cpu" or "vulkan"
  std::uint32_t gpu_layers = 0;
};

// Calls off every start in progress (each gives up at its next step: its download ends and
// no server is started), then kills the recorded server (its process group) and waits for
// it; clears the progress. What stop_bundled_model, Local AI off and the exit run.
void stop();
// A start's own step before it spawns: the recorded server goes, starts in progress stay.
void stop_server();
// What a start answers when it was stopped.
inline constexpr std::string_view kStartStopped = "the model start was stopped";

// A start in progress: its flag turns true when stop() calls it off.
using StopFlag = std::shared_ptr<std::atomic<bool>>;
// The last n lines of the server log joined by "\n"; nothing when there are none.
std::optional<std::string> server_log_tail(std::size_t n);

// Status: each reads the slot on its own. A recorded child that has exited is dropped
// (logged once at warn), so a crashed server never shows as running.
std::optional<std::pair<std::string, bool>> active_backend();
std::optional<std::string> running_model();
std::optional<float> download_pct();
// {installed, running_model, download_pct, backend, gpu}.
nlohmann::ordered_json runtime_status();

// The hub cache folder of a repository's blobs ($HF_HOME/hub or ~/.cache/huggingface/hub).
std::optional<std::filesystem::path> repo_blobs_dir(std::string_view repo);

// The state a start writes: the slot and the progress figures.
namespace state {
void record(Running r);
// Registers a start in progress; end_start forgets it.
StopFlag begin_start();
void end_start(const StopFlag& flag);
// Records the server unless its start was called off; false (nothing recorded) when it was.
// Taken under the same lock stop() marks starts under, so a stop never misses the server.
bool record_unless_stopped(Running r, const StopFlag& flag);
// Runs fn unless the start was called off, under that lock; whether it ran.
bool unless_stopped(const StopFlag& flag, const std::function<void()>& fn);
void set_total(std::optional<std::uint64_t> total);
void set_done(std::uint64_t done);
void add_done(std::uint64_t n);
void set_blobs(std::optional<std::filesystem::path> blobs);
// Whether the recorded child (pid) still runs; false when nothing is recorded.
bool server_alive(pid_t pid);
std::optional<pid_t> recorded_pid();
}  // namespace state

namespace testing {
void record(Running r);
void set_progress(std::optional<std::uint64_t> total, std::uint64_t done, std::optional<std::filesystem::path> blobs);
}  // namespace testing

}  // namespace lode::localmodel
