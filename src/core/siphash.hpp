#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with a 128-bit key: a
// stable, fast 64-bit hash of short texts, the same on every machine and every run.
#include <cstdint>
#include <string_view>

namespace lode::siphash {

std::uint64_t hash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace lode::siphash
