#include "store/shared.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace lode::store {

namespace {
// Where SQLite's unix layer keeps the lock each open connection holds shared: after the
// eight WAL locks that begin at byte 120 of the "-shm" file.
constexpr off_t kDeadManSwitch = 128;
// A look that fails is tried again, a few times, for an error that passes.
constexpr int kLookTries = 3;
constexpr std::chrono::milliseconds kLookPause{20};
}  // namespace

Holder held_by_another(const std::filesystem::path& file) {
  std::filesystem::path shm = file;
  shm += "-shm";
  int error = 0;
  for (int attempt = 0; attempt < kLookTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kLookPause);
    int fd;
    do fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOENT) return {};  // no "-shm" file: nobody has the store open in WAL mode
    if (fd < 0) {
      error = errno;
      continue;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kDeadManSwitch;
    probe.l_len = 1;
    const int r = ::fcntl(fd, F_GETLK, &probe);
    error = errno;
    ::close(fd);
    if (r == 0) return {probe.l_type != F_UNLCK ? Holder::Is::Another : Holder::Is::Nobody, 0};
  }
  return {Holder::Is::Unknown, error};
}

StartGate::StartGate(const std::filesystem::path& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) error_ = errno;
}

bool StartGate::wait(std::chrono::milliseconds limit) {
  if (held_ || fd_ < 0) return held_;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return held_ = true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = errno;
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

StartGate::~StartGate() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

}  // namespace lode::store
