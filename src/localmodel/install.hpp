#pragma once
// Installing the pinned llama-server build: the archive is streamed into a private staging
// folder while its SHA-256 is computed, unpacked only once the digest matches, into a
// temporary folder that is marked and renamed into place whole.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "localmodel/localmodel.hpp"

namespace lode::localmodel {

inline constexpr std::uint64_t kMaxArchiveBytes = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull * 1024 * 1024 * 1024;

// Unpack into `dest`. Tar: links, absolute or ".." paths and anything but files and folders
// fail the call. Zip: unsafe names are skipped. Modes masked to 0755, owners never restored.
Status extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);
Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);

// Blocking: the installed executable of the variant, installing it first when needed.
// Run on the runtime's own thread (see on_runtime_thread), never two at once. A start's flag
// turning true ends the download: nothing of it is kept, and the answer is kStartStopped.
Result<std::filesystem::path> ensure_variant_blocking(Variant v, const StopFlag& stop = nullptr);
// The same, awaited from a task.
rt::awaitable<Result<std::filesystem::path>> ensure_variant(Variant v);

// Whether this build can install the variant: this platform has its asset and a digest to
// check it against. Without one an install fails closed, so the built-in server is offered
// only where this holds or a build is installed already.
bool can_install(Variant v);

// The driver's test seam: the digest this platform's assets are checked against in place of
// the table's. Never set by the desktop program.
void set_release_digest(std::optional<std::string> hex);

// Runs `fn` on the runtime's one thread, which lives as long as the process: installs and
// starts run one at a time, and children spawned there keep a live parent thread.
rt::awaitable<void> on_runtime_thread(std::function<void()> fn);

}  // namespace lode::localmodel
