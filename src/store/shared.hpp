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
// connection holds on it. A look that fails (after a few tries, for a passing error) tells
// nothing: "perhaps", never "nobody".
struct Holder {
  enum class Is { Nobody, Another, Unknown } is = Is::Nobody;
  int error = 0;  // why the look failed (errno), for Unknown
};
Holder held_by_another(const std::filesystem::path& file);

// Keeps two programs from running their start-up steps on one store at once, so that the
// second sees the first's connection: an exclusive lock on the store's folder.
class StartGate {
 public:
  explicit StartGate(const std::filesystem::path& folder);
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;
  ~StartGate();
  // Waits at most `limit` for the lock; whether it is had. Call again to wait on.
  bool wait(std::chrono::milliseconds limit);
  bool held() const { return held_; }
  // Why the folder could not be opened or locked (errno); 0 while nothing failed.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  bool held_ = false;
};

}  // namespace lode::store
