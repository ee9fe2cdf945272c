// DepthByOrder messages applied to the book, entry by entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mbo/book.hpp"
#include "rithmic/depth.hpp"
#include "rithmic/rti.hpp"

namespace rti = lode::rithmic::rti;
namespace mbo = lode::mbo;
using lode::rithmic::apply_depth_events;

namespace {

// One entry of a message; a missing optional leaves that list short at this position
// (only meaningful for trailing entries).
struct E {
  std::string id;
  std::optional<int> update = 1;
  std::optional<int> side = 1;  // transaction_type
  std::optional<double> price;
  std::optional<int> size;
  std::optional<double> prev;  // sets prev_depth_price and a true flag
};

rti::DepthByOrder msg(const std::vector<E>& es) {
  rti::DepthByOrder m;
  for (const auto& e : es) {
    m.add_exchange_order_id(e.id);
    if (e.update) m.add_update_type(*e.update);
    if (e.side) m.add_transaction_type(*e.side);
    if (e.price) m.add_depth_price(*e.price);
    if (e.size) m.add_depth_size(*e.size);
    m.add_prev_depth_price(e.prev.value_or(0));
    m.add_prev_depth_price_flag(e.prev.has_value());
  }
  return m;
}

double bid_at(const mbo::MboBook& b, double p) { return b.bids().at(mbo::price_key(p)); }
double ask_at(const mbo::MboBook& b, double p) { return b.asks().at(mbo::price_key(p)); }

TEST(RithmicDepth, UnknownDeleteChangesNothing) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100, .size = 4}}));
  apply_depth_events(b, msg({{.id = "2", .update = 3}}));
  EXPECT_EQ(b.order_count(), 1u);
  EXPECT_DOUBLE_EQ(bid_at(b, 100), 4);
}

TEST(RithmicDepth, TwoAddsOfOneIdActAsChange) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100, .size = 4}, {.id = "1", .price = 100, .size = 6}}));
  EXPECT_DOUBLE_EQ(bid_at(b, 100), 6);
}

TEST(RithmicDepth, PriceMoveLeavesOldLevel) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100.25, .size = 4}, {.id = "9", .price = 100.0, .size = 1}}));
  apply_depth_events(b, msg({{.id = "1", .update = 2, .price = 100.50, .size = 3}}));
  EXPECT_DOUBLE_EQ(bid_at(b, 100.25), 0);
  EXPECT_EQ(b.bids().size(), 2u);
  EXPECT_DOUBLE_EQ(bid_at(b, 100.50), 3);
}

TEST(RithmicDepth, SideFlipMovesContribution) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .side = 1, .price = 100, .size = 4}}));
  apply_depth_events(b, msg({{.id = "1", .side = 2, .price = 100, .size = 4}}));
  EXPECT_TRUE(b.bids().empty());
  EXPECT_DOUBLE_EQ(ask_at(b, 100), 4);
}

TEST(RithmicDepth, SizeZeroRemovesOrder) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100, .size = 4}}));
  apply_depth_events(b, msg({{.id = "1", .update = 2, .price = 100, .size = 0}}));
  EXPECT_EQ(b.order_count(), 0u);
  EXPECT_TRUE(b.bids().empty());
  // A missing size counts as 0 too.
  apply_depth_events(b, msg({{.id = "2", .price = 100}}));
  EXPECT_EQ(b.order_count(), 0u);
}

TEST(RithmicDepth, UnknownIdWithPreviousPriceTakesNewSizeFromOldLevel) {
  // With every list whole, and with the update types missing (read as adds).
  for (std::optional<int> update : {std::optional<int>(2), std::optional<int>()}) {
    mbo::MboBook b;
    apply_depth_events(b, msg({{.id = "1", .price = 99.75, .size = 8}}));
    auto m = msg({{.id = "2", .update = update, .price = 100, .size = 5, .prev = 99.75},
                  {.id = "3", .update = update, .price = 99.5, .size = 1}});
    m.set_prev_depth_price(1, 99.75);  // sent, but its flag is false: nothing is taken there
    apply_depth_events(b, m);
    EXPECT_DOUBLE_EQ(bid_at(b, 99.75), 3);
    EXPECT_DOUBLE_EQ(bid_at(b, 100), 5);
    EXPECT_DOUBLE_EQ(bid_at(b, 99.5), 1);
    // A known id ignores the previous price.
    apply_depth_events(b, msg({{.id = "2", .update = update, .price = 100.25, .size = 5, .prev = 99.75}}));
    EXPECT_DOUBLE_EQ(bid_at(b, 99.75), 3);
    EXPECT_DOUBLE_EQ(bid_at(b, 100), 0);
  }
}

