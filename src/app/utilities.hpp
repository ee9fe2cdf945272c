#pragma once
// Desktop utilities for the interface: chart snapshots, the settings backup file,
// opening web links and the log folder, and the interface's own log records.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cmd/row.hpp"
#include "core/result.hpp"

namespace lode::app {

using cmd::Json;

inline constexpr std::size_t kSnapshotMaxBytes = 33'554'432;  // 32 MiB, inclusive
inline constexpr const char* kSnapshotFolder = "lodestone";
// How many of "{stem}.png", "{stem}-2.png", … a save tries before giving up.
inline constexpr int kSnapshotNameTries = 10'000;
inline constexpr const char* kConfigBackupName = "config.backup.json";
// A backup that cannot be read whole is copied aside before it is replaced: as
// "config.backup.json.corrupt", then "config.backup.json.corrupt-2", … up to
// kConfigAsideNames of them, none ever written over.
inline constexpr const char* kConfigAsideSuffix = ".corrupt";
inline constexpr int kConfigAsideNames = 100;
// A backup the trader chose to replace is kept beside it as "config.backup.json.replaced",
// then "config.backup.json.replaced-2", …, none ever written over, so it can be put back.
inline constexpr const char* kConfigReplacedSuffix = ".replaced";

// "{stem}.png": the last component of `name` taken as a path, without its last
// extension; "snapshot" when there is none. Never contains a '/'.
std::string snapshot_file_name(std::string_view name);

// Writes a PNG into Pictures/lodestone as a new private (0600) file, reveals it and answers
// its full path. An existing snapshot is never replaced: a taken name gets "-2", "-3", …
Result<std::filesystem::path> save_snapshot(std::span<const std::uint8_t> bytes, std::string_view name);
// Replaces config.backup.json in the data folder with `text`, unparsed. A backup there that
// cannot be read whole (not UTF-8, or not one JSON object) is first copied aside under a
// name of its own, and the log says so; when no copy can be made it is not replaced. With
// `keep_replaced` (the trader chose to replace it) the backup there is kept beside it as a
// numbered copy first, and the log names the copy.
Status save_config_backup(std::string_view text, bool keep_replaced = false);
// The backup's text; nullopt when there is no backup file. Bytes that are not UTF-8 are
// read as replacement characters (and logged), so the entries around them stay readable.
Result<std::optional<std::string>> read_config_backup();
// Hands an http(s) URL to the default browser; refuses every other URL.
Status open_external(const std::string& url);
// Creates the log folder when missing and shows it.
Status open_logs();
// One record with target `webview`: "error" and "warn" keep their level, anything else is info.
void log_event(std::string_view level, std::string_view message);
// Shows a folder, or the enclosing folder with the file selected.
Status reveal_in_file_manager(const std::filesystem::path& path, bool select);

// Files replaced whole are written to "<name>.tmp.XXXXXX" beside them first; a process
// killed before its rename leaves one behind. Untouched for this long, one is stale (a
// younger one may belong to a save in progress in another running copy).
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};
// Removes the stale temporaries beside the files this program replaces (the settings
// backup, the events archive, the snapshots) and nothing else; answers how many went.
int remove_stale_temporaries();

// The utilities' rows of the command table.
cmd::Rows utility_commands();

}  // namespace lode::app
