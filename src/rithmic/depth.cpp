#include "rithmic/depth.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>

namespace lode::rithmic {

namespace {

// The rules of one entry after another, over parallel lists of any length; `id(i)` gives
// entry i's order key, asked once for each entry in order.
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
      std::int32_t qty = whole || i < n_size ? size[i] : 0;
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

// The fields of DepthByOrder. A walk over a frame holds them to their wire types as the strict
// decode does; the tests check it against that decode, field by field and wire type by wire type.
enum Field : std::uint32_t {
  kSymbol = 110100,
  kExchange = 110101,
  kUpdateType = 110121,
  kSequenceNumber = 112002,
  kOrderId = 149238,
  kSsboe = 150100,
  kUsecs = 150101,
  kSourceSsboe = 150400,
  kSourceUsecs = 150401,
  kSourceNsecs = 150404,
  kJopSsboe = 150600,
  kJopNsecs = 150604,
  kTransactionType = 153612,
  kDepthOrderPriority = 153613,
  kDepthPrice = 154405,
  kDepthSize = 154406,
  kTemplateId = 154467,
  kPrevDepthPrice = 154906,
  kPrevDepthPriceFlag = 154930,
};

// One pass over a frame read as DepthByOrder. It finds what template_of() finds (the walk
// fails where that one does), notes whether the strict decode would refuse the frame, and
// fills the lists on the way.
class Walk {
 public:
  Walk(std::string_view frame, DepthFrame& out)
      : p_(reinterpret_cast<const std::uint8_t*>(frame.data())), end_(p_ + frame.size()), out_(out) {
    strict_ = frame.size() <= rti::kMaxFrame;
  }

  // False when the frame is not whole under the general rules (template_of gives nothing).
  bool run() {
    while (p_ != end_) {
      key_at_ = p_;
      std::uint64_t key;
      if (!read_key(key) || key > 0xffffffffu) return false;
      key_len_ = static_cast<std::size_t>(p_ - key_at_);
      wt_ = key & 7;
      field_ = static_cast<std::uint32_t>(key >> 3);
      if (wt_ > 5 || field_ == 0) return false;
      if (!field()) return false;
    }
    return true;
  }
  bool strict() const { return strict_; }
  std::int32_t template_id() const { return template_id_; }