TEST(RithmicDepth, TransactionTypesOtherThanOneAreAsks) {
  for (int t : {0, 2, 3, 7}) {
    mbo::MboBook b;
    apply_depth_events(b, msg({{.id = "1", .side = t, .price = 100, .size = 1}}));
    EXPECT_TRUE(b.bids().empty()) << t;
    EXPECT_DOUBLE_EQ(ask_at(b, 100), 1) << t;
  }
}

TEST(RithmicDepth, ShortPriceListSkipsAddsButNotDeletes) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100, .size = 1}, {.id = "2", .price = 100.25, .size = 1}}));
  // Three ids, two prices: the third add is skipped; a third delete needs no price.
  apply_depth_events(
      b, msg({{.id = "3", .price = 101, .size = 2}, {.id = "4", .price = 102, .size = 2}, {.id = "5", .size = 2}}));
  EXPECT_EQ(b.order_count(), 4u);
  apply_depth_events(b, msg({{.id = "9", .price = 1, .size = 1}, {.id = "1", .update = 3, .side = {}}}));
  EXPECT_FALSE(b.order("1"));
  // No transaction_type element: skipped.
  rti::DepthByOrder m;
  m.add_exchange_order_id("6");
  m.add_update_type(1);
  m.add_depth_price(100);
  m.add_depth_size(1);
  apply_depth_events(b, m);
  EXPECT_FALSE(b.order("6"));
}

TEST(RithmicDepth, MissingUpdateTypeIsAnAdd) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .update = {}, .price = 100, .size = 2}}));
  EXPECT_DOUBLE_EQ(bid_at(b, 100), 2);
}

TEST(RithmicDepth, MessageWithoutIdsChangesNothing) {
  mbo::MboBook b;
  rti::DepthByOrder m;
  m.add_depth_price(100);
  m.add_transaction_type(1);
  m.add_depth_size(3);
  apply_depth_events(b, m);
  EXPECT_EQ(b.order_count(), 0u);
}

TEST(RithmicDepth, PackedAndUnpackedDecodeAlike) {
  // The generated code writes packed lists; the same events written one element per
  // field decode to the same book.
  rti::DepthByOrder m = msg({{.id = "1", .price = 100, .size = 2}, {.id = "2", .side = 2, .price = 100.5, .size = 3}});
  m.set_template_id(160);
  std::string packed = rti::encode(m);
  auto a = rti::decode<rti::DepthByOrder>(packed);
  ASSERT_TRUE(a);
  mbo::MboBook b;
  apply_depth_events(b, *a);
  auto s = mbo::levels_snapshot(b, 200);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->mid, 100.25);
}

// The flat reading of a frame applies exactly what the message does: random traffic of text
// and numeric ids, lists of uneven length, lists written packed or one element per field.
namespace wire {
std::string varint(std::uint64_t v) {
  std::string out;
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    out += static_cast<char>(v ? b | 0x80 : b);
  } while (v);
  return out;
}
std::string key(std::uint32_t field, unsigned wt) { return varint((std::uint64_t{field} << 3) | wt); }
std::string dbl(double d) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &d, 8);
  return out;
}
}  // namespace wire

void expect_same_books(const mbo::MboBook& a, const mbo::MboBook& b) {
  ASSERT_EQ(a.order_count(), b.order_count());
  std::vector<std::pair<double, double>> la, lb;
  a.bids().best_n(100000, la);
  b.bids().best_n(100000, lb);
  EXPECT_EQ(la, lb);
  a.asks().best_n(100000, la);
  b.asks().best_n(100000, lb);
  EXPECT_EQ(la, lb);
}

