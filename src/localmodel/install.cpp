/*
 * Brings one llama-server variant onto disk and hands back the path of its executable.
 * ensure_variant_blocking streams the release archive to a file while hashing it, compares the
 * digest, unpacks through extract into a temporary sibling folder, and only then marks that folder
 * and renames it to its final name. The digest comes from the table or from an override guarded by
 * a mutex, and can_install asks the same lookup. Installs must not overlap, since each one first
 * deletes the leftovers of others; on_runtime_thread provides for that by running jobs on a pool
 * of one thread and resuming the caller on its own executor.
 */
#include "localmodel/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"
#include "platform/folders.hpp"

namespace lode::localmodel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "runtime";

// The llama.cpp project's release downloads.
const net::Endpoint kRelease{"llama.release", "https://github.com"};

std::mutex g_digest_mu;
// Never destroyed: a worker still running at exit may use it.
std::optional<std::string>& g_digest_override = *new std::optional<std::string>();

// The override answers only for names asset_for gives on this platform; any other name still goes
// to the table. The lock covers the override alone, as the table is constant.
std::optional<std::string> pinned_digest(std::string_view asset) {
  {
    std::lock_guard lk(g_digest_mu);
    if (g_digest_override) {
      for (Variant v : {Variant::Cpu, Variant::Vulkan})
        if (asset_for(v) == asset) return g_digest_override;
    }
  }
  return expected_sha256(asset);
}

// Ignores ASCII case, since Sha256::hex writes lower case while a pinned or overriding digest may
// be in capitals: "AB12" equals "ab12". Different lengths never match.
bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// Where an entry's path leads: outside the destination (absolute, a ".." component, empty),
// to the destination itself (only "." segments, as `tar -C dir .` writes "./"), or inside.
enum class Place { Unsafe, Root, Inside };
// Judges the text of the name alone and touches no disk. "bin/x" is Inside and "./" is Root;
// "a/../b" is Unsafe even though it would resolve to a place inside, because a single ".." part
// decides.
Place place_of(std::string_view name, bool backslash_too) {
  if (name.empty() || name.front() == '/') return Place::Unsafe;
  // In a zip a backslash also separates parts, and a colon in second place reads as a drive, so
  // "C:x" and "\x" are refused like an absolute path.
  if (backslash_too && (name.front() == '\\' || (name.size() > 1 && name[1] == ':'))) return Place::Unsafe;
  std::size_t pos = 0;
  bool any = false;
  // The bound includes name.size() so that a trailing separator yields one last empty part, which
  // is ignored; pos then becomes size + 1 and the loop ends.
  while (pos <= name.size()) {
    std::size_t end = name.find_first_of(backslash_too ? "/\\" : "/", pos);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(pos, end - pos);
    if (part == "..") return Place::Unsafe;
    if (!part.empty() && part != ".") any = true;
    pos = end + 1;
  }
  return any ? Place::Inside : Place::Root;
}

using ReadPtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WritePtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

std::string archive_text(struct archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "archive error";
}

