#pragma once
// The one process log: level filter, console, size-capped file and a window sink.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/result.hpp"

namespace lode::log {

enum class Level : int { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

inline constexpr std::uint64_t kFileLimit = 5'000'000;

// Lowest accepted level; read without a lock before any formatting.
extern std::atomic<int> g_min_level;

inline bool enabled(Level l) { return static_cast<int>(l) >= g_min_level.load(std::memory_order_relaxed); }

struct Options {
  std::filesystem::path dir;    // folder of lodestone.log
  std::FILE* console = stdout;  // the CLI points this at stderr: stdout carries its protocol
  std::function<void(const std::string& line, int level)> window;  // "log://log" delivery, may be empty
  std::uint64_t file_limit = kFileLimit;
};

// Installs the logger once. Fails when the folder cannot be made, the file cannot be
// opened, or a logger is already installed.
Status install(Options opts);
bool installed();
// Test and shutdown helper: flushes and closes the file, back to "not installed".
void uninstall();
void flush();

void write(Level level, std::string_view target, std::string_view message);

// Renders one line (no line feed) at the current UTC time; exposed for tests.
std::string render(Level level, std::string_view target, std::string_view message);
// Escapes control characters so outside text cannot forge a record.
std::string sanitize(std::string_view message);

template <class... A>
void emit(Level l, std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (!enabled(l)) return;
  write(l, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  emit(Level::Error, t, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  emit(Level::Warn, t, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  emit(Level::Info, t, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  emit(Level::Debug, t, f, std::forward<A>(a)...);
}

}  // namespace lode::log