 private:
  static std::int32_t int32(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
  static std::uint8_t flag(std::uint64_t v) { return static_cast<std::uint8_t>(v != 0); }

  // Every key of this message is three bytes long on the wire.
  bool read_key(std::uint64_t& key) {
    if (end_ - p_ >= 3 && (p_[0] & p_[1] & 0x80) && p_[2] < 0x80) {
      key = (p_[0] & 0x7fu) | (p_[1] & 0x7fu) << 7 | std::uint64_t{p_[2]} << 14;
      p_ += 3;
      return true;
    }
    return rti::read_varint(p_, end_, key);
  }
  // An unpacked list comes as a run of the same key: the next element is read without a dispatch.
  // The key just read as its three bytes; a key of another length matches nothing.
  std::uint32_t run_key() const {
    return key_len_ == 3 ? key_at_[0] | key_at_[1] << 8 | std::uint32_t{key_at_[2]} << 16 : 0xffffffffu;
  }
  // True, moving past it, when the key at `p` is `key` again. The runs work on a local copy of
  // the position, which the stores into the lists could otherwise make the compiler reload.
  static bool again(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t key) {
    if (end - p >= 4) [[likely]] {  // a key and at least a byte of its value: one load
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      if ((w & 0xffffffu) != key) return false;
    } else if (end - p < 3 || (p[0] | p[1] << 8 | std::uint32_t{p[2]} << 16) != key) {
      return false;
    }
    p += 3;
    return true;
  }
  // Reads the elements of a run with `one`, which is false when a value runs past the frame.
  template <class One>
  bool run_of(One one) {
    const std::uint32_t key = run_key();
    const std::uint8_t* p = p_;
    const std::uint8_t* const end = end_;
    bool ok;
    do ok = one(p, end);
    while (ok && again(p, end, key));
    p_ = p;
    return ok;
  }
  // Most runs are laid out alike element after element: the same three-byte key, then a value
  // of the same length (a price, a one-byte count, a 13-digit id). Such a stretch is checked at
  // one load, mask and compare an element, without reading the values; the element that breaks
  // the pattern, and the last few bytes of the frame, go the general way. From `q`, at a key:
  // how many elements of `stride` bytes have `want` under `mask` in their first eight bytes.
  static std::size_t alike(const std::uint8_t* q, const std::uint8_t* end, std::size_t stride, std::uint64_t mask,
                           std::uint64_t want) {
    const std::size_t need = std::max<std::size_t>(stride, 8);
    std::size_t m = 0;
    for (std::uint64_t w; static_cast<std::size_t>(end - q) >= need; q += stride, ++m) {
      std::memcpy(&w, q, 8);
      if ((w & mask) != want) break;
    }
    return m;
  }
  // alike() reading each element of the stretch with `one` (given the element's key, it gives its
  // value) onto the end of `list`: one loop, not a count and then a read. An element is read
  // before it is checked, so the loop waits on neither; what the stretch does not cover is
  // dropped again.
  template <class T, class One>
  std::size_t alike_into(FlatList<T>& list, std::size_t stride, std::uint64_t mask, std::uint64_t want, One one) {
    const std::size_t need = std::max<std::size_t>(stride, 8);
    const std::uint8_t* q = key_at_;
    const std::size_t before = list.size();
    T* w = list.extend(static_cast<std::size_t>(end_ - q) / stride);  // as many as could fit
    std::size_t m = 0;
    for (std::uint64_t x; static_cast<std::size_t>(end_ - q) >= need; q += stride, ++m) {
      std::memcpy(&x, q, 8);
      w[m] = one(q);
      if ((x & mask) != want) break;
    }
    list.truncate(before + m);
    return m;
  }
  // For a run of varints, the layout of its first element when that is at most five bytes long:
  // the element's length, and the mask and pattern of its key and its bytes' continuation bits.
  struct Layout {
    std::size_t stride;
    std::uint64_t mask;
    std::uint64_t want;
  };
  std::optional<Layout> varint_layout() const {
    if (key_len_ != 3) return std::nullopt;
    std::uint64_t mask = 0xffffff, want = run_key();
    for (std::size_t k = 0; k < 5 && p_ + k < end_; ++k) {
      mask |= std::uint64_t{0x80} << (8 * (3 + k));
      if (!(p_[k] & 0x80)) return Layout{4 + k, mask, want};
      want |= std::uint64_t{0x80} << (8 * (3 + k));
    }
    return std::nullopt;
  }
  // The value of a varint of the given length, its continuation bits already checked.
  static std::uint64_t varint_of(const std::uint8_t* p, std::size_t len) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < len; ++k) v |= std::uint64_t{p[k] & 0x7fu} << (7 * k);
    return v;
  }
  // Moves past a stretch of `m` elements of `stride` bytes that start at the run's first key,
  // then past the key of the element after it when that is the same key again: true when the
  // run goes on (the position is then at that element's value).
  bool past_alike(std::size_t m, std::size_t stride) {
    p_ = key_at_ + m * stride;
    return again(p_, end_, run_key());
  }

  // A defined field under a wire type not its own: the strict decode refuses the frame, and the
  // walk goes on as template_of() does, skipping the value.
  bool mismatch() {
    strict_ = false;
    return rti::skip_value(p_, end_, wt_, field_);
  }
  bool length(std::uint64_t& len) {
    return rti::read_varint(p_, end_, len) && len <= static_cast<std::uint64_t>(end_ - p_);
  }

