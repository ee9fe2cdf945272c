#pragma once
// One home, more than one program: a desktop window beside the CLI, or two windows. Each
// keeps its own connection; SQLite serialises their writes. What this adds is for the steps
// around a connection that only the store's one user may take: judging a log damaged,
// copying the files aside and rebuilding a damaged file.
#include <chrono>
#include <filesystem>

namespace lode::store {

// Whether another process has the database at `file` open now. SQLite's unix layer holds a
// shared lock on byte 128 of "<file>-shm" (its dead-man switch) for as long as a connection
// is open; it is only tested here, never taken. Call it before this process opens the
// file: closing a descriptor of the "-shm" file would drop the locks this process's own
// connection holds on it.
bool held_by_another(const std::filesystem::path& file);

// Keeps two programs from running their start-up (or closing) steps on one store at once,
// so that the second sees the first's connection. A lock on the store's folder, waited for
// at most `limit`; when it is not had by then, `held()` is false and the caller acts as if
// another program had the store.
class StartGate {
 public:
  StartGate(const std::filesystem::path& folder, std::chrono::milliseconds limit);
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;
  ~StartGate();
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace lode::store
