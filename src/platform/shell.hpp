#pragma once
// What the core needs of the desktop: events to every window, an OK/Cancel question,
// opening a URL, revealing a path, exit and restart. The GTK shell and the headless
// driver each implement it.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode {

using Json = nlohmann::ordered_json;

class Shell {
 public:
  virtual ~Shell() = default;
  // Broadcast a named event with a JSON payload to every window; never blocks.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // A warning dialog with OK and Cancel; true only on OK. Never blocks a runtime thread.
  virtual rt::awaitable<bool> confirm(std::string title, std::string message) = 0;
  // Hands a web URL to the default browser; returns once handed over.
  virtual Status open_url(const std::string& url) = 0;
  // Shows a folder, or the folder of a file with the file selected.
  virtual Status reveal(const std::filesystem::path& path, bool select) = 0;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

// The process's shell, set once by the program entry before the start-up hook runs.
Shell& shell();
void set_shell(Shell* s);

}  // namespace lode
