/*
 * Builds release archives in memory with libarchive and serves one over HTTP. release_layout()
 * lists the entries of a plausible release, altered by a mode word into a case an installer must
 * handle; make_tar_gz() or make_zip() turns that list into bytes. Those bytes go to the
 * ReleaseFake constructor, and sha256_hex() gives the digest a test can compare them with.
 */
#include "fakes/release_fake.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

#include <fmt/format.h>

namespace fakes {

namespace {

// The write callback libarchive hands its output to. It must return the number of bytes taken; a
// negative value would mean an error.
la_ssize_t append(struct archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

std::string build(const std::vector<ArchiveEntry>& entries, bool zip) {
  // Declared before the archive handle so that it is destroyed after it: the handle holds a
  // pointer to this string and may still write through it while being freed.
  std::string out;
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  if (zip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
  }
  // A last block size of 1 turns off padding, so the output ends where the archive data ends.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open(a.get(), &out, nullptr, &append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a.get()));
  for (const auto& e : entries) {
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(en.get(), e.path.c_str());
    archive_entry_set_perm(en.get(), e.mode);
    switch (e.kind) {
      case ArchiveEntry::File:
        archive_entry_set_filetype(en.get(), AE_IFREG);
        // The size goes into the header, so it has to be set before archive_write_header() and
        // must match the data written after it.
        archive_entry_set_size(en.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Dir: archive_entry_set_filetype(en.get(), AE_IFDIR); break;
      case ArchiveEntry::Symlink:
        archive_entry_set_filetype(en.get(), AE_IFLNK);
        archive_entry_set_symlink(en.get(), e.content.c_str());
        break;
      case ArchiveEntry::Hardlink:
        // A hard link is a regular file entry that names its target. As with a symlink, content
        // holds the target path, and no data follows the header.
        archive_entry_set_filetype(en.get(), AE_IFREG);
        archive_entry_set_hardlink(en.get(), e.content.c_str());
        break;
      case ArchiveEntry::Fifo: archive_entry_set_filetype(en.get(), AE_IFIFO); break;
      case ArchiveEntry::CharDevice:
        archive_entry_set_filetype(en.get(), AE_IFCHR);
        archive_entry_set_rdev(en.get(), makedev(1, 3));
        break;
    }
    if (archive_write_header(a.get(), en.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
    if (e.kind == ArchiveEntry::File && !e.content.empty())
      archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  // Closing flushes the compressor and writes the archive's trailer into out, so it must come
  // before out is returned.
  archive_write_close(a.get());
  return out;
}

}  // namespace

std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) { return build(entries, false); }
std::string make_zip(const std::vector<ArchiveEntry>& entries) { return build(entries, true); }

// A mode that matches none of the names below gives the plain layout with one server script.
std::vector<ArchiveEntry> release_layout(std::string_view mode, std::string_view server_script) {
  using E = ArchiveEntry;
  std::vector<E> v = {
      {"build/", E::Dir, 0755, ""},
      {"build/bin/", E::Dir, 0755, ""},
      {"build/bin/libggml-base.so", E::File, 0644, std::string(4096, 'L')},
      {"build/share/doc/nested/", E::Dir, 0755, ""},
      {"build/share/doc/nested/README", E::File, 0644, "a decoy\n"},
  };
  E server{"build/bin/llama-server", E::File, 0755, std::string(server_script)};
  // Returns before the server is added, leaving only the library, the directories and the decoy.
  if (mode == "no-exe") return v;
  if (mode == "bak") {
    server.path = "build/bin/llama-server.bak";
  } else if (mode == "setuid") {
    // The leading 4 is the set-user-ID bit, on top of 0777 permissions.
    server.mode = 04777;
  } else if (mode == "two") {
    // This goes in ahead of the usual server, so an extractor meets build/llama-server first and
    // build/bin/llama-server later.
    v.push_back({"build/llama-server", E::File, 0755, "#!/bin/sh\necho first\n"});
  } else if (mode == "symlink") {
    v.push_back({"build/bin/libggml.so", E::Symlink, 0777, "libggml-base.so"});
  } else if (mode == "hardlink") {
    v.push_back({"build/bin/libggml.so", E::Hardlink, 0644, "build/bin/libggml-base.so"});
  } else if (mode == "dotdot") {
    // One ".." undoes build/ and the second climbs above the extraction root.
    v.push_back({"build/../../escaped", E::File, 0644, "out"});
  } else if (mode == "absolute") {
    v.push_back({"/tmp/lodestone-escaped", E::File, 0644, "out"});
  } else if (mode == "device") {
    v.push_back({"build/bin/null", E::CharDevice, 0666, ""});
  } else if (mode == "fifo") {
    v.push_back({"build/bin/pipe", E::Fifo, 0644, ""});
  }
  v.push_back(server);
  if (mode == "dot-root" || mode == "dot-root-dotdot") {
    // What `tar -C dir .` writes: the root itself as "./", then every path below it.
    for (auto& e : v) e.path = "./" + e.path;
    // Inserted after the prefixing loop, so the root entry stays "./" and does not become "././".
    v.insert(v.begin(), {"./", E::Dir, 0755, ""});
    if (mode == "dot-root-dotdot") v.push_back({"./../escaped", E::File, 0644, "out"});
  }
  return v;
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  // Two digits per byte keep leading zeros: 0x0a gives "0a", and the 32-byte digest always gives
  // 64 characters.
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

ReleaseFake::ReleaseFake(std::string archive) : archive_(std::move(archive)) {
  server_.fallback([this](const Req& r) {
    // Only the path's prefix is compared, so any file name under this release gets the same
    // archive.
    if (r.path.rfind("/ggml-org/llama.cpp/releases/download/b9487/", 0) == 0) return Resp::text(archive_);
    return Resp::text("not found", 404);
  });
}

}  // namespace fakes
