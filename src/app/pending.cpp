// Commands of modules that do not exist yet, grouped by the module each will move to with
// its code. Each row reads and checks its arguments as it will, then answers
// "{name} is not built yet". Every module has landed: the rows still waiting sit in their
// own modules' tables.
#include "app/pending.hpp"

#include "cmd/row.hpp"

namespace lode::app {

cmd::Rows pending_commands() { return {}; }

}  // namespace lode::app