TEST(RithmicDepthFrame, AppliesWhatTheMessageApplies) {
  std::mt19937 rng(11);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  mbo::MboBook by_message, by_frame;
  lode::rithmic::DepthFrame flat;
  rti::DepthByOrder decoded;
  for (int round = 0; round < 400; ++round) {
    const int n = static_cast<int>(pick(20));
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i)
      ids.push_back(pick(4) == 0 ? "X" + std::to_string(pick(50)) : std::to_string(1 + pick(200)));
    // Each list's own length, some short of the ids.
    auto len = [&] { return pick(5) == 0 ? static_cast<int>(pick(static_cast<std::uint32_t>(n) + 1)) : n; };
    std::vector<int> update(len()), kind(len()), size(len());
    std::vector<double> price(len()), prev(len());
    std::vector<bool> flag(len());
    for (auto& v : update) v = 1 + static_cast<int>(pick(3));
    for (auto& v : kind) v = static_cast<int>(pick(4));
    // Mostly a byte on the wire, some two bytes, and -1 as ten.
    for (auto& v : size) v = pick(6) == 0 ? 100 + static_cast<int>(pick(400)) : static_cast<int>(pick(12)) - 1;
    for (auto& v : price) v = 0.0064700 + pick(40) * 0.0000005;
    for (auto& v : prev) v = 0.0064700 + pick(40) * 0.0000005;
    for (std::size_t i = 0; i < flag.size(); ++i) flag[i] = pick(3) == 0;
    // The frame: each list packed or one element per field, fields in a shuffled order.
    std::vector<std::string> parts;
    auto ints = [&](std::uint32_t field, const std::vector<int>& v) {
      if (v.empty()) return;
      if (pick(2)) {
        std::string body;
        for (int x : v) body += wire::varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(x)));
        parts.push_back(wire::key(field, 2) + wire::varint(body.size()) + body);
      } else {
        for (int x : v)
          parts.push_back(wire::key(field, 0) + wire::varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(x))));
      }
    };
    auto dbls = [&](std::uint32_t field, const std::vector<double>& v) {
      if (v.empty()) return;
      if (pick(2)) {
        std::string body;
        for (double x : v) body += wire::dbl(x);
        parts.push_back(wire::key(field, 2) + wire::varint(body.size()) + body);
      } else {
        for (double x : v) parts.push_back(wire::key(field, 1) + wire::dbl(x));
      }
    };
    std::string id_part;
    for (const auto& id : ids) id_part += wire::key(149238, 2) + wire::varint(id.size()) + id;
    parts.push_back(id_part);
    ints(110121, update);
    ints(153612, kind);
    ints(154406, size);
    dbls(154405, price);
    dbls(154906, prev);
    ints(154930, std::vector<int>(flag.begin(), flag.end()));
    parts.push_back(wire::key(110100, 2) + wire::varint(4) + "6JZ5");  // a field the book skips
    std::shuffle(parts.begin(), parts.end(), rng);
    std::string frame = wire::key(154467, 0) + wire::varint(160);
    for (const auto& p : parts) frame += p;

    ASSERT_TRUE(rti::decode_into(frame, decoded));
    apply_depth_events(by_message, decoded);
    const auto read = lode::rithmic::read_frame(frame, flat);
    ASSERT_EQ(read.template_id, rti::kDepthByOrder);
    ASSERT_TRUE(read.depth);
    apply_depth_events(by_frame, flat);
    expect_same_books(by_message, by_frame);
    if (HasFatalFailure()) return;
  }
}

