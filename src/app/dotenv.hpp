#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lode::dotenv {

// The first regular file named ".env" in `start` or its parents, nearest first.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);

// Parses KEY=VALUE lines ("export " prefix, '#' comments, single or double quotes).
// A malformed file gives nullopt: it is ignored whole.
std::optional<std::vector<std::pair<std::string, std::string>>> parse(const std::string& text);

// Loads the nearest .env into the environment without overriding variables already set.
// Missing, unreadable or malformed files are ignored silently (the log is not up yet).
void load(const std::filesystem::path& start);

}  // namespace lode::dotenv
