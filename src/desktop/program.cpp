#include "desktop/program.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "desktop/desktop.hpp"
#include "platform/glib_log.hpp"

namespace lode::desktop {

namespace {

std::vector<std::string> g_original_env;
std::vector<std::string> g_original_args;

// The same executable again, with the arguments and environment it was first given.
int restart_process() {
  std::vector<char*> envp, args;
  for (auto& s : g_original_env) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : g_original_args) args.push_back(s.data());
  args.push_back(nullptr);
  std::fflush(nullptr);
  ::execve("/proc/self/exe", args.data(), envp.data());
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int run_desktop(int argc, char** argv, TestHooks& hooks) {
  // Kept before .env is loaded: a restart starts again with the environment we were given.
  for (char** e = environ; e && *e; ++e) g_original_env.emplace_back(*e);
  for (int i = 0; i < argc; ++i) g_original_args.emplace_back(argv[i]);
  ::signal(SIGPIPE, SIG_IGN);

  app::early_init();
  // GLib, GTK and WebKit records join the process log (GLib's own writer until it is installed).
  glib_log::route();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Failed to setup app: cannot open the display\n");
    return 1;
  }
  auto* desktop = new Desktop(hooks);  // lives until the process ends
  set_shell(&desktop->shell);
  int code = desktop->run();
  if (desktop->shell.restart_requested()) return restart_process();
  return code;
}

}  // namespace lode::desktop
