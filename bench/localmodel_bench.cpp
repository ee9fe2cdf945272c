// The local model runtime's long work: a model file streamed from a loopback hub to disk,
// and a release archive hashed and unpacked. Peak heap stays flat whatever the size.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "alloc_counter.hpp"
#include "localmodel/install.hpp"
#include "localmodel/localmodel.hpp"
#include "localmodel/serve.hpp"
#include "net/endpoints.hpp"

#ifdef LODESTONE_BENCH_FAKES
#include "fakes/release_fake.hpp"
#endif

namespace fs = std::filesystem;
namespace lm = lode::localmodel;

namespace {

// Makes a fresh directory and points XDG_DATA_HOME at its data folder for the whole process, so
// call it before anything looks up the data home. The caller deletes the returned directory when
// done.
fs::path temp_home() {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string,
  // not a literal.
  std::string tmpl = (fs::temp_directory_path() / "lodestone-bench-XXXXXX").string();
  fs::path p = ::mkdtemp(tmpl.data());
  ::setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
  return p;
}

// Serves `bytes` of a repeating pattern with a Content-Length to each connection, without
// holding the body in memory.
struct PatternServer {
  int fd = -1;
  std::uint16_t port = 0;
  std::uint64_t bytes;
  std::thread t;
  // The socket is already listening before the thread starts, so a client may connect as soon as
  // the constructor returns; the connection waits in the backlog until accept takes it.
  explicit PatternServer(std::uint64_t n) : bytes(n) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The port was left at zero in the bind, so the kernel picked a free one; it is read back here
    // and turned from network to host byte order.
    port = ntohs(a.sin_port);
    ::listen(fd, 8);
    t = std::thread([this] {
      // The 65,536-byte block is filled once and reused for every write. Each write starts at its
      // first byte again, so only the total length is exact, not an unbroken alphabet across
      // blocks.
      static char block[1 << 16];
      for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>('a' + i % 26);
      for (;;) {
        // Connections are served one after another, and a failed accept is the thread's only way
        // out.
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        // The request is read once and not parsed, so whatever path is asked for gets the same
        // response.
        char req[4096];
        (void)!::read(c, req, sizeof req);
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
        (void)!::write(c, head.data(), head.size());
        for (std::uint64_t left = bytes; left > 0;) {
          // The last write is cut to what is left, and a short write just lowers the count by what
          // was taken. For 64 MiB that is 1,024 full blocks if none is short.
          std::size_t n = left < sizeof block ? left : sizeof block;
          ssize_t w = ::write(c, block, n);
          if (w <= 0) break;
          left -= static_cast<std::uint64_t>(w);
        }
        ::close(c);
      }
    });
  }
  // Shutting the listening socket down wakes a thread blocked in accept, which the join depends
  // on. A transfer under way has to end first.
  ~PatternServer() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    t.join();
  }
};

void BM_ModelDownload(benchmark::State& state) {
  // The argument is in MiB and is widened before the shift: 2048 << 20 is 2,147,483,648, one more
  // than a signed 32-bit int holds.
  const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
  fs::path home = temp_home();
  PatternServer hub(bytes);
  lode::net::endpoints().set("hub", "http://127.0.0.1:" + std::to_string(hub.port));
  benchalloc::reset_peak();
  // The baseline is taken after the server and its thread exist, so their heap is subtracted from
  // the reported peak.
  const std::size_t base = benchalloc::live.load();
  for (auto _ : state) {
    // Each iteration begins with no model on disk; the deletion is inside the timed loop.
    fs::remove_all(home / "data" / "lodestone" / "models");
    auto p = lm::fetch_model("org/name", "m-Q4_K_M.gguf", bytes);
    if (!p) state.SkipWithError(p.message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["peak_heap_kb"] = static_cast<double>(benchalloc::peak.load() - base) / 1024.0;
  // The port closes when hub goes out of scope, so the address is replaced before that.
  lode::net::endpoints().set("hub", "");
  fs::remove_all(home);
}
BENCHMARK(BM_ModelDownload)->Arg(64)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef LODESTONE_BENCH_FAKES
void BM_ReleaseHashAndUnpack(benchmark::State& state) {
  fs::path home = temp_home();
  // 100 MB of little-compressible library bytes beside the server.
  std::string lib(100u << 20, '\0');
  // A xorshift generator with a fixed seed gives the same bytes on every run. The seed must not be
  // zero, since zero would stay zero through all three shifts.
  std::uint64_t x = 88172645463325252ull;
  for (auto& c : lib) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  auto layout = fakes::release_layout("good", "#!/bin/sh\n");
  // Moving the string avoids a second 100 MiB copy; lib is not used after this.
  layout.push_back({"build/bin/libbig.so", fakes::ArchiveEntry::File, 0644, std::move(lib)});
  fakes::ReleaseFake release(fakes::make_tar_gz(layout));
  lode::net::endpoints().set("llama.release", release.url());
  // The digest has to belong to the archive being served, so it is taken from the same fake that
  // supplies the URL.
  lm::set_release_digest(release.digest());
  // Throughput is counted in compressed archive bytes, not in the larger unpacked size.
  const std::size_t archive_bytes = release.archive().size();
  benchalloc::reset_peak();
  const std::size_t base = benchalloc::live.load();
  for (auto _ : state) {
    fs::remove_all(home / "data");
    auto r = lm::ensure_variant_blocking(lm::Variant::Cpu);
    if (!r) state.SkipWithError(r.message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(archive_bytes) * state.iterations());
  state.counters["peak_heap_kb"] = static_cast<double>(benchalloc::peak.load() - base) / 1024.0;
  lm::set_release_digest(std::nullopt);
  lode::net::endpoints().set("llama.release", "");
  fs::remove_all(home);
}
// The peak above includes the in-process fake's copies of the archive it sends; this one
// measures the unpacking alone, from a file.
void BM_ReleaseUnpack(benchmark::State& state) {
  fs::path home = temp_home();
  std::string lib(100u << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (auto& c : lib) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  auto layout = fakes::release_layout("good", "#!/bin/sh\n");
  layout.push_back({"build/bin/libbig.so", fakes::ArchiveEntry::File, 0644, std::move(lib)});
  fs::path archive = home / "release.tar.gz";
  {
    // The scope frees the in-memory archive once it is written out, leaving the file as the only
    // copy for the loop to read.
    std::string bytes = fakes::make_tar_gz(layout);
    std::FILE* f = std::fopen(archive.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Drops the 100 MiB library entry before the baseline is taken.
  layout.clear();
  layout.shrink_to_fit();
  benchalloc::reset_peak();
  const std::size_t base = benchalloc::live.load();
  for (auto _ : state) {
    // Each iteration unpacks into a new, empty directory, so no file from the previous one is
    // there to be overwritten.
    fs::remove_all(home / "out");
    fs::create_directories(home / "out");
    auto st = lm::extract_tar_gz(archive, home / "out");
    if (!st) state.SkipWithError(st.message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(fs::file_size(archive)) * state.iterations());
  state.counters["peak_heap_kb"] = static_cast<double>(benchalloc::peak.load() - base) / 1024.0;
  fs::remove_all(home);
}
BENCHMARK(BM_ReleaseHashAndUnpack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReleaseUnpack)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace
