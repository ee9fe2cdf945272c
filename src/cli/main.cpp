// lodestone-cli: drives every backend command without a display.
//   stdin:  one request per line, {"cmd": NAME, "args": {...}}
//   stdout: {"ok": VALUE} or {"err": "TEXT"} per request, in completion order, and
//           {"event": NAME, "payload": VALUE} per emitted event.
// --confirm-yes makes the headless OK/Cancel dialog answer OK (default Cancel).
// --databento-url=URL, --databento-live=HOST:PORT and --polygon-url=URL point those
// clients at other servers (local fakes); only this driver has them, never the desktop
// program.
#include <cstring>
#include <string>

#include "cli/driver.hpp"
#include "databento/historical.hpp"
#include "databento/live.hpp"
#include "polygon/polygon.hpp"

int main(int argc, char** argv) {
  lode::app::DriverOptions o;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--confirm-yes") == 0) {
      o.confirm_answer = true;
    } else if (std::strncmp(argv[i], "--databento-url=", 16) == 0) {
      lode::databento::set_hist_base_for_tests(argv[i] + 16);
    } else if (std::strncmp(argv[i], "--databento-live=", 17) == 0) {
      std::string hp = argv[i] + 17;
      auto colon = hp.rfind(':');
      if (colon != std::string::npos)
        lode::databento::set_live_endpoint_for_tests(hp.substr(0, colon),
                                                      static_cast<std::uint16_t>(std::stoi(hp.substr(colon + 1))));
    } else if (std::strncmp(argv[i], "--polygon-url=", 14) == 0) {
      lode::polygon::set_host_for_tests(argv[i] + 14);
    }
  return lode::app::run_headless(o);
}