// Copies entries one by one from a libarchive reader to a disk writer. The first error returns at
// once and leaves what was already written in dest, so the caller must discard the folder on
// failure.
Status extract(const fs::path& archive_path, const fs::path& dest, bool zip) {
  ReadPtr a(archive_read_new(), &archive_read_free);
  if (zip) {
    archive_read_support_format_zip(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  WritePtr w(archive_write_disk_new(), &archive_write_free);
  // The checks below decide; libarchive's own secure-extract flags are a second guard (all
  // but the one against absolute paths: each entry is written to its full destination path).
  archive_write_disk_set_options(w.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 32768) != ARCHIVE_OK) return err(archive_text(a.get()));
  std::uint64_t total = 0;
  for (;;) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes fall as they get worse: a warning is accepted here and in the checks
    // below, while anything lower, failed or fatal, ends the unpacking.
    if (r < ARCHIVE_WARN) return err(archive_text(a.get()));
    const char* raw = archive_entry_pathname(e);
    // An entry without a readable path becomes an empty name, which place_of calls Unsafe: a tar
    // fails on it, a zip skips it.
    std::string name = raw ? raw : "";
    auto type = archive_entry_filetype(e);
    bool is_link = archive_entry_hardlink(e) != nullptr || type == AE_IFLNK;
    // A zip may mark a folder only by the separator at the end of its name, so the type alone does
    // not settle it.
    bool folder = type == AE_IFDIR || (zip && !name.empty() && (name.back() == '/' || name.back() == '\\'));
    const Place place = place_of(name, zip);
    // Comes before the link check on purpose of order: in a zip, a link with a name outside dest
    // is skipped, while a link with an inside name still fails the call.
    if (zip && place != Place::Inside) {
      archive_read_data_skip(a.get());
      continue;
    }
    if (is_link) return err("unsafe link entry in archive");
    if (!zip && place == Place::Unsafe) return err(fmt::format("unsafe path in archive: {}", name));
    if (!folder && type != AE_IFREG) return err(fmt::format("unsafe entry in archive: {}", name));
    if (place == Place::Root) {
      // The destination itself: it exists already, and keeps its own mode.
      if (!folder) return err(fmt::format("unsafe path in archive: {}", name));
      archive_read_data_skip(a.get());
      continue;
    }

    std::string rel = name;
    if (zip)
      for (char& c : rel)
        if (c == '\\') c = '/';
    fs::path out = (dest / fs::path(rel).relative_path()).lexically_normal();
    if (folder) {
      // A zip folder known only by its name may carry another type; without this the writer would
      // create a file there. Folders have no data, hence size 0.
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_size(e, 0);
    }
    // Never setuid, setgid or sticky, never writable by group or others; no mode from a zip.
    mode_t perm = zip ? (folder ? 0755 : 0644) : (archive_entry_perm(e) & 0755);
    // The owner needs full access to a folder or later entries could not be written into it: a tar
    // folder of mode 0555 ends as 0755.
    if (folder) perm |= 0700;
    archive_entry_set_perm(e, perm);
    archive_entry_set_pathname(e, out.c_str());
    std::uint64_t declared = archive_entry_size_is_set(e) ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
    // Turns an oversized entry away before its file is created. The declared size may be missing,
    // and then counts as 0, so the loop below also counts the bytes really read.
    if (total + declared > kMaxUnpackedBytes) return err("the archive unpacks to more than 2 GiB");
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    if (archive_write_header(w.get(), e) < ARCHIVE_WARN) return err(archive_text(w.get()));
    if (!folder) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t off = 0;
      for (;;) {
        int d = archive_read_data_block(a.get(), &buf, &size, &off);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return err(archive_text(a.get()));
        total += size;
        if (total > kMaxUnpackedBytes) return err("the archive unpacks to more than 2 GiB");
        // The block's own offset is passed on, so a sparse entry's data lands in the right place.
        if (archive_write_data_block(w.get(), buf, size, off) < ARCHIVE_WARN) return err(archive_text(w.get()));
      }
    }
    if (archive_write_finish_entry(w.get()) < ARCHIVE_WARN) return err(archive_text(w.get()));
  }
  // libarchive may put off folder modes until close, so a failure can first appear here; the free
  // in WritePtr would drop it unseen.
  if (archive_write_close(w.get()) < ARCHIVE_WARN) return err(archive_text(w.get()));
  return {};
}

// A fresh private folder `<parent>/<prefix>XXXXXX` (mode 0700).
Result<fs::path> temp_folder(const fs::path& parent, const std::string& prefix) {
  // mkdtemp replaces the six X characters inside this very string, which is why it must be a
  // writable copy and is the result afterwards.
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return err(std::error_code(errno, std::generic_category()).message());
  return fs::path(tmpl);
}

