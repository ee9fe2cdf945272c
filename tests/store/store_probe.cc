// The store alone as a program, for tests that put a fault under a whole process with
// LD_PRELOAD: it opens the store in the data folder its environment names and logs where
// lodestone-cli does, then answers `journal_set` and `store_status` lines on its standard
// input as lodestone-cli does, one JSON answer a line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;
using lode::store::Json;

namespace {

Json status() {
  const lode::store::Report r = lode::store::report();
  auto text_or_null = [](const std::string& t) { return t.empty() ? Json(nullptr) : Json(t); };
  return Json{{"open", r.open},
              {"damage", text_or_null(r.damage)},
              {"copy", text_or_null(r.copy)},
              {"recovered", r.recovered < 0 ? Json(nullptr) : Json(r.recovered)},
              {"unrecovered", r.unrecovered < 0 ? Json(nullptr) : Json(r.unrecovered)},
              {"unrecoveredPoints", r.unrecovered_points < 0 ? Json(nullptr) : Json(r.unrecovered_points)},
              {"error", text_or_null(r.error)},
              {"findings", lode::store::findings()}};
}

Json answer(const Json& req) {
  const std::string cmd = req.value("cmd", "");
  const Json args = req.value("args", Json::object());
  if (cmd == "store_status") return Json{{"ok", status()}};
  if (cmd == "journal_set") {
    auto s =
        lode::store::journal_set(args.at("tradeKey").get<std::string>(), args.at("note").get<std::string>(),
                                 args.at("tags").get<std::vector<std::string>>(), args.at("edited").get<int64_t>());
    return s ? Json{{"ok", nullptr}} : Json{{"err", s.message()}};
  }
  return Json{{"err", "unknown command " + cmd}};
}

}  // namespace

int main() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* state = std::getenv("XDG_STATE_HOME");
  if (!data || !state) return 2;
  const fs::path dir = fs::path(data) / "com.lodestone.desktop";
  lode::log::Options o;
  o.dir = fs::path(state) / "com.lodestone.desktop" / "logs";
  o.console = stderr;
  (void)lode::log::install(std::move(o));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (auto s = lode::store::open_at(dir / lode::store::kFileName); !s)
    lode::log::error("store", "could not open the store, journal falls back to local storage: {}", s.message());
  for (std::string line; std::getline(std::cin, line);) {
    Json req = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    std::cout << (req.is_object() ? answer(req) : Json{{"err", "not JSON"}}).dump() << std::endl;
  }
  lode::store::close();
  lode::log::uninstall();
  return 0;
}
