// The desktop program: the packaged interface in GTK + WebKitGTK windows over the core.
#include "desktop/desktop.hpp"

int main(int argc, char** argv) { return lode::desktop::run_desktop(argc, argv); }
