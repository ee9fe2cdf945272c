#pragma once
// Applies the ticker plant's order-by-order messages to a book.
#include "mbo/book.hpp"
#include "rithmic/rti.hpp"

namespace lode::rithmic {

// Applies every entry of `msg` in order. A delete (update type 3) needs only the id; an add
// or change without a price or side element is skipped. Never fails.
void apply_depth_events(mbo::MboBook& book, const rti::DepthByOrder& msg);

}  // namespace lode::rithmic
