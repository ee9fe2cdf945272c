/*
 * Events, questions, URLs and reveals each go to the callback as one JSON object, and nothing is
 * opened or shown. Questions get the answer fixed at construction, while `exit` and `restart` only
 * record a request for the owner to read.
 */
#include "platform/headless_shell.hpp"

namespace lode {

void HeadlessShell::emit(std::string_view event, const Json& payload) {
  Json line;
  line["event"] = event;
  line["payload"] = payload;
  // An indent of -1 keeps the text on one line, and `replace` swaps invalid UTF-8 for U+FFFD where
  // the default would throw.
  write_(line.dump(-1, ' ', false, Json::error_handler_t::replace));
}

rt::awaitable<bool> HeadlessShell::confirm(std::string title, std::string message) {
  Json line;
  line["shell"] = "confirm";
  line["title"] = title;
  line["message"] = message;
  line["answer"] = confirm_;
  write_(line.dump(-1, ' ', false, Json::error_handler_t::replace));
  co_return confirm_;
}

Status HeadlessShell::open_url(const std::string& url) {
  Json line;
  line["shell"] = "open_url";
  line["url"] = url;
  write_(line.dump(-1, ' ', false, Json::error_handler_t::replace));
  return {};
}

Status HeadlessShell::reveal(const std::filesystem::path& path, bool select) {
  Json line;
  line["shell"] = "reveal";
  line["path"] = path.string();
  line["select"] = select;
  write_(line.dump(-1, ' ', false, Json::error_handler_t::replace));
  return {};
}

void HeadlessShell::exit(int code) {
  // The code is stored before the flag, so a thread that sees the flag set finds the code already
  // there.
  exit_code_ = code;
  exit_requested_ = true;
}

void HeadlessShell::restart() { exit(0); }

}  // namespace lode
