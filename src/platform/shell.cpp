#include "platform/shell.hpp"

#include <atomic>
#include <cstdlib>

namespace lode {

namespace {
std::atomic<Shell*> g_shell{nullptr};
}

Shell& shell() {
  Shell* s = g_shell.load();
  if (!s) std::abort();  // a programming error: the entry sets the shell first
  return *s;
}
void set_shell(Shell* s) { g_shell.store(s); }

}  // namespace lode
