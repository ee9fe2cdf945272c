#pragma once
// The three data keys (Polygon, Databento, the model server's API key). Each lives in the
// settings record, where the lookups read it, and all three together in one keychain item
// (service com.lodestone.desktop, account datakeys) that the start-up hook copies back.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lode::config {

inline constexpr const char* kDataKeysService = "com.lodestone.desktop";
inline constexpr const char* kDataKeysAccount = "datakeys";

struct DataKeys {
  std::optional<std::string> polygon;
  std::optional<std::string> databento;
  std::optional<std::string> llm;
  bool operator==(const DataKeys&) const = default;
};

// Compact JSON, keys in the order polygon, databento, llm; absent keys as null.
std::string datakeys_to_json(const DataKeys& k);
// Strict reader: one JSON object (white space around it allowed); each of the three keys
// missing, null or a string; other keys ignored. Any other value, a key given twice or
// text after the object: absent (the whole item counts as holding no keys).
std::optional<DataKeys> datakeys_from_json(std::string_view text);

// The item's keys; all absent when it is missing, unreadable or the keychain unavailable.
DataKeys read_datakeys();
// Replaces the item's secret, creating the item if needed. Reports nothing.
void write_datakeys(const DataKeys& k);

// Store one trimmed key in the record and the item; a key that trims to nothing changes
// nothing.
void set_llm_key(std::string_view key);
void set_databento_key(std::string_view key);
void set_polygon_key(std::string_view key);
// "llm", "polygon" or "databento" (exact case) removes that key from the record and the
// item; any other selector is ignored.
void clear_data_key(std::string_view which);
// Polygon, Databento, model key: present in the record (non-empty) or in the environment
// (set, UTF-8, non-empty). Nothing is trimmed; the keychain is not read.
std::array<bool, 3> data_keys_present();

// Copies the keychain's data keys into the settings record where a field is still absent.
void copy_datakeys_at_startup();

}  // namespace lode::config
