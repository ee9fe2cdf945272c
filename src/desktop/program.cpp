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

constexpr const char* kUsage = R"(Usage: lodestone [OPTION]...
The lodestone trading workstation: its windows on the display, demo data where no key is set.

Options:
  -h, --help           print this help and exit
  --display=DISPLAY    the X display to use (default: $DISPLAY); GTK's other standard
                       options are taken as well
Any other option is refused, and nothing starts.

Keys come from the keyring (saved in Settings), else from the environment or a .env file in
the folder the program starts in or a parent: POLYGON_API_KEY, DATABENTO_API_KEY,
LODESTONE_LLM_KEY. The keyring must be unlocked; while it is locked, keys are kept for the
session only and a sign-in fails with an error ending in "keychain is locked". The log is
$XDG_STATE_HOME/com.lodestone.desktop/logs/lodestone.log (~/.local/state/... by default).
)";

// Reads GTK's standard options (without opening the display) and refuses anything else,
// before a store, a log or a connection exists. Returns the refusal, or "".
std::string read_options(int& argc, char**& argv) {
  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_set_help_enabled(context, FALSE);
  g_option_context_set_ignore_unknown_options(context, FALSE);
  g_option_context_set_main_group(context, gtk_get_option_group(FALSE));
  GError* error = nullptr;
  std::string refused;
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    refused = error ? error->message : "the options could not be read";
    g_clear_error(&error);
  } else if (argc > 1) {
    refused = std::string("unexpected argument '") + argv[1] + "'";
  }
  g_option_context_free(context);
  return refused;
}

}  // namespace

int run_desktop(int argc, char** argv, TestHooks& hooks) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  // Kept before .env is loaded: a restart starts again with the environment we were given.
  for (char** e = environ; e && *e; ++e) g_original_env.emplace_back(*e);
  for (int i = 0; i < argc; ++i) g_original_args.emplace_back(argv[i]);
  if (auto refused = read_options(argc, argv); !refused.empty()) {
    std::fprintf(stderr, "lodestone: %s\nTry 'lodestone --help' for the options it takes.\n", refused.c_str());
    return 2;
  }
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