  bool field() {
    switch (field_) {
      case kOrderId: return wt_ == 2 ? ids() : mismatch();
      case kUpdateType: return numbers(out_.update_type, [](std::uint64_t v) { return int32(v); });
      case kTransactionType: return numbers(out_.transaction_type, [](std::uint64_t v) { return int32(v); });
      case kDepthSize: return numbers(out_.depth_size, [](std::uint64_t v) { return int32(v); });
      case kPrevDepthPriceFlag: return numbers(out_.prev_depth_price_flag, [](std::uint64_t v) { return flag(v); });
      case kDepthOrderPriority: return unread_numbers();
      case kDepthPrice: return doubles(out_.depth_price);
      case kPrevDepthPrice: return doubles(out_.prev_depth_price);
      case kSymbol:
      case kExchange: return wt_ == 2 ? text() : mismatch();
      case kTemplateId: {
        std::uint64_t v;
        // template_of() gives nothing for this field under any other wire type.
        if (wt_ != 0 || !rti::read_varint(p_, end_, v)) return false;
        template_id_ = int32(v);
        return true;
      }
      case kSequenceNumber:
      case kSsboe:
      case kUsecs:
      case kSourceSsboe:
      case kSourceUsecs:
      case kSourceNsecs:
      case kJopSsboe:
      case kJopNsecs:
        if (wt_ != 0) return mismatch();
        [[fallthrough]];
      default: return rti::skip_value(p_, end_, wt_, field_);
    }
  }

  // Appends a run's values to `list` through a cursor kept in registers; `one` reads one value
  // into its place and is false when the value runs past the frame.
  template <class T, class One>
  bool append_run(FlatList<T>& list, One one) {
    T* w = list.end_ptr();
    T* cap = list.cap_ptr();
    const bool ok = run_of([&](const std::uint8_t*& p, const std::uint8_t* end) {
      if (w == cap) [[unlikely]] {
        list.set_end(w);
        w = list.grow(list.size() + 1);
        cap = list.cap_ptr();
      }
      if (!one(p, end, *w)) return false;
      ++w;
      return true;
    });
    list.set_end(w);
    return ok;
  }

  bool ids() {
    // Ids of one length, as an exchange's are: the key and the length byte checked together.
    if (key_len_ == 3 && p_ < end_ && *p_ < 0x80) {
      const std::size_t len = *p_, stride = 4 + len;
      const std::uint64_t want = run_key() | std::uint64_t{len} << 24;
      const std::uint8_t* q = key_at_;
      const std::size_t before = out_.ids.size();
      std::uint64_t* w = out_.ids.extend(static_cast<std::size_t>(end_ - q) / stride);
      std::size_t m = 0;
      for (std::uint32_t x; static_cast<std::size_t>(end_ - q) >= stride; q += stride, ++m) {
        std::memcpy(&x, q, 4);
        if (x != want) break;
        const std::string_view id(reinterpret_cast<const char*>(q + 4), len);
        if (!mbo::numeric_id(id, w[m])) [[unlikely]] {
          w[m] = DepthFrame::kTextId;
          text_id(id);
        }
      }
      out_.ids.truncate(before + m);
      if (m > 0 && !past_alike(m, stride)) return true;
    }
    return append_run(out_.ids, [this](const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& out) {
      std::uint64_t len;
      if (!rti::read_varint(p, end, len) || len > static_cast<std::uint64_t>(end - p)) return false;
      std::string_view id(reinterpret_cast<const char*>(p), len);
      p += len;
      // Digits alone are valid UTF-8 as they stand.
      if (mbo::numeric_id(id, out)) [[likely]]
        return true;
      out = DepthFrame::kTextId;
      text_id(id);
      return true;
    });
  }
  [[gnu::noinline]] void text_id(std::string_view id) {
    if (!rti::valid_utf8(id)) strict_ = false;
    out_.text_ids.push_back({static_cast<std::uint32_t>(out_.text.size()), static_cast<std::uint32_t>(id.size())});
    out_.text.append(id);
  }

  bool text() {
    std::uint64_t len;
    if (!length(len)) return false;
    if (!rti::valid_utf8(std::string_view(reinterpret_cast<const char*>(p_), len))) strict_ = false;
    p_ += len;
    return true;
  }