// Removes what an earlier, interrupted install left in the build root.
void sweep_leftovers(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return;
  // Paths are gathered first and removed after the walk, so the folder does not change under its
  // iterator.
  std::vector<fs::path> gone;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string n = it->path().filename().string();
    if (n.rfind(".staging-", 0) == 0 || n.find(".tmp-") != std::string::npos) gone.push_back(it->path());
  }
  for (const auto& p : gone) fs::remove_all(p, ec);
}

// Feed every chunk through add, then call hex once: it finalises the context, and nothing may be
// added after it. The 32 digest bytes become 64 lower-case characters.
struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  void add(std::string_view s) { EVP_DigestUpdate(ctx, s.data(), s.size()); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }
};

boost::asio::thread_pool& runtime_pool() {
  // Never destroyed: its thread is the parent of the server child for the whole run.
  static auto* pool = new boost::asio::thread_pool(1);
  return *pool;
}

}  // namespace

Status extract_tar_gz(const fs::path& archive, const fs::path& dest) { return extract(archive, dest, false); }
Status extract_zip(const fs::path& archive, const fs::path& dest) { return extract(archive, dest, true); }

bool can_install(Variant v) {
  auto asset = asset_for(v);
  return asset && pinned_digest(*asset).has_value();
}

// Passing nothing returns to the table's digests.
void set_release_digest(std::optional<std::string> hex) {
  std::lock_guard lk(g_digest_mu);
  g_digest_override = std::move(hex);
}

// The order carries the guarantee: digest known before the download, digest matched before
// unpacking, marker written before the rename. The stop flag matters only during the download and
// right after it; from the hash comparison on, the install runs to its end.
Result<fs::path> ensure_variant_blocking(Variant v, const StopFlag& stop) {
  if (auto exe = installed_variant(v)) return *exe;
  sweep_legacy_install();
  auto asset = asset_for(v);
  if (!asset) return err(fmt::format("no llama.cpp {} build for this platform", variant_name(v)));
  auto dir = runtime_dir(v);
  if (!dir) return dir.error();
  // Staging and unpack folders are made in this same parent as the final folder, so the closing
  // rename stays within one directory instead of crossing file systems.
  fs::path root = dir->parent_path();
  if (auto st = folders::ensure(root); !st) return st.error();
  sweep_leftovers(root);
  // Nothing is fetched that could not be verified.
  auto expected = pinned_digest(*asset);
  if (!expected) return err(fmt::format("no pinned checksum for asset {}", *asset));

  std::string url = kRelease.url() + fmt::format("/ggml-org/llama.cpp/releases/download/{}/{}", kReleaseTag, *asset);
  if (!net::secure_or_loopback(url)) return err("the release address must use https");
  auto staging = temp_folder(root, ".staging-");
  if (!staging) return staging.error();
  // Removes its folder on every way out, early returns included. The staging folder also goes
  // after a success, since only the unpacked tree is kept.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{*staging};

  fs::path archive = *staging / *asset;
  Sha256 sha;
  {
    // The "x" makes fopen fail if the file already exists, so nothing is ever written over.
    std::FILE* f = std::fopen(archive.c_str(), "wbx");
    if (!f) return err(std::error_code(errno, std::generic_category()).message());
    ::fchmod(::fileno(f), 0600);
    // A release asset is served from the host's storage, not from the release page's host.
    auto req = net::get(url).timeout_secs(600).body_cap(kMaxArchiveBytes).redirects_to_any_host();
    // Hash and file get the same bytes in the same order, which lets the digest stand for the
    // archive on disk without reading it again.
    auto on_chunk = [&](std::string_view chunk, const net::Progress&) -> Status {
      sha.add(chunk);
      if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size())
        return err(std::error_code(errno, std::generic_category()).message());
      return {};
    };
    auto res = net::perform_stream(req, on_chunk, stop);
    // Closing flushes the last buffered bytes, so its failure counts as a failed write. It is done
    // before any return below, and the outcome is reported only after a stop or a transfer error.
    bool closed = std::fclose(f) == 0;
    // Asked before the transfer's result, so a stopped start answers kStartStopped even if the
    // download failed because of it or had just finished.
    if (stop && stop->load()) return err(std::string(kStartStopped));
    if (!res) return res.error();
    if (!res->success()) return err(net::status_error(res->status));
    if (!closed) return err("the release archive could not be written");
  }
  std::string got = sha.hex();
  if (!same_digest(got, *expected))
    return err(fmt::format("llama-server checksum mismatch for {}: expected {}, got {}", *asset, *expected, got));

  // Gives a name such as "cpu.tmp-" plus six characters; sweep_leftovers finds it by the ".tmp-"
  // part if the process dies before the rename.
  auto unpack = temp_folder(root, std::string(variant_folder(v)) + ".tmp-");
  if (!unpack) return unpack.error();
  Cleanup unpack_cleanup{*unpack};
  bool zip = asset->size() > 3 && asset->ends_with(".zip");
  if (auto st = zip ? extract_zip(archive, *unpack) : extract_tar_gz(archive, *unpack); !st) return st.error();
  auto exe = find_exe(*unpack, "llama-server");
  if (!exe) return err("llama-server not found after extract");
  std::error_code ec;
  // Files from a zip are unpacked as 0644, so the execute bits have to be set here.
  fs::permissions(*exe, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return err(ec.message());
  {
    // Written while the tree still has its temporary name, so the final name appears together with
    // its marker. The explicit flush brings a write error to light before the rename.
    std::ofstream marker(*unpack / std::string(kInstalledMarker), std::ios::binary | std::ios::trunc);
    marker << got << '\n';
    if (!marker.flush()) return err("the install marker could not be written");
  }
  fs::remove_all(*dir, ec);  // an unmarked, partial install
  // Overwrites the removal's error code, but a removal that left files behind still shows: a
  // folder cannot be renamed onto one that is not empty.
  fs::rename(*unpack, *dir, ec);
  if (ec) return err(ec.message());
  // The tree now belongs to its final place, so the guard is left with nothing to remove.
  unpack_cleanup.p.clear();
  log::info(kLog, "runtime: installed {} build {}", variant_folder(v), kReleaseTag);
  // Looked up anew, because exe still holds a path under the temporary name.
  auto placed = installed_variant(v);
  if (!placed) return err("llama-server not found after extract");
  return *placed;
}

