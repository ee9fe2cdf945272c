// The desktop utilities' rows of the command table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/utilities.hpp"
#include "core/text.hpp"

namespace lode::app {

namespace {

struct SaveSnapshot {
  std::vector<std::uint8_t> bytes;
  std::string name;
};
constexpr auto kSaveSnapshot =
    cmd::fields(cmd::field("bytes", &SaveSnapshot::bytes), cmd::field("name", &SaveSnapshot::name));

struct SaveConfigBackup {
  // Text to store, not a parsed document: save_config_backup writes it as given, so malformed JSON
  // is accepted here and noticed by the save that next finds it on disk.
  std::string json;
  // The trader asked to replace the backup: the backup it replaces is kept beside it.
  std::optional<bool> keep_replaced;
};
// A request may leave out keepReplaced. The handler then takes false, and a readable backup is
// overwritten without a copy; an unreadable one is still copied aside first.
constexpr auto kSaveConfigBackup = cmd::fields(cmd::field("json", &SaveConfigBackup::json),
                                               cmd::opt("keepReplaced", &SaveConfigBackup::keep_replaced));

struct OpenExternal {
  std::string url;
};
constexpr auto kOpenExternal = cmd::fields(cmd::field("url", &OpenExternal::url));

struct LogEvent {
  std::string level;
  std::string message;
};
constexpr auto kLogEvent =
    cmd::fields(cmd::field("level", &LogEvent::level), cmd::field("message", &LogEvent::message));

// -> the saved file's path
Result<Json> cmd_save_snapshot(cmd::Ctx&, SaveSnapshot& a) {
  auto path = save_snapshot(a.bytes, a.name);
  if (!path) return path.error();
  // A path is raw bytes on POSIX and may not be UTF-8, which a JSON string must be, so for such a
  // folder name the answered text can differ from the real path.
  return Json(text::lossy(path->string()));
}

Result<Json> cmd_save_config_backup(cmd::Ctx&, SaveConfigBackup& a) {
  if (auto s = save_config_backup(a.json, a.keep_replaced.value_or(false)); !s) return s.error();
  return Json(nullptr);
}

// -> the backup's text, or null when there is none
Result<Json> cmd_read_config_backup(cmd::Ctx&, cmd::NoArgs&) {
  // Two layers to unwrap, in this order: a failed read is an error, a missing file is null. An
  // existing but empty backup is neither and answers "".
  auto text = read_config_backup();
  if (!text) return text.error();
  if (!*text) return Json(nullptr);
  return Json(std::move(**text));
}

Result<Json> cmd_open_external(cmd::Ctx&, OpenExternal& a) {
  if (auto s = open_external(a.url); !s) return s.error();
  return Json(nullptr);
}

Result<Json> cmd_open_logs(cmd::Ctx&, cmd::NoArgs&) {
  if (auto s = open_logs(); !s) return s.error();
  return Json(nullptr);
}

// Never an error.
Result<Json> cmd_log_event(cmd::Ctx&, LogEvent& a) {
  log_event(a.level, a.message);
  return Json(nullptr);
}

// Each row pairs a field list with its handler, and the list's member pointers must belong to the
// struct that handler takes. The array has static storage, so a view of it stays valid for the
// whole run.
constexpr cmd::Entry kRows[] = {
    cmd::sync_row<kOpenExternal, &cmd_open_external>("open_external"),
    cmd::sync_row<cmd::kNoArgs, &cmd_open_logs>("open_logs"),
    cmd::sync_row<kLogEvent, &cmd_log_event>("log_event"),
    cmd::sync_row<kSaveSnapshot, &cmd_save_snapshot>("save_snapshot"),
    cmd::sync_row<kSaveConfigBackup, &cmd_save_config_backup>("save_config_backup"),
    cmd::sync_row<cmd::kNoArgs, &cmd_read_config_backup>("read_config_backup"),
};

}  // namespace

cmd::Rows utility_commands() { return kRows; }

}  // namespace lode::app
