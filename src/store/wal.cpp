/*
 * Checks a write-ahead log's bytes without SQLite, by following the checksum chain from the header
 * through the frames. look_at_wal measures how much of the log holds and whether commits lie
 * beyond the first break; committed_pages walks the same chain and maps each page to its newest
 * committed bytes. Both stop trusting frames at the first one that fails.
 */
#include "store/wal.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "core/fileio.hpp"

namespace lode::store {

namespace {

constexpr std::size_t kWalHeader = 32;
constexpr std::size_t kFrameHeader = 24;
constexpr std::uint32_t kMagic = 0x377f0682;  // the low bit tells the checksum's byte order
constexpr std::uint32_t kVersion = 3007000;
constexpr int kReadTries = 3;

std::uint32_t be32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(3) << 24 | u(2) << 16 | u(1) << 8 | u(0);
}

// SQLite's running checksum over 32-bit word pairs, continued from `s`.
struct Sum {
  std::uint32_t a = 0, b = 0;
  bool operator==(const Sum&) const = default;
};

// Each sum feeds the other, so order counts: from zero, the words 1, 2 give a = 1, b = 3, and then
// 3, 4 give a = 7, b = 14. Overflow wraps, as unsigned arithmetic does. The length must be a
// multiple of 8, since a shorter tail is not summed.
Sum checksum(const std::string& bytes, std::size_t at, std::size_t len, bool big_endian, Sum s) {
  for (std::size_t i = at; i + 8 <= at + len; i += 8) {
    s.a += (big_endian ? be32(bytes, i) : le32(bytes, i)) + s.b;
    s.b += (big_endian ? be32(bytes, i + 4) : le32(bytes, i + 4)) + s.a;
  }
  return s;
}

// A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 & 999 is
// 992.
bool valid_page_size(std::uint32_t v) { return v >= 512 && v <= 65536 && (v & (v - 1)) == 0; }

}  // namespace

WalLook look_at_wal(const std::filesystem::path& wal) {
  WalLook look;
  auto read = fileio::read_whole(wal);
  // An error that passes is tried again.
  for (int attempt = 1; !read && attempt < kReadTries; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    read = fileio::read_whole(wal);
  }
  if (!read) {
    look.unreadable = read.message();
    return look;
  }
  if (!*read || (*read)->size() <= kWalHeader) return look;
  const std::string& b = **read;
  const std::uint32_t magic = be32(b, 0);
  const std::uint32_t page = be32(b, 8);
  const bool big_endian = (magic & 1) != 0;
  const Sum header_sum = checksum(b, 0, 24, big_endian, {});
  const bool header_ok = (magic | 1) == (kMagic | 1) && be32(b, 4) == kVersion && valid_page_size(page) &&
                         header_sum == Sum{be32(b, 24), be32(b, 28)};
  // A damaged header hides its page size: SQLite's default is the likeliest.
  const std::size_t frame = kFrameHeader + (valid_page_size(page) ? page : 4096);
  // Division drops an unfinished last frame: with 4096-byte pages a frame takes 4120 bytes, so a
  // file of 8272 bytes holds (8272 - 32) / 4120 = 2.
  look.frames = (b.size() - kWalHeader) / frame;
  if (look.frames == 0) return look;
  if (!header_ok) {
    look.header_damaged = true;
    return look;
  }
  const std::uint32_t salt1 = be32(b, 16), salt2 = be32(b, 20);
  Sum s = header_sum;
  bool broken = false;
  for (std::uint64_t i = 0; i < look.frames; ++i) {
    const std::size_t at = kWalHeader + i * frame;
    const bool ours = be32(b, at + 8) == salt1 && be32(b, at + 12) == salt2;
    if (!broken) {
      // The sum covers the first 8 bytes of the frame's header and then the page; the salts are
      // compared on their own.
      Sum next = checksum(b, at, 8, big_endian, s);
      next = checksum(b, at + kFrameHeader, frame - kFrameHeader, big_endian, next);
      if (ours && be32(b, at) != 0 && next == Sum{be32(b, at + 16), be32(b, at + 20)}) {
        s = next;
        look.intact = i + 1;
        continue;
      }
      // Each sum continues the one before, so no later frame can be verified and only salts are
      // compared from here. If frame 3 of 5 fails and only frames 2 and 5 commit, intact is 2 and
      // lost_commits is 1.
      broken = true;
    }
    // Past the break: a commit stamped with this log's salts was written after the damage.
    if (ours && be32(b, at + 4) != 0) ++look.lost_commits;
  }
  return look;
}

WalPages committed_pages(const std::string& b) {
  WalPages out;
  if (b.size() <= kWalHeader) return out;
  const std::uint32_t magic = be32(b, 0);
  const std::uint32_t page = be32(b, 8);
  const bool big_endian = (magic & 1) != 0;
  const Sum header_sum = checksum(b, 0, 24, big_endian, {});
  if ((magic | 1) != (kMagic | 1) || be32(b, 4) != kVersion || !valid_page_size(page) ||
      !(header_sum == Sum{be32(b, 24), be32(b, 28)}))
    return out;
  out.page_size = page;
  const std::size_t frame = kFrameHeader + page;
  const std::uint32_t salt1 = be32(b, 16), salt2 = be32(b, 20);
  std::unordered_map<std::uint32_t, std::size_t> pending;
  Sum s = header_sum;
  for (std::size_t at = kWalHeader; at + frame <= b.size(); at += frame) {
    if (be32(b, at + 8) != salt1 || be32(b, at + 12) != salt2 || be32(b, at) == 0) break;
    Sum next = checksum(b, at, 8, big_endian, s);
    next = checksum(b, at + kFrameHeader, page, big_endian, next);
    if (!(next == Sum{be32(b, at + 16), be32(b, at + 20)})) break;
    s = next;
    // A page written twice keeps its later offset. Entries wait here until a commit frame, so
    // those after the last commit never reach the result.
    pending[be32(b, at)] = at + kFrameHeader;
    if (const std::uint32_t size = be32(b, at + 4); size != 0) {
      for (const auto& [n, off] : pending) out.at[n] = off;
      pending.clear();
      out.db_pages = size;
    }
  }
  return out;
}

}  // namespace lode::store
