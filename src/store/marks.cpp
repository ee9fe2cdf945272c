#include "store/marks.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "core/fileio.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "store/aside.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"

namespace lode::store {

namespace fs = std::filesystem;

namespace {

// Marks name their file on a line of its own after the damage; marks of earlier builds do not.
constexpr std::string_view kFileLine = "file ";

// A read interrupted by a signal is tried again: it says nothing of the mark.
Result<std::optional<std::string>> read_mark(const fs::path& mark) {
  for (int tries = 0;; ++tries) {
    auto held = fileio::read_whole(mark);
    if (held || tries == 2 || held.message() != std::strerror(EINTR)) return held;
  }
}

}  // namespace

void mark_damage(const fs::path& file, const std::string& damage) {
  const std::string identity = file_identity(file);
  std::string text = damage + "\n";
  if (!identity.empty()) text += std::string(kFileLine) + identity + "\n";
  const Status marked = fileio::replace_file(beside(file, kDamageMarkSuffix), text);
  // Without its mark, the findings carry the word to the next start.
  const Status carried = keep_running_finding(damage, marked ? std::string() : identity);
  if (marked)
    log::warn("store", "{}; it is copied aside and made afresh at the next start", damage);
  else if (carried && !identity.empty())
    log::warn("store",
              "{}; its mark could not be written ({}), so the store's findings carry it: it is copied aside and made "
              "afresh at the next start",
              damage, plain_words(marked.message()));
  else
    log::warn("store", "{}; its mark could not be written ({}), so the next start will not know of it", damage,
              plain_words(marked.message()));
}

std::string damage_left(const fs::path& file, const fs::path& findings_folder) {
  const fs::path mark = beside(file, kDamageMarkSuffix);
  const std::string name = file.filename().string(), mark_name = mark.filename().string();
  const std::string identity = file_identity(file);
  std::error_code ec;
  const auto kind = fs::symlink_status(mark, ec);
  if (!ec && fs::exists(kind) && !fs::is_regular_file(kind)) {
    log::warn("store", "{}: {} is {}, not a mark of damage; it is left as it is", name, mark_name,
              fs::is_directory(kind) ? "a folder" : "not a file");
  } else if (!ec && fs::exists(kind)) {
    auto held = read_mark(mark);
    // A mark that cannot be read is still a mark.
    if (!held)
      return fmt::format("{} is damaged (a run marked it so; the mark could not be read: {})", name,
                         plain_words(held.message()));
    if (*held) {
      std::string text = text::lossy(**held), about;
      if (auto at = text.find("\n" + std::string(kFileLine)); at != std::string::npos) {
        about = text.substr(at + 1 + kFileLine.size());
        about = about.substr(0, about.find('\n'));
        text.resize(at);
      }
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (about.empty() || about == identity) return text.empty() ? name + " is damaged (a run marked it so)" : text;
      // Made afresh since: the file it names is no longer in place.
      if (::unlink(mark.c_str()) == 0)
        log::info("store", "{}: removed {}, a mark of damage in a file since made afresh", name, mark_name);
      else
        log::warn("store", "{}: {} is a mark of damage in a file since made afresh; it could not be removed ({})", name,
                  mark_name, plain_words(std::strerror(errno)));
    }
  }
  return unmarked_damage(findings_folder, identity);
}

}  // namespace lode::store
