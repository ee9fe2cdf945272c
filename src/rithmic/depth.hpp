#pragma once
// Applies the ticker plant's order-by-order messages to a book.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "mbo/book.hpp"
#include "rithmic/rti.hpp"

namespace lode::rithmic {

// Applies every entry of `msg` in order. A delete (update type 3) needs only the id; an add
// or change without a price or side element is skipped. Never fails.
void apply_depth_events(mbo::MboBook& book, const rti::DepthByOrder& msg);

// A list of plain values that keeps its storage from frame to frame. An append is a compare
// and a store; growing is out of line.
template <class T>
class FlatList {
 public:
  FlatList() = default;
  FlatList(FlatList&&) noexcept = default;
  FlatList& operator=(FlatList&&) noexcept = default;
  FlatList(const FlatList& o) { *this = o; }
  FlatList& operator=(const FlatList& o) {
    if (this != &o) {
      clear();
      if (o.n_) std::memcpy(extend(o.n_), o.data(), o.n_ * sizeof(T));
    }
    return *this;
  }

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const T* data() const { return p_.get(); }
  const T& operator[](std::size_t i) const { return p_[i]; }
  void clear() { n_ = 0; }
  // Drops the values from the `n`-th on.
  void truncate(std::size_t n) { n_ = std::min(n, n_); }
  void push_back(T v) {
    if (n_ == cap_) [[unlikely]]
      grow(n_ + 1);
    p_[n_++] = v;
  }
  // Room for `k` more values at the end, counted in the size; returns where they go.
  T* extend(std::size_t k) {
    if (cap_ - n_ < k) [[unlikely]]
      grow(n_ + k);
    T* at = p_.get() + n_;
    n_ += k;
    return at;
  }
  // For a reader that appends through its own cursor: the end of the values and of the storage,
  // and the new end once it has written up to there.
  T* end_ptr() { return p_.get() + n_; }
  T* cap_ptr() { return p_.get() + cap_; }
  void set_end(T* e) { n_ = static_cast<std::size_t>(e - p_.get()); }
  // Grows the storage to hold at least `want` values, keeping them; returns the new end.
  [[gnu::noinline]] T* grow(std::size_t want) {
    std::size_t cap = std::max<std::size_t>({want, cap_ * 2, 8});
    std::unique_ptr<T[]> p(new T[cap]);
    if (n_) std::memcpy(p.get(), p_.get(), n_ * sizeof(T));
    p_ = std::move(p);
    cap_ = cap;
    return p_.get() + n_;
  }

 private:
  std::unique_ptr<T[]> p_;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
};

// A DepthByOrder frame read straight into flat lists, the form the ticker session applies:
// decimal ids are read as numbers while the frame is read, and no id becomes a heap string of
// its own. The lists are parallel as the message sends them (entry i is the i-th element of
// each) and keep their storage from frame to frame.
struct DepthFrame {
  // A decimal id is its number; any other id is kTextId here and, in the order of the ids, its
  // bytes' place in `text` in `text_ids`.
  static constexpr std::uint64_t kTextId = UINT64_MAX;
  struct TextId {
    std::uint32_t offset;
    std::uint32_t length;
  };
  FlatList<std::uint64_t> ids;
  FlatList<TextId> text_ids;
  std::string text;
  FlatList<std::int32_t> update_type;
  FlatList<std::int32_t> transaction_type;
  FlatList<double> depth_price;
  FlatList<std::int32_t> depth_size;
  FlatList<double> prev_depth_price;
  FlatList<std::uint8_t> prev_depth_price_flag;

  std::string_view text_id(std::size_t k) const {
    return std::string_view(text).substr(text_ids[k].offset, text_ids[k].length);
  }
};

// What one walk over a frame found: the template id as template_of() gives it (nothing: the
// frame is dropped), and for a DepthByOrder frame (template 160) the strict decode's verdict
// with its own error text.
struct FrameRead {
  std::optional<std::int32_t> template_id;
  Status depth;
};

// Reads a frame once, on its way into the book: its template id, the strict check of
// DepthByOrder and, when both hold, its lists into `out` (cleared first). A frame of another
// template is then decoded on its own path.
FrameRead read_frame(std::string_view frame, DepthFrame& out);

// Reads a frame as DepthByOrder whatever its template id, with the same checks, and the same
// error texts, as a strict decode; `out` is cleared first.
Status decode_depth(std::string_view frame, DepthFrame& out);

// The same rules as the message form above.
void apply_depth_events(mbo::MboBook& book, const DepthFrame& frame);

}  // namespace lode::rithmic
