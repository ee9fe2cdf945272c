#pragma once
// Start-up and exit: the fixed order of steps around the shell's event loop.
#include <string>

#include "core/log.hpp"
#include "core/result.hpp"

namespace lode::app {

inline constexpr const char* kStartText = "lodestone 0.2.5 started";

// The other modules' start-up and exit calls, replaceable so the order can be tested.
struct Neighbours {
  int (*remove_stale_temporaries)();
  Status (*store_init)();
  void (*start_recorders)();
  void (*copy_datakeys)();
  void (*stop_runtime)();
  void (*stop_alpaca_stream)();
  void (*stop_databento_live)();
  void (*close_store)();
};
Neighbours real_neighbours();

// Before the shell exists: the TLS provider, then the nearest .env.
void early_init();

// The start-up hook, in order: logging, the start text, the temporaries a killed run left
// behind, the store, the book recorders, the data keys. Only a failed logging installation
// is an error.
Status startup_hook(log::Options log_opts, const Neighbours& n = real_neighbours());

// The exit hook: the local model server, the Alpaca stream, the Databento feed, then the
// store, closed so that its write-ahead log is folded into the file.
void exit_hook(const Neighbours& n = real_neighbours());

// After the exit hook: stop the runtime, join its pools with a bounded wait, flush the log.
void finish();

// lodestone-cli's test seam: the digest this platform's release assets are checked against.
void set_release_digest(std::string hex);

// Wraps a failed start-up hook in the texts the process ends with.
std::string setup_failure_text(const std::string& reason);

}  // namespace lode::app
