/*
 * Lets a test inspect and answer the open dialog, raise a confirmation, and measure what a burst
 * of events costs the main thread. Operations are picked by name, and unrecognised ones are left
 * to the caller. Dialog probes act directly on GTK widgets and so need the main thread, while the
 * confirmation and the burst run elsewhere and reply through answer().
 */
#include "desktop/testing/probe_operations.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace lode::desktop::testing {

bool ProbeOperations::run(Desktop& d, const std::string& name, std::string_view args, ReplyPtr& r) {
  if (name == "probeEmitBurst") {
    // Parsing with exceptions off turns malformed text into a value that is not an object, so the
    // burst then runs on its defaults.
    emit_burst(d, Json::parse(args, nullptr, false), std::move(r));
    return true;
  }
  if (name.starts_with("probeDialog") || name == "probeConfirm") {
    dialog(d, name, Json::parse(args, nullptr, false), std::move(r));
    return true;
  }
  // The reply has not been moved from on this path, so the caller can still use it.
  return false;
}

void ProbeOperations::dialog(Desktop& desktop, const std::string& op, const Json& a, ReplyPtr r) {
  if (op == "probeConfirm") {
    std::string title = a.is_object() ? a.value("title", std::string()) : std::string();
    std::string message = a.is_object() ? a.value("message", std::string()) : std::string();
    // Everything is passed as a parameter, not captured: parameters are copied or moved into the
    // coroutine's frame, whereas captures would die with this temporary lambda at the first
    // suspension.
    rt::spawn([](Shell* shell, std::string t, std::string m, ReplyPtr r) -> rt::awaitable<void> {
      bool yes = co_await shell->confirm(std::move(t), std::move(m));
      answer(r, Json(yes));
    }(&desktop.shell, std::move(title), std::move(message), std::move(r)));
    return;
  }
  GtkWidget* d = desktop.dialogs.open_dialog();
  if (op == "probeDialog") {
    if (!d) return r->ok(Json{{"open", false}});
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(d));
    Window* main = desktop.windows.main_window();
    return r->ok(Json{{"open", true},
                      {"title", gtk_window_get_title(GTK_WINDOW(d)) ? gtk_window_get_title(GTK_WINDOW(d)) : ""},
                      {"modal", static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(d)))},
                      {"transientForMain", main && parent == GTK_WINDOW(main->window)}});
  }
  if (op == "probeDialogRespond") {
    if (!d) return r->fail("no dialog");
    std::string how = a.is_object() ? a.value("answer", std::string()) : std::string();
    // "dismiss" makes the dialog vanish without a button being pressed. Any other text but "ok",
    // including a missing answer, counts as cancel.
    if (how == "dismiss")
      gtk_widget_destroy(d);
    else
      gtk_dialog_response(GTK_DIALOG(d), how == "ok" ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    return r->ok(nullptr);
  }
  r->fail("unknown probe");
}

double ProbeOperations::main_cpu_ms() const {
  clockid_t cid;
  timespec ts{};
  // This clock counts only the main thread's CPU time and can be read from another thread; -1
  // means it could not be read.
  if (pthread_getcpuclockid(main_thread_, &cid) != 0 || clock_gettime(cid, &ts) != 0) return -1;
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Emits `rate` events a second for `seconds`, each {t: wall-clock ms at emit, seq, pad} of
// about `bytes` bytes, and answers with the main thread's CPU time over the burst.
void ProbeOperations::emit_burst(Desktop& d, const Json& a, ReplyPtr r) {
  int rate = a.is_object() ? a.value("rate", 2000) : 2000;
  double seconds = a.is_object() ? a.value("seconds", 5.0) : 5.0;
  int bytes = a.is_object() ? a.value("bytes", 300) : 300;
  std::string event = a.is_object() ? a.value("event", std::string("bench:tick")) : "bench:tick";
  // The pacing sleeps on its own thread, since sleeping on the main thread would stall the very
  // work being measured. This object and the shell must outlive the burst.
  std::thread([this, shell = &d.shell, rate, seconds, bytes, event, r]() mutable {
    using clock = std::chrono::steady_clock;
    const double cpu0 = main_cpu_ms();
    const auto t0 = clock::now();
    const long n = static_cast<long>(rate * seconds);
    // A request for 300 bytes gives 240 of padding; 60 or fewer give none.
    std::string pad(static_cast<std::size_t>(std::max(0, bytes - 60)), 'x');
    for (long i = 0; i < n; ++i) {
      // Each deadline is counted from the start, so delays do not add up: at 2000 a second, event
      // 4 is due at 2 ms, and a late loop catches up without sleeping.
      std::this_thread::sleep_until(t0 + std::chrono::nanoseconds(static_cast<long long>(i * 1e9 / rate)));
      double now =
          std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
      shell->emit(event, Json{{"t", now}, {"seq", i}, {"pad", pad}});
    }
    // Let the last frame go out before reading the main thread's time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The pause above is included, so the default 5 s burst is divided by about 5.1 s when the CPU
    // share is worked out.
    const double wall = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    const double cpu = main_cpu_ms() - cpu0;
    answer(r, Json{{"emitted", n}, {"wallMs", wall}, {"mainCpuMs", cpu}, {"mainCpuShare", cpu / wall}});
  }).detach();
}

}  // namespace lode::desktop::testing