TEST(RithmicDepthFrame, MalformedFramesFailAsTheStrictDecodeDoes) {
  const std::string id = wire::key(149238, 2) + wire::varint(2) + "17";
  const std::string bad[] = {
      id.substr(0, id.size() - 1),                          // truncated
      wire::key(149238, 0) + wire::varint(17),              // an id as a number
      wire::key(149238, 2) + wire::varint(2) + "\xff\xfe",  // not UTF-8
      wire::key(154405, 2) + wire::varint(7) + "1234567",   // a packed price list cut short
      wire::key(154405, 5) + "1234",                        // a price as 32 bits
  };
  lode::rithmic::DepthFrame flat;
  rti::DepthByOrder m;
  for (const auto& body : bad) {
    auto strict = rti::decode_into(body, m);
    ASSERT_FALSE(strict);
    auto got = lode::rithmic::decode_depth(body, flat);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, strict.error().message);
    // The same on the ticker's path, under the depth template: refused with the strict text,
    // unless the frame is not whole, which template_of drops before any decode.
    const std::string frame = wire::key(154467, 0) + wire::varint(160) + body;
    const auto read = lode::rithmic::read_frame(frame, flat);
    ASSERT_EQ(read.template_id, rti::template_of(frame));
    if (!read.template_id) continue;
    ASSERT_FALSE(read.depth);
    EXPECT_EQ(read.depth.error().message, rti::decode_into(frame, m).error().message);
  }
}

// An empty packed price list adds no price, before any or after some (the fuzzer's find: an
// empty list has no storage to copy into).
TEST(RithmicDepthFrame, AnEmptyPackedListAddsNothing) {
  const std::string id = wire::key(149238, 2) + wire::varint(2) + "17";
  const std::string price = wire::key(154405, 1) + std::string("\0\0\0\0\0\0\xf0\x3f", 8);  // 1.0
  const std::string empty = wire::key(154405, 2) + wire::varint(0);
  for (const auto& body : {id + empty, id + price + empty + price}) {
    lode::rithmic::DepthFrame flat;
    rti::DepthByOrder m;
    ASSERT_TRUE(rti::decode_into(body, m));
    auto got = lode::rithmic::decode_depth(body, flat);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(flat.depth_price.size(), static_cast<std::size_t>(m.depth_price_size()));
  }
}