// Suspends the awaiting coroutine while fn runs on the pool. An exception from fn is carried over
// in the shared pointer and rethrown to the awaiting side; escaping on the pool's thread it would
// end the process.
rt::awaitable<void> on_runtime_thread(std::function<void()> fn) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto done = std::make_shared<std::exception_ptr>();
  auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
      [fn = std::move(fn), done, ex](auto handler) mutable {
        // Counts as outstanding work on the caller's executor, which could otherwise run dry and
        // stop while the pool is still busy.
        auto guard = boost::asio::make_work_guard(ex);
        boost::asio::post(runtime_pool(),
                          [fn = std::move(fn), done, h = std::move(handler), guard = std::move(guard)]() mutable {
                            try {
                              fn();
                            } catch (...) {
                              *done = std::current_exception();
                            }
                            auto resume = guard.get_executor();
                            // Posted rather than called, so the coroutine continues on its own
                            // executor and does not occupy the runtime thread.
                            boost::asio::post(resume, std::move(h));
                          });
      },
      boost::asio::use_awaitable);
  co_await std::move(op);
  if (*done) std::rethrow_exception(*done);
}

rt::awaitable<Result<fs::path>> ensure_variant(Variant v) {
  auto out = std::make_shared<std::optional<Result<fs::path>>>();
  std::function<void()> fn = [out, v] { out->emplace(ensure_variant_blocking(v)); };
  co_await on_runtime_thread(std::move(fn));
  // The optional is filled by now: had the install thrown, on_runtime_thread would have rethrown
  // above. No stop flag is passed on this path, so stop() does not cut this install short.
  co_return std::move(**out);
}

}  // namespace lode::localmodel
