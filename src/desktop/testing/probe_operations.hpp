#pragma once
// Test build only: page operations the desktop tests and benchmarks use.
//   probeConfirm        asks the backend's OK/Cancel question from a runtime task
//   probeDialog         describes the open dialog
//   probeDialogRespond  answers it ("ok", "cancel" or "dismiss")
//   probeEmitBurst      emits events at a fixed rate from a thread of its own
#include <pthread.h>

#include <string>
#include <string_view>

#include "desktop/desktop.hpp"

namespace lode::desktop::testing {

class ProbeOperations {
 public:
  // On the main thread: the thread whose CPU time a burst reports.
  ProbeOperations() : main_thread_(pthread_self()) {}

  // True when `name` is a probe operation (then it has been answered).
  bool run(Desktop& d, const std::string& name, std::string_view args, ReplyPtr& r);

 private:
  void dialog(Desktop& d, const std::string& op, const Json& a, ReplyPtr r);
  void emit_burst(Desktop& d, const Json& a, ReplyPtr r);
  double main_cpu_ms() const;

  pthread_t main_thread_;
};

}  // namespace lode::desktop::testing
