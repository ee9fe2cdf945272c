// The desktop program: the packaged interface in GTK + WebKitGTK windows over the core.
// Which test hooks it has (none, in the program people run) is chosen at link time.
#include "desktop/program.hpp"

int main(int argc, char** argv) { return lode::desktop::run_desktop(argc, argv, lode::desktop::test_hooks()); }
