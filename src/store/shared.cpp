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
}  // namespace

bool held_by_another(const std::filesystem::path& file) {
  std::filesystem::path shm = file;
  shm += "-shm";
  int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // no "-shm" file: nobody has the store open in WAL mode
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kDeadManSwitch;
  probe.l_len = 1;
  const bool other = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return other;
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
