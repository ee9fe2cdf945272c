#pragma once
// GTK belongs to the main thread; runtime tasks and emitting threads hand their work over.
#include <functional>
#include <memory>

namespace lode::desktop {

// Runs `fn` on the GTK main thread: at once when called there, otherwise from the loop, and
// only from the loop: work handed over before it starts waits for it, and after it ends is
// never run.
void on_main(std::function<void()> fn);

// Shares `p` with any thread, while its destructor runs on the main thread whichever holder
// lets it go last: for objects that hold GTK or WebKit references.
template <class T>
std::shared_ptr<T> main_thread_owned(T* p) {
  return std::shared_ptr<T>(p, [](T* q) { on_main([q] { delete q; }); });
}

}  // namespace lode::desktop