// The one walk over a frame finds what template_of finds, and for a depth frame what the strict
// decode finds, error text and all: for every field of the message under every wire type, for
// unknown fields, groups and frames of other templates, and for damaged frames.
TEST(RithmicDepthFrame, ReadsTheKindAndTheVerdictAsTemplateOfAndTheStrictDecode) {
  lode::rithmic::DepthFrame flat;
  rti::DepthByOrder m;
  int depth_frames = 0, refused = 0;
  auto expect_as_reference = [&](const std::string& frame, const std::string& what) {
    const auto read = lode::rithmic::read_frame(frame, flat);
    const auto id = rti::template_of(frame);
    ASSERT_EQ(read.template_id, id) << what;
    if (id != rti::kDepthByOrder) return;
    ++depth_frames;
    auto strict = rti::decode_into(frame, m);
    ASSERT_EQ(static_cast<bool>(read.depth), static_cast<bool>(strict)) << what;
    if (!strict) {
      ++refused;
      EXPECT_EQ(read.depth.error().message, strict.error().message) << what;
    }
  };
  // A value of each wire type, some fit and some not for the field they follow.
  const std::vector<std::pair<unsigned, std::string>> values = {
      {0, wire::varint(5)},
      {0, wire::varint(1ull << 40)},
      {0, std::string("\x80", 1)},            // runs past the end
      {0, std::string(9, '\x80') + "\x01"},   // the longest varint
      {0, std::string(10, '\x80') + "\x01"},  // one byte too long
      {1, wire::dbl(100.25)},
      {1, "1234"},  // short
      {2, wire::varint(0)},
      {2, wire::varint(3) + "abc"},
      {2, wire::varint(8) + wire::dbl(99.5)},
      {2, wire::varint(2) + "\xff\xff"},                         // neither UTF-8 nor whole varints
      {2, wire::varint(10) + std::string(9, '\x80') + "\x01"},   // one whole varint of ten bytes
      {2, wire::varint(11) + std::string(10, '\x80') + "\x01"},  // a varint of eleven bytes
      {2, wire::varint(9) + "abc"},                              // longer than the frame
      {5, "1234"},
      {4, ""},
  };
  const std::string head = wire::key(154467, 0) + wire::varint(160);
  const std::string tail = wire::key(149238, 2) + wire::varint(2) + "17";
  std::vector<std::uint32_t> fields{1, 99, 154466, 200000};  // unknown to the message
  const auto* d = rti::DepthByOrder::descriptor();
  for (int i = 0; i < d->field_count(); ++i) fields.push_back(static_cast<std::uint32_t>(d->field(i)->number()));
  for (std::uint32_t field : fields) {
    for (const auto& [wt, value] : values) {
      const std::string part = wire::key(field, wt) + value;
      const std::string what = std::to_string(field) + "/" + std::to_string(wt);
      expect_as_reference(head + part + tail, what);
      expect_as_reference(part + head, what + " first");
      expect_as_reference(head + part, what + " last");
      if (HasFatalFailure()) return;
    }
    // A group, closed by its own end or by another's, and groups nested past the limit.
    expect_as_reference(head + wire::key(field, 3) + wire::key(field, 4) + tail, std::to_string(field) + " group");
    expect_as_reference(head + wire::key(field, 3) + wire::key(field + 1, 4) + tail,
                        std::to_string(field) + " unmatched group");
  }
  std::string deep;
  for (int i = 0; i < 101; ++i) deep += wire::key(7, 3);
  for (int i = 0; i < 101; ++i) deep += wire::key(7, 4);
  expect_as_reference(head + deep, "deep groups");
  // Keys past 32 bits, field 0, wire types 6 and 7, and a key longer than its three bytes.
  for (const std::string& part : {wire::varint(1ull << 35), wire::key(0, 0) + wire::varint(1), wire::key(99, 6),
                                  wire::key(99, 7), std::string("\xb2\xef\xc8\x80\x00", 5) + wire::varint(2) + "17"})
    expect_as_reference(head + part + tail, "odd key");
  // Other templates go their own way, whatever their fields would be to a depth message.
  rti::BestBidOffer q;
  q.set_bid_price(100);
  q.set_is_snapshot(true);
  expect_as_reference(rti::encode(q), "quote");
  // A frame over the size limit.
  expect_as_reference(head + wire::key(110100, 2) + wire::varint(rti::kMaxFrame) + std::string(rti::kMaxFrame, 'a'),
                      "over the limit");

  // Damaged frames: bytes changed, cut and added at random in a busy depth frame.
  rti::DepthByOrder full;
  full.set_symbol("ESZ5");
  full.set_exchange("CME");
  full.set_sequence_number(77);
  full.set_ssboe(1765700000);
  for (int i = 0; i < 6; ++i) {
    full.add_exchange_order_id(i % 3 ? std::to_string(6412000000000 + i) : "X" + std::to_string(i));
    full.add_update_type(1 + i % 3);
    full.add_transaction_type(1 + i % 2);
    full.add_depth_order_priority(9000000000ull + i);
    full.add_depth_price(5000.25 + i);
    full.add_depth_size(i + 1);
    full.add_prev_depth_price(5000);
    full.add_prev_depth_price_flag(i % 2);
  }
  const std::string whole = rti::encode(full);
  std::mt19937 rng(75);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int round = 0; round < 20000; ++round) {
    std::string f = whole;
    for (int k = 1 + static_cast<int>(pick(3)); k > 0 && !f.empty(); --k) {
      switch (pick(4)) {
        case 0: f[pick(f.size())] = static_cast<char>(pick(256)); break;
        case 1: f[pick(f.size())] ^= static_cast<char>(1u << pick(8)); break;
        case 2: f.resize(pick(f.size())); break;
        default: f.insert(pick(f.size() + 1), 1, static_cast<char>(pick(256))); break;
      }
    }
    expect_as_reference(f, "damaged round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
  // Both sides of the verdict were met often.
  EXPECT_GT(refused, 500);
  EXPECT_GT(depth_frames - refused, 500);
}

// The frame of an order the book never saw, with a negative size and a previous price, leaves
// the book as it was.
TEST(RithmicDepthFrame, NegativeSizeChangesNothing) {
  rti::DepthByOrder rest =
      msg({{.id = "100", .price = 5000, .size = 3}, {.id = "101", .side = 2, .price = 5000.25, .size = 4}});
  rti::DepthByOrder bad = msg({{.id = "999", .update = 2, .price = 4999.5, .size = -5, .prev = 4999.75}});
  mbo::MboBook b;
  lode::rithmic::DepthFrame flat;
  for (const auto* m : {&rest, &bad}) {
    const auto read = lode::rithmic::read_frame(rti::encode(*m, rti::kDepthByOrder), flat);
    ASSERT_EQ(read.template_id, rti::kDepthByOrder);
    ASSERT_TRUE(read.depth);
    apply_depth_events(b, flat);
  }
  auto s = mbo::levels_snapshot(b, 200);
  ASSERT_TRUE(s);
  using Levels = std::vector<std::pair<double, double>>;
  EXPECT_EQ(s->bids, (Levels{{5000, 3}}));
  EXPECT_EQ(s->asks, (Levels{{5000.25, 4}}));
  EXPECT_EQ(b.order_count(), 2u);
}

// An entry whose price has no key of its own (NaN, 1e12, an infinity) is skipped and counted,
// through the frame and through the message alike: the ladder keeps its best prices, its mid and
// its grid.
TEST(RithmicDepthFrame, ImpossiblePriceChangesNothing) {
  const rti::DepthByOrder rest =
      msg({{.id = "100", .price = 5000, .size = 3}, {.id = "101", .side = 2, .price = 5000.25, .size = 4}});
  const E bad[] = {
      {.id = "102", .side = 2, .price = std::nan(""), .size = 1},
      {.id = "102", .side = 2, .price = 1e12, .size = 1},
      {.id = "102", .side = 1, .price = -std::numeric_limits<double>::infinity(), .size = 1},
  };
  using Levels = std::vector<std::pair<double, double>>;
  for (const E& e : bad) {
    SCOPED_TRACE(e.price.value());
    const rti::DepthByOrder m = msg({e});
    mbo::MboBook by_frame, by_message;
    lode::rithmic::DepthFrame flat;
    for (const auto* part : {&rest, &m}) {
      const auto read = lode::rithmic::read_frame(rti::encode(*part, rti::kDepthByOrder), flat);
      ASSERT_EQ(read.template_id, rti::kDepthByOrder);
      ASSERT_TRUE(read.depth);
      apply_depth_events(by_frame, flat);
      apply_depth_events(by_message, *part);
    }
    for (const auto* b : {&by_frame, &by_message}) {
      auto s = mbo::levels_snapshot(*b, 200);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->bids, (Levels{{5000, 3}}));
      EXPECT_EQ(s->asks, (Levels{{5000.25, 4}}));
      EXPECT_EQ(s->mid, 5000.125);
      EXPECT_TRUE(b->bids().dense() && b->asks().dense());
      EXPECT_EQ(b->order_count(), 2u);
      EXPECT_EQ(b->refused(), 1u);
    }
  }
}

}  // namespace

