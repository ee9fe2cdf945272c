#include "config/datakeys.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "core/log.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "platform/keychain.hpp"

namespace lode::config {

namespace {

// One data key: its record field, its field in the item and its name in the item's JSON
// (which is also how log records name it).
struct Slot {
  std::optional<std::string> Config::*field;
  std::optional<std::string> DataKeys::*item;
  const char* name;
};

constexpr Slot kPolygon{&Config::polygon_key, &DataKeys::polygon, "polygon"};
constexpr Slot kDatabento{&Config::databento_key, &DataKeys::databento, "databento"};
constexpr Slot kLlm{&Config::llm_key, &DataKeys::llm, "llm"};

struct Loaded {
  DataKeys keys;
  // False when the keychain could not be asked (no service, locked, D-Bus failure): the
  // item may well hold keys, so it must not be written back from `keys`.
  bool available = false;
};

Loaded load() {
  auto r = keychain::read(kDataKeysService, kDataKeysAccount);
  switch (r.outcome) {
    case keychain::Outcome::Found: return {datakeys_from_json(r.secret).value_or(DataKeys{}), true};
    case keychain::Outcome::NoItem:
    case keychain::Outcome::Unreadable: return {DataKeys{}, true};
    default: return {DataKeys{}, false};
  }
}

Status store(const DataKeys& k) { return keychain::write(kDataKeysService, kDataKeysAccount, datakeys_to_json(k)); }

// Writes the item back after a change to one key, or says why it was not. Log records
// name the key, never its value.
void write_back(const Loaded& loaded, const char* command, const char* name, bool cleared = false) {
  if (!loaded.available) {
    if (cleared)
      log::warn("config",
                "{}: keychain unavailable or locked; the {} key is cleared for this session only and will return at "
                "the next start, because the keychain could not be written",
                command, name);
    else
      log::warn("config", "{}: keychain unavailable or locked; the {} key is kept for this session only", command,
                name);
    return;
  }
  // The change holds in memory either way: the log says for how long.
  if (auto st = store(loaded.keys); !st)
    log::warn("config", "{}: could not save the {} key to the keychain ({}); {}", command, name, st.message(),
              cleared ? "it is cleared for this session only and will return at the next start"
                      : "it is kept for this session only");
}

void set_key(const Slot& slot, std::string_view key, const char* command) {
  std::string trimmed = text::trim(key);
  if (trimmed.empty()) return;
  secrets::remember(trimmed);
  {
    auto& c = CONFIG();
    std::lock_guard lk(c.mu);
    c.cfg.*slot.field = trimmed;
  }
  Loaded loaded = load();
  loaded.keys.*slot.item = std::move(trimmed);
  write_back(loaded, command, slot.name);
}

}  // namespace

std::string datakeys_to_json(const DataKeys& k) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    j[key] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  put("polygon", k.polygon);
  put("databento", k.databento);
  put("llm", k.llm);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<DataKeys> datakeys_from_json(std::string_view text) {
  using nlohmann::json;
  // A byte-order mark is not JSON, though the parser would skip it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The parser keeps the last of two equal keys without a word; catch them on the way.
  std::set<std::string> seen;
  bool duplicate = false;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t ev, json& parsed) {
    if (ev == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  json j = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded() || duplicate || !j.is_object()) return std::nullopt;
  DataKeys k;
  for (const Slot* s : {&kPolygon, &kDatabento, &kLlm}) {
    auto it = j.find(s->name);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    k.*(s->item) = it->get<std::string>();
  }
  return k;
}

DataKeys read_datakeys() { return load().keys; }

void write_datakeys(const DataKeys& k) { (void)store(k); }

void set_llm_key(std::string_view key) { set_key(kLlm, key, "set_llm_key"); }
void set_databento_key(std::string_view key) { set_key(kDatabento, key, "set_databento_key"); }
void set_polygon_key(std::string_view key) { set_key(kPolygon, key, "set_polygon_key"); }

void clear_data_key(std::string_view which) {
  Loaded loaded = load();  // before the settings lock: the keychain never runs under it
  const Slot* slot = nullptr;
  for (const Slot* s : {&kLlm, &kPolygon, &kDatabento})
    if (which == s->name) slot = s;
  if (slot == nullptr) return;
  {
    auto& c = CONFIG();
    std::lock_guard lk(c.mu);
    (c.cfg.*slot->field).reset();
  }
  (loaded.keys.*slot->item).reset();
  write_back(loaded, "clear_data_key", slot->name, /*cleared=*/true);
  log::info("config", "cleared the {} key", slot->name);
}

std::array<bool, 3> data_keys_present() {
  auto& c = CONFIG();
  std::lock_guard lk(c.mu);
  auto present = [&](const std::optional<std::string>& field, const char* var) {
    if (field && !field->empty()) return true;
    auto v = env_text(var);
    return v && !v->empty();
  };
  return {present(c.cfg.polygon_key, "POLYGON_API_KEY"), present(c.cfg.databento_key, "DATABENTO_API_KEY"),
          present(c.cfg.llm_key, "LODESTONE_LLM_KEY")};
}

void copy_datakeys_at_startup() {
  DataKeys k = read_datakeys();
  auto& c = CONFIG();
  std::lock_guard lk(c.mu);
  for (const Slot* s : {&kPolygon, &kDatabento, &kLlm})
    if (!(c.cfg.*s->field)) c.cfg.*s->field = k.*s->item;
}

}  // namespace lode::config
