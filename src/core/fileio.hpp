#pragma once
#include <cstddef>

namespace lode::fileio {

// Writes all `n` bytes, retrying short writes and EINTR; false on any other failure.
bool write_all(int fd, const char* p, std::size_t n);

}  // namespace lode::fileio
