// lodestone-cli: drives every backend command without a display.
//   stdin:  one request per line, {"cmd": NAME, "args": {...}}
//   stdout: {"ok": VALUE} or {"err": "TEXT"} per request, in completion order, and
//           {"event": NAME, "payload": VALUE} per emitted event.
// --confirm-yes makes the headless OK/Cancel dialog answer OK (default Cancel).
#include <cstring>

#include "app/driver.hpp"

int main(int argc, char** argv) {
  lode::app::DriverOptions o;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--confirm-yes") == 0) o.confirm_answer = true;
  return lode::app::run_headless(o);
}
