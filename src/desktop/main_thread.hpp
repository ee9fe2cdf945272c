#pragma once
// GTK belongs to the main thread; runtime tasks and emitting threads hand their work over.
#include <functional>

namespace lode::desktop {

// Runs `fn` on the GTK main thread: at once when called there, otherwise from the loop, and
// only from the loop: work handed over before it starts waits for it, and after it ends is
// never run.
void on_main(std::function<void()> fn);

}  // namespace lode::desktop
