#pragma once
// Applies the ticker plant's order-by-order messages to a book.
#include <cstdint>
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

// A DepthByOrder frame read straight into flat lists, the form the ticker session applies:
// decimal ids are read as numbers once, while the frame is read, and no id becomes a heap
// string of its own. The lists are parallel as the message sends them (entry i is the i-th
// element of each) and keep their capacity from frame to frame.
struct DepthFrame {
  struct Id {
    bool numeric;
    std::uint64_t number;
    std::uint32_t offset;  // a text id's bytes in `text`
    std::uint32_t length;
  };
  std::vector<Id> ids;
  std::string text;
  std::vector<std::int32_t> update_type;
  std::vector<std::int32_t> transaction_type;
  std::vector<double> depth_price;
  std::vector<std::int32_t> depth_size;
  std::vector<double> prev_depth_price;
  std::vector<std::uint8_t> prev_depth_price_flag;

  mbo::OrderKey key(std::size_t i) const {
    const Id& id = ids[i];
    if (id.numeric) return mbo::OrderKey{true, id.number, {}};
    return mbo::OrderKey{false, 0, std::string_view(text).substr(id.offset, id.length)};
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
