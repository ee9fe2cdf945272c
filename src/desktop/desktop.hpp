#pragma once
// The desktop program on GTK 3 + WebKitGTK 4.1: the packaged interface in web-view
// windows, the command bridge, events, the OK/Cancel dialog, exit, restart and updates.
namespace lode::desktop {

// The whole desktop process: start-up, windows, the start-up hook, the event loop, the
// exit hook and, when asked for, a restart. Returns the process exit code.
int run_desktop(int argc, char** argv);

}  // namespace lode::desktop
