#include "rithmic/depth.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>

namespace lode::rithmic {

namespace {

// The rules of one entry after another, over parallel lists of any length; `id(i)` gives
// entry i's order key.
template <class IdAt, class Flag>
void apply_entries(mbo::MboBook& book, int n, IdAt id, const std::int32_t* update, int n_update,
                   const std::int32_t* kind, const double* price, int n_priced, const std::int32_t* size, int n_size,
                   const Flag* prev_flag, const double* prev_price, int n_prev) {
  // Almost every message sends every list whole: that loop runs without the length checks.
  auto run = [&](auto whole) {
    for (int i = 0; i < n; ++i) {
      // Numeric ids go straight in as numbers, in registers.
      const mbo::OrderKey k = id(i);
      if ((whole || i < n_update) && update[i] == 3) {
        if (k.numeric) {
          book.remove_number(k.number);
        } else {
          book.remove(k);
        }
        continue;
      }
      if (!whole && i >= n_priced) continue;
      mbo::Side side = kind[i] == 1 ? mbo::Side::Bid : mbo::Side::Ask;
      double qty = whole || i < n_size ? static_cast<double>(size[i]) : 0.0;
      // Set without a branch: whether a previous price came is as good as random.
      std::optional<double> prev;
      if (whole || i < n_prev) prev = prev_price[i];
      if (!(whole || i < n_prev) || !prev_flag[i]) prev.reset();
      if (k.numeric) {
        book.change_number(k.number, price[i], side, qty, prev);
      } else {
        book.change(k, price[i], side, qty, prev);
      }
    }
  };
  if (n_update >= n && n_priced >= n && n_size >= n && n_prev >= n) {
    run(std::true_type{});
  } else {
    run(std::false_type{});
  }
}

// The field numbers of DepthByOrder that the book reads.
constexpr std::uint32_t kUpdateType = 110121;
constexpr std::uint32_t kOrderId = 149238;
constexpr std::uint32_t kTransactionType = 153612;
constexpr std::uint32_t kDepthPrice = 154405;
constexpr std::uint32_t kDepthSize = 154406;
constexpr std::uint32_t kPrevDepthPrice = 154906;
constexpr std::uint32_t kPrevDepthPriceFlag = 154930;

inline bool varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
  return rti::read_varint(p, end, v);
}

// One varint field's element, or each element of its packed form.
template <class T, class Conv>
bool numbers(const std::uint8_t*& p, const std::uint8_t* end, unsigned wt, std::vector<T>& out, Conv conv) {
  std::uint64_t v;
  if (wt == 0) {
    if (!varint(p, end, v)) return false;
    out.push_back(conv(v));
    return true;
  }
  std::uint64_t len;
  if (wt != 2 || !varint(p, end, len) || len > static_cast<std::uint64_t>(end - p)) return false;
  const std::uint8_t* stop = p + len;
  while (p < stop) {
    if (!varint(p, stop, v)) return false;
    out.push_back(conv(v));
  }
  return true;
}

// One double field's element, or each element of its packed form.
bool doubles(const std::uint8_t*& p, const std::uint8_t* end, unsigned wt, std::vector<double>& out) {
  std::uint64_t len = 8;
  if (wt == 2) {
    if (!varint(p, end, len) || len > static_cast<std::uint64_t>(end - p) || len % 8 != 0) return false;
  } else if (wt != 1 || end - p < 8) {
    return false;
  }
  const std::size_t at = out.size();
  out.resize(at + len / 8);
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(out.data() + at, p, len);  // little-endian IEEE doubles, as on the wire
  p += len;
  return true;
}

bool skip(const std::uint8_t*& p, const std::uint8_t* end, unsigned wt) {
  std::uint64_t v;
  switch (wt) {
    case 0: return varint(p, end, v);
    case 1:
      if (end - p < 8) return false;
      p += 8;
      return true;
    case 2:
      if (!varint(p, end, v) || v > static_cast<std::uint64_t>(end - p)) return false;
      p += v;
      return true;
    case 5:
      if (end - p < 4) return false;
      p += 4;
      return true;
    default: return false;  // groups: the strict check has let none through here
  }
}

}  // namespace

