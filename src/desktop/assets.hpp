#pragma once
// The packaged interface files: a table of brotli-compressed files inside the executable,
// looked up by their absolute path from the package root. Lookup and MIME types are pure
// (tests use them without the blob); decompression lives in assets.cpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lode::desktop {

struct AssetEntry {
  const char* path;      // "/index.html", "/assets/index-1a2b3c.js"
  std::uint64_t offset;  // into the blob
  std::uint64_t size;    // compressed bytes
  std::uint64_t raw;     // bytes once decompressed
  const char* etag;      // first 16 hex digits of the file's SHA-256
};

struct PackagedAssets {
  const unsigned char* blob = nullptr;
  std::span<const AssetEntry> entries;
};

// The files built into this executable (generated with the interface build).
PackagedAssets packaged_assets();

// Decompresses one entry; nullopt when the bytes are damaged.
std::optional<std::string> decompress(const PackagedAssets& pack, const AssetEntry& e);

// The path part of a request to the package: the query and fragment dropped, "/" meaning
// the entry page. Percent-escapes are not decoded: no packaged name needs one, so an
// escaped name simply is not found.
inline std::string_view request_path(std::string_view path) {
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (path.empty() || path == "/") return "/index.html";
  return path;
}

inline const AssetEntry* find_asset(std::span<const AssetEntry> entries, std::string_view path) {
  path = request_path(path);
  for (const auto& e : entries)
    if (path == e.path) return &e;
  return nullptr;
}

inline std::string_view mime_type(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string_view ext = path.substr(dot + 1);
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row kRows[] = {
      {"html", "text/html"},        {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},       {"ico", "image/x-icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},        {"map", "application/json"},
  };
  for (const auto& r : kRows)
    if (r.ext == ext) return r.mime;
  return "application/octet-stream";
}

// The Content-Type header value: text types carry their character set.
inline std::string content_type(std::string_view path) {
  std::string m(mime_type(path));
  if (m.starts_with("text/") || m == "application/json" || m == "image/svg+xml") m += "; charset=utf-8";
  return m;
}

}  // namespace lode::desktop
