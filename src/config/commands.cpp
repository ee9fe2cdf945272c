#include "config/commands.hpp"

#include "config/config.hpp"
#include "config/datakeys.hpp"

namespace lode::config {

Result<Json> cmd_set_llm_config(cmd::Ctx&, cmd::Args& args) {
  set_llm(args.str(0), args.str(1));
  return Json(nullptr);
}

Result<Json> cmd_set_kronos_url(cmd::Ctx&, cmd::Args& args) {
  set_kronos_url(args.str(0));
  return Json(nullptr);
}

Result<Json> cmd_set_ai_enabled(cmd::Ctx&, cmd::Args& args) {
  set_ai_enabled(args.boolean(0));
  return Json(nullptr);
}

Result<Json> cmd_set_llm_key(cmd::Ctx&, cmd::Args& args) {
  set_llm_key(args.str(0));
  return Json(nullptr);
}

Result<Json> cmd_set_databento_key(cmd::Ctx&, cmd::Args& args) {
  set_databento_key(args.str(0));
  return Json(nullptr);
}

Result<Json> cmd_set_polygon_key(cmd::Ctx&, cmd::Args& args) {
  set_polygon_key(args.str(0));
  return Json(nullptr);
}

Result<Json> cmd_clear_data_key(cmd::Ctx&, cmd::Args& args) {
  clear_data_key(args.str(0));
  return Json(nullptr);
}

Result<Json> cmd_data_keys_present(cmd::Ctx&, cmd::Args&) {
  auto p = data_keys_present();
  return Json::array({p[0], p[1], p[2]});
}

}  // namespace lode::config
