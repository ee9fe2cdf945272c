// The desktop program. Until the window shell is in place it runs start-up headless
// and waits for a signal to run the exit path.
#include "app/driver.hpp"

int main() {
  lode::app::DriverOptions o;
  o.read_stdin = false;
  return lode::app::run_headless(o);
}
