#include "config/commands.hpp"

#include <string>

#include "config/config.hpp"
#include "config/datakeys.hpp"

namespace lode::config {

namespace {

// All synchronous; each answers null except data_keys_present, and none fails: an
// unacceptable value is ignored.

struct SetLlmConfig {
  std::string url;
  std::string model;
};
constexpr auto kSetLlmConfig =
    cmd::fields(cmd::field("url", &SetLlmConfig::url), cmd::field("model", &SetLlmConfig::model));

struct Url {
  std::string url;
};
constexpr auto kUrl = cmd::fields(cmd::field("url", &Url::url));

struct SetAiEnabled {
  bool enabled = false;
};
constexpr auto kSetAiEnabled = cmd::fields(cmd::field("enabled", &SetAiEnabled::enabled));

struct Key {
  std::string key;
};
constexpr auto kKey = cmd::fields(cmd::field("key", &Key::key));

struct ClearDataKey {
  std::string which;
};
constexpr auto kClearDataKey = cmd::fields(cmd::field("which", &ClearDataKey::which));

Result<Json> cmd_set_llm_config(cmd::Ctx&, SetLlmConfig& a) {
  // The interface sends an empty URL for "local": a hosted URL kept here would keep sending
  // prompts and the key there while the picker says nothing leaves the machine.
  if (a.url.empty()) clear_llm_url();
  set_llm(a.url, a.model);
  return Json(nullptr);
}

Result<Json> cmd_set_kronos_url(cmd::Ctx&, Url& a) {
  set_kronos_url(a.url);
  return Json(nullptr);
}

Result<Json> cmd_set_ai_enabled(cmd::Ctx&, SetAiEnabled& a) {
  set_ai_enabled(a.enabled);
  return Json(nullptr);
}

Result<Json> cmd_set_llm_key(cmd::Ctx&, Key& a) {
  set_llm_key(a.key);
  return Json(nullptr);
}

Result<Json> cmd_set_databento_key(cmd::Ctx&, Key& a) {
  set_databento_key(a.key);
  return Json(nullptr);
}

Result<Json> cmd_set_polygon_key(cmd::Ctx&, Key& a) {
  set_polygon_key(a.key);
  return Json(nullptr);
}

Result<Json> cmd_clear_data_key(cmd::Ctx&, ClearDataKey& a) {
  clear_data_key(a.which);
  return Json(nullptr);
}

// [polygon, databento, model key] as three booleans.
Result<Json> cmd_data_keys_present(cmd::Ctx&, cmd::NoArgs&) {
  auto p = data_keys_present();
  return Json::array({p[0], p[1], p[2]});
}

constexpr cmd::Entry kRows[] = {
    cmd::sync_row<kSetLlmConfig, &cmd_set_llm_config>("set_llm_config"),
    cmd::sync_row<kKey, &cmd_set_llm_key>("set_llm_key"),
    cmd::sync_row<kSetAiEnabled, &cmd_set_ai_enabled>("set_ai_enabled"),
    cmd::sync_row<kKey, &cmd_set_databento_key>("set_databento_key"),
    cmd::sync_row<kKey, &cmd_set_polygon_key>("set_polygon_key"),
    cmd::sync_row<kClearDataKey, &cmd_clear_data_key>("clear_data_key"),
    cmd::sync_row<cmd::kNoArgs, &cmd_data_keys_present>("data_keys_present"),
    cmd::sync_row<kUrl, &cmd_set_kronos_url>("set_kronos_url"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::config
