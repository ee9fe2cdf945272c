/*
 * Runs the fixed steps before and after the shell's event loop. The hooks reach most other modules
 * through the function pointers in Neighbours, while the runtime and the log are called directly:
 * startup_hook brings both up, and finish takes them down after exit_hook.
 */
#include "app/startup.hpp"

#include <filesystem>

#include "alpaca/alpaca.hpp"
#include "app/commands.hpp"
#include "app/dotenv.hpp"
#include "app/utilities.hpp"
#include "config/datakeys.hpp"
#include "core/runtime.hpp"
#include "databento/databento.hpp"
#include "kraken/kraken.hpp"
#include "localmodel/install.hpp"
#include "localmodel/localmodel.hpp"
#include "net/tls.hpp"
#include "store/store.hpp"

namespace lode::app {

Neighbours real_neighbours() {
  // Filled by position, and several members share the type void (*)(), so two swapped entries
  // would still compile. stop_runtime is the local model's stop; the task runtime is shut down in
  // finish.
  return Neighbours{
      &remove_stale_temporaries, &store::init,         &kraken::start_recorders, &config::copy_datakeys_at_startup,
      &localmodel::stop,         &alpaca::stop_stream, &databento::stop_live,    &store::close,
  };
}

void early_init() {
  // One process-wide TLS setup before any client exists; repeated calls are harmless.
  net::init();
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) dotenv::load(cwd);
}

std::string setup_failure_text(const std::string& reason) {
  return "Failed to setup app: error encountered during setup hook: failed to initialize plugin `log`: " + reason;
}

Status startup_hook(log::Options log_opts, const Neighbours& n) {
  // The command list checks itself (its count of names, each once) here rather than at the first
  // request a window sends.
  (void)cmd::all();
  rt::start();
  // A failure here returns before any neighbour is called, but after the runtime has started.
  if (auto st = log::install(std::move(log_opts)); !st) return st;
  log::info("app_lib", "{}", kStartText);
  n.remove_stale_temporaries();
  // A store that does not open is logged and start-up goes on.
  if (auto st = n.store_init(); !st)
    log::error("store", "could not open the store, journal falls back to local storage: {}", st.message());
  n.start_recorders();
  n.copy_datakeys();
  return {};
}

void exit_hook(const Neighbours& n) {
  n.stop_runtime();
  n.stop_alpaca_stream();
  n.stop_databento_live();
  n.close_store();
}

void finish() {
  // The warning has to come before the flush and uninstall below, or it would miss the log.
  if (!rt::shutdown(std::chrono::milliseconds(3000)))
    log::warn("app_lib", "exit: background work still running after 3000ms; leaving it behind");
  log::flush();
  log::uninstall();
}

void set_release_digest(std::string hex) { localmodel::set_release_digest(std::move(hex)); }

}  // namespace lode::app