void apply_depth_events(mbo::MboBook& book, const rti::DepthByOrder& msg) {
  // The repeated fields are read through their arrays: the per-element accessors of the string
  // field are calls into the protobuf library, a large share of the cost of a small update.
  const auto& ids = msg.exchange_order_id();
  auto it = ids.begin();
  const int n_priced = std::min(msg.depth_price_size(), msg.transaction_type_size());
  const int n_prev = std::min(msg.prev_depth_price_flag_size(), msg.prev_depth_price_size());
  apply_entries(
      book, ids.size(), [&](int i) { return mbo::order_key(it[i]); }, msg.update_type().data(), msg.update_type_size(),
      msg.transaction_type().data(), msg.depth_price().data(), n_priced, msg.depth_size().data(), msg.depth_size_size(),
      msg.prev_depth_price_flag().data(), msg.prev_depth_price().data(), n_prev);
}

Status decode_depth(std::string_view frame, DepthFrame& out) {
  // Every check (sizes, wire types, UTF-8, packed lists) and its error text, with no copy.
  if (Status s = rti::check(frame, *rti::DepthByOrder::descriptor()); !s) return s;
  out.ids.clear();
  out.text.clear();
  out.update_type.clear();
  out.transaction_type.clear();
  out.depth_price.clear();
  out.depth_size.clear();
  out.prev_depth_price.clear();
  out.prev_depth_price_flag.clear();
  auto p = reinterpret_cast<const std::uint8_t*>(frame.data());
  const auto end = p + frame.size();
  auto int32 = [](std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
  auto flag = [](std::uint64_t v) { return static_cast<std::uint8_t>(v != 0); };
  const auto malformed = [] { return Status(err("DepthByOrder: malformed message")); };
  while (p != end) {
    std::uint64_t key;
    if (!varint(p, end, key)) return malformed();
    const unsigned wt = key & 7;
    bool ok = true;
    switch (static_cast<std::uint32_t>(key >> 3)) {
      case kOrderId: {
        std::uint64_t len;
        if (wt != 2 || !varint(p, end, len) || len > static_cast<std::uint64_t>(end - p)) return malformed();
        std::string_view id(reinterpret_cast<const char*>(p), len);
        p += len;
        mbo::OrderKey k = mbo::order_key(id);
        if (k.numeric) {
          out.ids.push_back({true, k.number, 0, 0});
        } else {
          out.ids.push_back(
              {false, 0, static_cast<std::uint32_t>(out.text.size()), static_cast<std::uint32_t>(id.size())});
          out.text.append(id);
        }
        break;
      }
      case kUpdateType: ok = numbers(p, end, wt, out.update_type, int32); break;
      case kTransactionType: ok = numbers(p, end, wt, out.transaction_type, int32); break;
      case kDepthSize: ok = numbers(p, end, wt, out.depth_size, int32); break;
      case kPrevDepthPriceFlag: ok = numbers(p, end, wt, out.prev_depth_price_flag, flag); break;
      case kDepthPrice: ok = doubles(p, end, wt, out.depth_price); break;
      case kPrevDepthPrice: ok = doubles(p, end, wt, out.prev_depth_price); break;
      default: ok = skip(p, end, wt); break;
    }
    if (!ok) return malformed();
  }
  return {};
}

void apply_depth_events(mbo::MboBook& book, const DepthFrame& f) {
  const int n_priced = static_cast<int>(std::min(f.depth_price.size(), f.transaction_type.size()));
  const int n_prev = static_cast<int>(std::min(f.prev_depth_price_flag.size(), f.prev_depth_price.size()));
  apply_entries(
      book, static_cast<int>(f.ids.size()), [&](int i) { return f.key(static_cast<std::size_t>(i)); },
      f.update_type.data(), static_cast<int>(f.update_type.size()), f.transaction_type.data(), f.depth_price.data(),
      n_priced, f.depth_size.data(), static_cast<int>(f.depth_size.size()), f.prev_depth_price_flag.data(),
      f.prev_depth_price.data(), n_prev);
}

}  // namespace lode::rithmic