  // A repeated varint field: elements one per key, or packed in one length-delimited entry.
  template <class T, class Conv>
  bool numbers(FlatList<T>& out, Conv conv) {
    if (wt_ == 0) {
      if (const auto l = varint_layout()) {
        const std::size_t len = l->stride - 3;
        const std::size_t m =
            len == 1 ? alike_into(out, 4, l->mask, l->want, [&](const std::uint8_t* q) { return conv(q[3]); })
                     : alike_into(out, l->stride, l->mask, l->want,
                                  [&](const std::uint8_t* q) { return conv(varint_of(q + 3, len)); });
        if (m > 0 && !past_alike(m, l->stride)) return true;
      }
      // Most values are a byte, so most runs are a byte and a key over and over: two values and
      // the key after them are checked in one word. The position is always at a value.
      const std::uint32_t key = run_key();
      const std::uint64_t pair = std::uint64_t{key} << 8 | std::uint64_t{key} << 40;
      const std::uint8_t* p = p_;
      const std::uint8_t* const end = end_;
      T* w = out.end_ptr();
      T* cap = out.cap_ptr();
      bool ok = true;
      for (;;) {
        for (std::uint64_t x; end - p >= 8 && cap - w >= 2; p += 8, w += 2) {
          std::memcpy(&x, p, 8);
          if ((x & 0xffffff80ffffff80ull) != pair) break;
          w[0] = conv(x & 0x7f);
          w[1] = conv((x >> 32) & 0x7f);
        }
        if (w == cap) [[unlikely]] {
          out.set_end(w);
          w = out.grow(out.size() + 2);
          cap = out.cap_ptr();
        }
        std::uint64_t v;
        if (!rti::read_varint(p, end, v)) {
          ok = false;
          break;
        }
        *w++ = conv(v);
        if (!again(p, end, key)) break;
      }
      out.set_end(w);
      p_ = p;
      return ok;
    }
    if (wt_ != 2) return mismatch();
    std::uint64_t len;
    if (!length(len)) return false;
    const std::uint8_t* stop = p_ + len;
    std::uint64_t v;
    while (p_ < stop) {
      if (!rti::read_varint(p_, stop, v)) {  // a packed list its elements do not fill
        strict_ = false;
        p_ = stop;
        break;
      }
      out.push_back(conv(v));
    }
    return true;
  }

  // Moves past a varint as read_varint() would read it, without its value: the first byte that
  // ends it is found in one word.
  static bool skip_varint(const std::uint8_t*& p, const std::uint8_t* end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (const std::uint64_t stops = ~w & 0x8080808080808080ull) {
        p += (std::countr_zero(stops) >> 3) + 1;
        return true;
      }
    }
    std::uint64_t v;
    return rti::read_varint(p, end, v);
  }

  // A repeated varint field the book does not use (the orders' queue priority): checked as the
  // strict decode checks it, never decoded.
  bool unread_numbers() {
    if (wt_ == 0) {
      if (const auto l = varint_layout()) {
        const std::size_t m = alike(key_at_, end_, l->stride, l->mask, l->want);
        if (m > 0 && !past_alike(m, l->stride)) return true;
      }
      return run_of([](const std::uint8_t*& p, const std::uint8_t* end) { return skip_varint(p, end); });
    }
    if (wt_ != 2) return mismatch();
    std::uint64_t len;
    if (!length(len)) return false;
    // Whole varints of at most ten bytes fill the list: no run of ten bytes that each say more
    // follows, and the last byte ends one.
    const std::uint8_t* const stop = p_ + len;
    unsigned more = 0;
    for (; p_ < stop; ++p_) {
      more = (*p_ & 0x80) ? more + 1 : 0;
      if (more == 10) break;
    }
    if (more != 0) strict_ = false;
    p_ = stop;
    return true;
  }

