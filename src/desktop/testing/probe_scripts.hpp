#pragma once
// Test build only: scripts run in the pages once they have loaded.
//   LODESTONE_SHELL_PROBE      a script run once in the main window; its answer is
//                              appended as one JSON line to LODESTONE_SHELL_PROBE_OUT, and
//                              an answer with "restart": true restarts the program
//   LODESTONE_SHELL_PROBE_AUX  a script run in every other window
#include "desktop/desktop.hpp"

namespace lode::desktop::testing {

class ProbeScripts {
 public:
  void page_loaded(Desktop& d, Window& w);

 private:
  void run_main(Desktop& d, Window& w);
  static void run_aux(Window& w);

  bool main_started_ = false;
};

}  // namespace lode::desktop::testing
