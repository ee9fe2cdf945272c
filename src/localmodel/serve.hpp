#pragma once
// Serving a model from the model hub: the quantisation and file picked from the hub's file
// list, the file downloaded (or left to the server's -hf), llama-server started as a child on
// 127.0.0.1:8767 and waited for until it answers /health.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "localmodel/localmodel.hpp"

namespace lode::localmodel {

// The arguments of a start: owner/name of letters, digits, ".", "_", "-" (neither piece "."
// nor ".."), and a quantisation of letters, digits and "_".
bool valid_model_id(std::string_view model, std::string_view quant);

struct HubFile {
  std::string path;
  std::uint64_t size = 0;
};
// The repository's file list; nothing when it cannot be had. Paths that could leave the
// models folder (a ".." component, a leading "/", a backslash, control characters) are dropped.
std::optional<std::vector<HubFile>> list_files(std::string_view repo, std::chrono::seconds timeout);

// (quantisation, total size) settled from the list; nothing when the list is unusable.
std::optional<std::pair<std::string, std::uint64_t>> resolve_quant(std::string_view repo, std::string_view quant);
// (file path, size) of the single-file model to download; nothing means "-hf".
std::optional<std::pair<std::string, std::uint64_t>> resolve_file(std::string_view repo, std::string_view quant);
// The pure picks behind the two above, on a file list.
std::optional<std::pair<std::string, std::uint64_t>> pick_quant(const std::vector<HubFile>& files,
                                                                std::string_view quant);
std::optional<std::pair<std::string, std::uint64_t>> pick_file(const std::vector<HubFile>& files,
                                                               std::string_view quant);

// "org/name" + "m.gguf" -> "org--name--m.gguf".
std::string local_model_name(std::string_view repo, std::string_view path);
// Downloads the file into the models folder unless a copy of the listed length is there.
// A start's flag turning true ends the download, removes its partial file and answers
// kStartStopped.
Result<std::filesystem::path> fetch_model(std::string_view repo, std::string_view path, std::uint64_t size,
                                          const StopFlag& stop = nullptr);

// GPU layers for the model: 999 when the GPU holds the model plus 1.5 GB, else 0.
std::uint32_t gpu_layers(bool vulkan, bool size_known, std::uint64_t bytes);
std::uint32_t gpu_layers_for(bool vulkan, bool size_known, std::uint64_t bytes, std::optional<double> vram_gb);

// Whether nothing listens on 127.0.0.1:port.
bool port_free(std::uint16_t port);

// The readiness wait's clock: overall deadline, pause between polls, one poll's time-out.
struct Waits {
  std::chrono::milliseconds deadline{180'000};
  std::chrono::milliseconds poll{2'000};
  std::chrono::seconds request{5};
};

// Blocking, on the runtime's thread: install, stop, pick, fetch, spawn and record. Gives up
// with kStartStopped at the first step after `stop` turns true, with no server left running.
Result<std::string> run_model_blocking(std::string_view model, std::string_view quant, const StopFlag& stop);
// Blocking: until the recorded server answers /health (and still runs), or the failure text;
// kStartStopped once `stop` turns true.
Status wait_ready_blocking(const Waits& w, const StopFlag& stop);
// The whole start as the command runs it, one at a time; localmodel::stop() calls it off.
rt::awaitable<Result<std::string>> run_bundled_model(std::string model, std::string quant);

namespace testing {
void set_waits(Waits w);
// Runs `f` just before the readiness wait looks at the server ("poll", "healthy"); empty: none.
void set_before_look(std::function<void(std::string_view)> f);
}  // namespace testing

}  // namespace lode::localmodel