  // A repeated double field: elements of eight bytes one per key, or packed.
  bool doubles(FlatList<double>& out) {
    static_assert(std::endian::native == std::endian::little);  // IEEE doubles as on the wire
    if (wt_ == 1) {
      if (key_len_ == 3) {
        const std::size_t m = alike_into(out, 11, 0xffffff, run_key(), [](const std::uint8_t* q) {
          double d;
          std::memcpy(&d, q + 3, 8);
          return d;
        });
        if (m > 0 && !past_alike(m, 11)) return true;
      }
      return append_run(out, [](const std::uint8_t*& p, const std::uint8_t* end, double& d) {
        if (end - p < 8) return false;
        std::memcpy(&d, p, 8);
        p += 8;
        return true;
      });
    }
    if (wt_ != 2) return mismatch();
    std::uint64_t len;
    if (!length(len)) return false;
    if (len % 8 != 0) {
      strict_ = false;
    } else if (len > 0) {
      // An empty packed run adds nothing (and an empty list has no storage to copy into).
      std::memcpy(out.extend(len / 8), p_, len);
    }
    p_ += len;
    return true;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  DepthFrame& out_;
  bool strict_;
  std::int32_t template_id_ = 0;
  const std::uint8_t* key_at_ = nullptr;
  std::size_t key_len_ = 0;
  unsigned wt_ = 0;
  std::uint32_t field_ = 0;
};

void clear(DepthFrame& f) {
  f.ids.clear();
  f.text_ids.clear();
  f.text.clear();
  f.update_type.clear();
  f.transaction_type.clear();
  f.depth_price.clear();
  f.depth_size.clear();
  f.prev_depth_price.clear();
  f.prev_depth_price_flag.clear();
}

// The strict decode's own words for a frame the walk found refused (a rare path: it ends the
// session).
Status refusal(std::string_view frame) {
  if (Status s = rti::check(frame, *rti::DepthByOrder::descriptor()); !s) return s;
  return err("DepthByOrder: malformed message");
}

// Asks for every line of a frame at once: the walk reads a frame from its start to its end, and
// a frame that is no longer in the cache (a burst queued behind a slow apply) then arrives in
// about one wait instead of one wait a line or two.
void prefetch(std::string_view frame) {
  for (std::size_t at = 0; at < frame.size(); at += 64) __builtin_prefetch(frame.data() + at);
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

FrameRead read_frame(std::string_view frame, DepthFrame& out) {
  prefetch(frame);
  clear(out);
  Walk w(frame, out);
  if (!w.run()) return {std::nullopt, {}};
  if (w.template_id() == rti::kDepthByOrder && !w.strict()) return {w.template_id(), refusal(frame)};
  return {w.template_id(), {}};
}

Status decode_depth(std::string_view frame, DepthFrame& out) {
  clear(out);
  Walk w(frame, out);
  if (w.run() && w.strict()) return {};
  return refusal(frame);
}

void apply_depth_events(mbo::MboBook& book, const DepthFrame& f) {
  const int n = static_cast<int>(f.ids.size());
  const std::uint64_t* ids = f.ids.data();
  // Every order the frame names is fetched at once, so the look-ups below find them near.
  for (int i = 0; i < n; ++i)
    if (ids[i] != DepthFrame::kTextId) book.prefetch_number(ids[i]);
  const int n_priced = static_cast<int>(std::min(f.depth_price.size(), f.transaction_type.size()));
  const int n_prev = static_cast<int>(std::min(f.prev_depth_price_flag.size(), f.prev_depth_price.size()));
  std::size_t text = 0;
  apply_entries(
      book, n,
      [&](int i) {
        if (ids[i] != DepthFrame::kTextId) [[likely]]
          return mbo::OrderKey{true, ids[i], {}};
        return mbo::OrderKey{false, 0, f.text_id(text++)};
      },
      f.update_type.data(), static_cast<int>(f.update_type.size()), f.transaction_type.data(), f.depth_price.data(),
      n_priced, f.depth_size.data(), static_cast<int>(f.depth_size.size()), f.prev_depth_price_flag.data(),
      f.prev_depth_price.data(), n_prev);
}

}  // namespace lode::rithmic
