#include "store/findings.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/fileio.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "store/store.hpp"

namespace lode::store {

namespace fs = std::filesystem;

namespace {

using J = nlohmann::ordered_json;

struct Kept {
  std::mutex mu;
  fs::path folder;           // where the record is kept; empty: nowhere
  J list = J::array();       // the kept findings, oldest first
  J dismissed = J::array();  // ids of rows dismissed while they still read as damaged
  J run_only = J(nullptr);   // this run's word on a store left closed without damage
  J unmarked = J::array();   // damage met while running whose mark could not be written
};

Kept& kept() {
  // Leaked on purpose: commands may still run on detached threads during exit.
  static Kept* k = new Kept;
  return *k;
}

J text_or_null(const std::string& t) { return t.empty() ? J(nullptr) : J(text::lossy(t)); }

bool is_finding(const J& f) {
  return f.is_object() && f.contains("id") && f["id"].is_string() && f.contains("kind") && f["kind"].is_string();
}

bool is_unmarked(const J& u) {
  return u.is_object() && u.contains("damage") && u["damage"].is_string() && u.contains("file") &&
         u["file"].is_string();
}

bool is_row(const J& f) { return f.value("kind", "") == "row"; }

std::string id_of(const J& f) { return f["id"].get<std::string>(); }

Status write(const Kept& k);

// Reads the record in `folder`. A record that cannot be read is kept aside byte for byte and
// replaced by an empty one, so that the next start neither copies it again nor reads it wrong.
void load(Kept& k) {
  k.list = J::array();
  k.dismissed = J::array();
  k.unmarked = J::array();
  if (k.folder.empty()) return;
  const fs::path file = k.folder / kFindingsFile;
  auto held = fileio::read_whole(file);
  if (!held) {
    log::warn("store", "could not read {}: {}", file.string(), held.message());
    return;
  }
  if (!*held) return;
  const std::string& text = **held;
  J v = text::valid_utf8(text) ? J::parse(text, nullptr, /*allow_exceptions=*/false) : J(J::value_t::discarded);
  if (!v.is_object() || !v.contains("findings") || !v["findings"].is_array()) {
    auto aside = fileio::copy_to_new_file(
        file, [&file](int n) { return fileio::numbered_name(file, kFindingsAsideSuffix, n); }, kFindingsAsideNames);
    if (aside) {
      log::warn("store", "{} could not be read; it is kept as {}", file.filename().string(),
                aside->filename().string());
      if (auto s = write(k); !s) log::warn("store", "could not write {} afresh: {}", file.string(), s.message());
    } else
      log::warn("store", "{} could not be read, nor copied aside ({})", file.filename().string(), aside.message());
    return;
  }
  for (const auto& f : v["findings"])
    if (is_finding(f)) k.list.push_back(f);
  if (v.contains("dismissed") && v["dismissed"].is_array())
    for (const auto& id : v["dismissed"])
      if (id.is_string()) k.dismissed.push_back(id);
  if (v.contains("unmarked") && v["unmarked"].is_array())
    for (const auto& u : v["unmarked"])
      if (is_unmarked(u)) k.unmarked.push_back(u);
}

Status write(const Kept& k) {
  if (k.folder.empty()) return {};
  J record{{"findings", k.list}, {"dismissed", k.dismissed}};
  if (!k.unmarked.empty()) record["unmarked"] = k.unmarked;
  return fileio::replace_file(k.folder / kFindingsFile, record.dump(2) + "\n");
}

// The findings stay in memory for this run when the record cannot be written.
void save(const Kept& k) {
  if (auto s = write(k); !s)
    log::warn("store", "could not keep what the store found in {}: {}", (k.folder / kFindingsFile).string(),
              s.message());
}

// Puts `f` in place of the kept finding of its id, or after the others.
void put(Kept& k, J f) {
  const std::string id = id_of(f);
  for (auto& g : k.list)
    if (id_of(g) == id) {
      g = std::move(f);
      return;
    }
  k.list.push_back(std::move(f));
}

J store_finding(const Report& r, std::string id, bool keep) {
  return J{{"id", std::move(id)},
           {"kind", "store"},
           {"at", clock::unix_millis()},
           {"kept", keep},
           {"open", r.open},
           {"damage", text_or_null(r.damage)},
           {"copy", text_or_null(r.copy)},
           {"recovered", r.recovered < 0 ? J(nullptr) : J(r.recovered)},
           {"unrecovered", r.unrecovered < 0 ? J(nullptr) : J(r.unrecovered)},
           {"unrecoveredPoints", r.unrecovered_points < 0 ? J(nullptr) : J(r.unrecovered_points)},
           {"error", text_or_null(r.error)}};
}

std::string row_id(const DamagedRow& r) { return fmt::format("row:{}|{}", r.trade_key, r.edited); }

}  // namespace

void keep_start_findings(const fs::path& folder, const Report& r, const std::string& store_identity) {
  Kept& k = kept();
  std::lock_guard lk(k.mu);
  k.folder = folder;
  k.run_only = nullptr;
  load(k);
  if (!store_identity.empty()) {
    J still = J::array();
    for (const auto& u : k.unmarked)
      if (u["file"] == store_identity) still.push_back(u);
    if (still.size() != k.unmarked.size()) {
      k.unmarked = std::move(still);
      save(k);
    }
  }
  // A copy kept aside is what was found damaged, whether the file, its log or a schema
  // version lost: each copy is a finding of its own.
  if (!r.copy.empty() || !r.damage.empty()) {
    std::string id = r.copy.empty() ? fmt::format("store:{}|{}", text::lossy(r.damage), text::lossy(r.error))
                                    : fmt::format("copy:{}", text::lossy(r.copy));
    put(k, store_finding(r, std::move(id), true));
    save(k);
  } else if (!r.open && !r.error.empty()) {
    k.run_only = store_finding(r, fmt::format("closed:{}", text::lossy(r.error)), false);
  }
}

Status keep_running_finding(const std::string& damage, const std::string& unmarked_file) {
  Kept& k = kept();
  std::lock_guard lk(k.mu);
  Report r;
  r.open = true;
  r.damage = damage;
  J f = store_finding(r, fmt::format("running:{}", text::lossy(damage)), true);
  f["running"] = true;
  put(k, std::move(f));
  if (!unmarked_file.empty()) k.unmarked.push_back(J{{"damage", text::lossy(damage)}, {"file", unmarked_file}});
  if (k.folder.empty()) return err("no folder to keep it in");
  auto s = write(k);
  if (!s)
    log::warn("store", "could not keep what the store found in {}: {}", (k.folder / kFindingsFile).string(),
              s.message());
  return s;
}

std::string unmarked_damage(const fs::path& folder, const std::string& identity) {
  if (folder.empty() || identity.empty()) return {};
  auto held = fileio::read_whole(folder / kFindingsFile);
  if (!held || !*held || !text::valid_utf8(**held)) return {};
  const J v = J::parse(**held, nullptr, /*allow_exceptions=*/false);
  if (!v.is_object() || !v.contains("unmarked") || !v["unmarked"].is_array()) return {};
  for (const auto& u : v["unmarked"])
    if (is_unmarked(u) && u["file"] == identity) return u["damage"].get<std::string>();
  return {};
}

void keep_row_findings(const std::vector<DamagedRow>& rows) {
  Kept& k = kept();
  std::lock_guard lk(k.mu);
  std::set<std::string> now;
  for (const auto& r : rows) now.insert(row_id(r));
  bool changed = false;
  // Rows read whole again, or gone, have nothing left to tell; their dismissals go too.
  const auto gone = [&](const J& f) { return is_row(f) && !now.contains(id_of(f)); };
  const auto before = k.list.size();
  k.list.erase(std::remove_if(k.list.begin(), k.list.end(), gone), k.list.end());
  changed |= k.list.size() != before;
  J still = J::array();
  for (const auto& id : k.dismissed)
    if (now.contains(id.get<std::string>())) still.push_back(id);
  changed |= still.size() != k.dismissed.size();
  k.dismissed = std::move(still);
  std::set<std::string> known;
  for (const auto& f : k.list) known.insert(id_of(f));
  for (const auto& id : k.dismissed) known.insert(id.get<std::string>());
  for (const auto& r : rows) {
    std::string id = row_id(r);
    if (!known.insert(id).second) continue;
    k.list.push_back(J{{"id", std::move(id)},
                       {"kind", "row"},
                       {"at", clock::unix_millis()},
                       {"tradeKey", text::lossy(r.trade_key)},
                       {"columns", r.columns},
                       {"setAside", r.set_aside}});
    changed = true;
  }
  if (changed) save(k);
}

nlohmann::ordered_json findings() {
  Kept& k = kept();
  std::lock_guard lk(k.mu);
  J out = k.list;
  if (!k.run_only.is_null()) out.push_back(k.run_only);
  return out;
}

Result<std::uint64_t> dismiss_findings(const std::vector<std::string>& ids) {
  Kept& k = kept();
  std::lock_guard lk(k.mu);
  std::uint64_t dropped = 0;
  bool kept_changed = false;
  for (const auto& id : ids) {
    if (!k.run_only.is_null() && id_of(k.run_only) == id) {
      k.run_only = nullptr;
      ++dropped;
      continue;
    }
    auto it = std::find_if(k.list.begin(), k.list.end(), [&](const J& f) { return id_of(f) == id; });
    if (it == k.list.end()) continue;
    if (is_row(*it)) k.dismissed.push_back(id);
    k.list.erase(it);
    ++dropped;
    kept_changed = true;
  }
  if (!kept_changed) return dropped;
  if (auto s = write(k); !s) return err(fmt::format("could not keep the dismissal: {}", s.message()));
  return dropped;
}

}  // namespace lode::store