namespace {

// A change to size 0 of a resting order takes it out even when its price is NaN, through the
// frame and through the message alike; the same entry for an order the book never saw is refused.
TEST(RithmicDepthFrame, SizeZeroAtNaNTakesARestingOrderOut) {
  const rti::DepthByOrder rest = msg({{.id = "100", .price = 5000, .size = 3},
                                      {.id = "X100", .price = 5000, .size = 2},
                                      {.id = "101", .side = 2, .price = 5000.25, .size = 4}});
  const rti::DepthByOrder zero = msg({{.id = "100", .update = 2, .price = std::nan(""), .size = 0},
                                      {.id = "X100", .update = 2, .price = std::nan(""), .size = 0},
                                      {.id = "102", .update = 2, .price = std::nan(""), .size = 0}});
  mbo::MboBook by_frame, by_message;
  lode::rithmic::DepthFrame flat;
  for (const auto* part : {&rest, &zero}) {
    const auto read = lode::rithmic::read_frame(rti::encode(*part, rti::kDepthByOrder), flat);
    ASSERT_EQ(read.template_id, rti::kDepthByOrder);
    ASSERT_TRUE(read.depth);
    apply_depth_events(by_frame, flat);
    apply_depth_events(by_message, *part);
  }
  for (const auto* b : {&by_frame, &by_message}) {
    EXPECT_TRUE(b->bids().empty());
    EXPECT_EQ(b->order_count(), 1u);
    EXPECT_EQ(b->refused(), 1u);  // the unknown 102
    EXPECT_FALSE(b->order("100"));
    EXPECT_FALSE(b->order("X100"));
  }
}

}  // namespace
