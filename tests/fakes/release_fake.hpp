#pragma once
// The llama.cpp release downloads as the runtime fetches them: archives built at test time
// around a stand-in `llama-server`, in a good layout or one of the broken ones.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

struct ArchiveEntry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  std::string path;
  Kind kind = File;
  unsigned mode = 0644;
  std::string content;  // File: its bytes; Symlink and Hardlink: the target
};

// A gzip-compressed tar, or a zip, of these entries.
std::string make_tar_gz(const std::vector<ArchiveEntry>& entries);
std::string make_zip(const std::vector<ArchiveEntry>& entries);

// The archive layouts the fake can serve: "good" (a llama-server beside a decoy library and
// a nested folder) and "symlink", "hardlink", "dotdot", "absolute", "device", "fifo",
// "setuid", "no-exe", "bak", "two", and "dot-root" (the good one as `tar -C dir .` lays it
// out, "./" first) with "dot-root-dotdot" (the same with "./../escaped" at the end).
std::vector<ArchiveEntry> release_layout(std::string_view mode, std::string_view server_script);

// Lower-case hexadecimal SHA-256.
std::string sha256_hex(std::string_view data);

class ReleaseFake {
 public:
  explicit ReleaseFake(std::string archive);
  std::string url() const { return server_.url(); }
  const std::string& archive() const { return archive_; }
  std::string digest() const { return sha256_hex(archive_); }
  std::size_t downloads() const { return server_.request_count(); }
  HttpServer& server() { return server_; }

 private:
  std::string archive_;
  HttpServer server_;
};

}  // namespace fakes
