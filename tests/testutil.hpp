#pragma once
// Small helpers shared by the tests.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/clock.hpp"

namespace testutil {

// A unique temporary folder, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lodestone-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// Polls `done` until it holds or `limit` passes; whether it held. The limit is only a
// ceiling for a test that would otherwise hang: a busy machine may take long to get there.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// eventually() for a silence measured on a stopped test clock: while `done` does not hold, the
// clock moves on by `step` every 50 looks. A frame already on its way is read after a single
// move and counts as heard then, so one move alone may never let the silence run out.
template <class F>
bool eventually_advancing(std::chrono::nanoseconds step, F done,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  int looks = 0;
  return eventually(
      [&] {
        if (done()) return true;
        if (looks++ % 50 == 0) lode::clock::testing::advance(step);
        return false;
      },
      limit);
}

}  // namespace testutil
