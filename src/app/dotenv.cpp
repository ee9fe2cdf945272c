/*
 * Finds the nearest .env file, parses it and copies its variables into the process environment.
 * load drives the other two: find walks up from the start folder, parse turns the whole text into
 * pairs, and setenv runs only once parse has accepted every line, so a bad line late in the file
 * leaves the environment untouched.
 */
#include "app/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lode::dotenv {

namespace fs = std::filesystem;

std::optional<fs::path> find(const fs::path& start) {
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec);
  if (ec) return std::nullopt;
  for (;;) {
    fs::path cand = dir / ".env";
    if (fs::is_regular_file(cand, ec)) return cand;
    // The root folder is its own parent, so this comparison ends the walk there.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

namespace {

bool valid_key(const std::string& k) {
  if (k.empty() || std::isdigit(static_cast<unsigned char>(k[0]))) return false;
  for (unsigned char c : k)
    if (!(std::isalnum(c) || c == '_' || c == '.')) return false;
  return true;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> parse(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    // The second trim allows extra blanks between export and the key.
    if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string key = trim(line.substr(0, eq));
    if (!valid_key(key)) return std::nullopt;
    std::string rest = trim(line.substr(eq + 1));
    std::string value;
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
      char q = rest[0];
      size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == q) {
          closed = true;
          break;
        }
        // Escapes count in double quotes only: \n and \t become control characters, and any other
        // escaped character stands for itself, so \" does not close the value.
        if (q == '"' && c == '\\' && i + 1 < rest.size()) {
          char n = rest[++i];
          value.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
        } else {
          value.push_back(c);
        }
      }
      // Input is read line by line, so a quoted value must close on the line it starts on.
      if (!closed) return std::nullopt;
      std::string tail = trim(rest.substr(i + 1));
      if (!tail.empty() && tail[0] != '#') return std::nullopt;
    } else {
      // A hash needs a blank before it to start a comment: a#b is kept whole, while a #b gives a.
      size_t hash = rest.find(" #");
      value = trim(hash == std::string::npos ? rest : rest.substr(0, hash));
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

void load(const fs::path& start) {
  auto path = find(start);
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return;
  auto vars = parse(ss.str());
  if (!vars) return;
  // With overwrite at 0, a key listed twice keeps its first value.
  for (const auto& [k, v] : *vars) ::setenv(k.c_str(), v.c_str(), /*overwrite=*/0);
}

}  // namespace lode::dotenv
