#pragma once
// The shell of the headless driver: events and shell actions become JSON lines.
#include <functional>
#include <mutex>
#include <string>

#include "platform/shell.hpp"

namespace lode {

class HeadlessShell : public Shell {
 public:
  // `write_line` gets one JSON text per event or action, without line feed.
  explicit HeadlessShell(std::function<void(const std::string&)> write_line, bool confirm_answer = false)
      : write_(std::move(write_line)), confirm_(confirm_answer) {}

  void emit(std::string_view event, const Json& payload) override;
  rt::awaitable<bool> confirm(std::string title, std::string message) override;
  Status open_url(const std::string& url) override;
  Status reveal(const std::filesystem::path& path, bool select) override;
  void exit(int code) override;
  void restart() override;

  bool exit_requested() const { return exit_requested_; }
  int exit_code() const { return exit_code_; }

 private:
  std::function<void(const std::string&)> write_;
  bool confirm_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace lode
