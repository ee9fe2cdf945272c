// The desktop program: the packaged interface in GTK + WebKitGTK windows over the core.
#include "platform/gtk/desktop.hpp"

int main(int argc, char** argv) { return lode::gtk::run_desktop(argc, argv); }
