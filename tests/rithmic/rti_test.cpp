// The R|Protocol codec: exact bytes of what we send, the template peek, strict decoding.
#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>

#include <string>
#include <vector>

#include "rithmic/rti.hpp"

namespace rti = lode::rithmic::rti;

namespace {

// Turns pairs of hex digits into raw bytes. Spaces are allowed between pairs but not inside one,
// since two characters are always taken together.
std::string hex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Protobuf's base-128 form: seven bits per byte, lowest group first, with the high bit set while
// more follow. 300 becomes AC 02: the low seven bits are 2C, plus 80, and the remainder is 2. Zero
// still yields one byte, because the last push is outside the loop.
std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
// The low three bits hold the wire type, the rest the field number. Field 154467 with type 0 is
// 1235736, written 98 B6 4B, the prefix seen in the golden bytes below. Widening before the shift
// keeps the top bits of large field numbers.
std::string key(std::uint32_t field, unsigned wt) { return varint((static_cast<std::uint64_t>(field) << 3) | wt); }
// Wire type 2 serves strings and packed lists alike, so the tests use this for both; the length
// counts bytes, not characters.
std::string len_field(std::uint32_t field, std::string_view body) {
  return key(field, 2) + varint(body.size()) + std::string(body);
}
// Copies the host's own layout, which matches the wire's little-endian order on a little-endian
// machine.
std::string double_bytes(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}
// The template id as a complete field. Most hand-built frames end with it, and decode checks it
// against the message type.
std::string tid(std::int32_t id) { return key(154467, 0) + varint(static_cast<std::uint32_t>(id)); }

// Field numbers in the order they were written.
std::vector<int> field_order(const std::string& bytes) {
  // Parsing without a schema keeps fields in wire order and repeats each occurrence, which a typed
  // message would hide.
  google::protobuf::UnknownFieldSet u;
  EXPECT_TRUE(u.ParseFromString(bytes));
  std::vector<int> out;
  for (int i = 0; i < u.field_count(); ++i) out.push_back(u.field(i).number());
  return out;
}

}  // namespace

// No field besides the template id may appear. The last value shows a two-byte id: AC 02 is 300.
TEST(RtiGolden, SessionRequestsAreTheTemplateIdAlone) {
  EXPECT_EQ(rti::heartbeat_request(), hex("98 B6 4B 12"));
  EXPECT_EQ(rti::logout_request(), hex("98 B6 4B 0C"));
  EXPECT_EQ(rti::system_info_request(), hex("98 B6 4B 10"));
  EXPECT_EQ(rti::login_info_request(), hex("98 B6 4B AC 02"));
}

// A field that was set is written even when it holds its default: 80 AF 4B 00 is a false flag, and
// EA 99 4B 00 a text of length zero.
TEST(RtiGolden, FalseFlagsAndEmptyTextsAreWritten) {
  EXPECT_EQ(rti::trade_routes_request(), hex("80 AF 4B 00 98 B6 4B B6 02"));

  rti::RequestAccountList accounts;
  accounts.set_fcm_id("");
  accounts.set_ib_id("");
  accounts.set_user_type(3);
  // The template id was never set on the message; encode adds it. Its field number is the highest
  // here, so it comes last.
  EXPECT_EQ(rti::encode(accounts), hex("EA 99 4B 00 F2 99 4B 00 A0 9B 4B 03 98 B6 4B AE 02"));

  EXPECT_EQ(rti::front_month_request("ES", "CME"),
            hex("A2 E1 35 02 45 53 AA E1 35 03 43 4D 45 80 AF 4B 00 98 B6 4B 71"));
}

TEST(RtiGolden, LoginPerPlantCarriesOnlyItsFieldsInOrder) {
  for (auto plant : {rti::Plant::Ticker, rti::Plant::Order, rti::Plant::History, rti::Plant::Pnl}) {
    const std::string bytes = rti::login_request({"demo", "pw", "Rithmic Test", plant});
    // Comparing the whole list catches an extra field as well as a missing or misplaced one.
    EXPECT_EQ(field_order(bytes), (std::vector<int>{130002, 130004, 131003, 131803, 153621, 153628, 153634, 154467}));
    auto m = rti::decode<rti::RequestLogin>(bytes);
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_EQ(m->infra_type(), static_cast<int>(plant));
    EXPECT_EQ(m->app_name(), "lodestone");
    EXPECT_EQ(m->app_version(), "0.2.5");
    EXPECT_EQ(m->template_version(), "3.9");
    EXPECT_EQ(m->system_name(), "Rithmic Test");
  }
}

// Protobuf sign-extends a negative int32 to 64 bits. Nine bytes carry 63 of them and a tenth the
// last one, hence nine FF and a final 01.
TEST(RtiGolden, NegativeInt32IsTenBytes) {
  rti::RequestNewOrder o;
  o.set_quantity(-1);
  EXPECT_EQ(rti::encode(o), key(112004, 0) + hex("FF FF FF FF FF FF FF FF FF 01") + tid(312));
}

// The key is repeated before each value instead of packing the values under a single length.
TEST(RtiGolden, RepeatedNumbersAreWrittenOneEntryPerValue) {
  rti::RequestOcoOrder o;
  o.add_quantity(1);
  o.add_quantity(2);
  EXPECT_EQ(rti::encode(o), key(112004, 0) + varint(1) + key(112004, 0) + varint(2) + tid(328));
}

// The peek tells two things apart: a well-formed frame without a template id gives 0, a malformed
// one gives nullopt. It walks the frame to its end, so the later of two ids wins and damage after
// a valid id still fails.
TEST(RtiTemplateOf, Cases) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::int32_t> want;
  };
  std::string deep, deep_ok;
  // Opens 101 nested groups and then closes them all, one level past the accepted depth. deep_ok
  // stops at 100, so the pair pins the limit from both sides.
  for (int i = 0; i < 101; ++i) deep += key(1, 3);
  for (int i = 0; i < 101; ++i) deep += key(1, 4);
  for (int i = 0; i < 100; ++i) deep_ok += key(1, 3);
  for (int i = 0; i < 100; ++i) deep_ok += key(1, 4);
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"no template field", len_field(110100, "ES"), 0},
      {"twice: the later", tid(5) + tid(7), 7},
      {"heartbeat interval as a string", len_field(153633, "x") + tid(11), 11},
      {"unknown fields of every wire type",
       key(1, 0) + varint(300) + key(2, 1) + double_bytes(1) + len_field(3, "abc") + key(4, 3) + key(5, 0) + varint(1) +
           key(4, 4) + key(6, 5) + "abcd" + tid(150),
       150},
      {"groups 100 deep", deep_ok + tid(9), 9},
      {"truncated varint", key(154467, 0) + "\x80", std::nullopt},
      {"truncated key", "\x98\xB6", std::nullopt},
      {"truncated skip", key(110100, 2) + varint(5) + "ab", std::nullopt},
      {"truncated fixed64", key(2, 1) + "abc", std::nullopt},
      {"template id of another wire type", key(154467, 2) + varint(1) + "x", std::nullopt},
      {"wire type 6", key(1, 6) + varint(1), std::nullopt},
      {"wire type 7", key(1, 7) + varint(1), std::nullopt},
      {"field 0", key(0, 0) + varint(1), std::nullopt},
      {"key above 32 bits", varint(1ull << 33) + varint(1), std::nullopt},
      {"varint past ten bytes", key(154467, 0) + hex("FF FF FF FF FF FF FF FF FF FF 01"), std::nullopt},
      {"groups 101 deep", deep + tid(9), std::nullopt},
      {"lone end of group", key(1, 4), std::nullopt},
      {"unclosed group", key(1, 3) + tid(1), std::nullopt},
      {"valid template, damaged later field", tid(11) + key(3, 2) + varint(9), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rti::template_of(c.bytes), c.want) << c.name;
}

TEST(RtiStrict, DefinedFieldOfAnotherWireTypeFailsNamingIt) {
  // The interval is a double, but arrives here as a length-delimited text. The peek skips it and
  // reports 11, so it is decode that must refuse the frame.
  const std::string frame = len_field(153633, "x") + tid(11);
  ASSERT_EQ(rti::template_of(frame), 11);
  auto r = rti::decode<rti::ResponseLogin>(frame);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("ResponseLogin.heartbeat_interval"), std::string::npos) << r.message();

  // The reverse mismatch: a text field sent as a varint.
  auto codes = rti::decode<rti::ResponseLogin>(key(132766, 0) + varint(0) + tid(11));
  ASSERT_FALSE(codes.ok());
  EXPECT_NE(codes.message().find("ResponseLogin.rp_code"), std::string::npos) << codes.message();
}

TEST(RtiStrict, TextThatIsNotUtf8FailsNamingTheField) {
  // In order: a byte that never occurs in UTF-8, an overlong form, an encoded surrogate, a
  // sequence cut short and a code point above U+10FFFF.
  for (std::string bad : {std::string("\xff"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
                          std::string("ok\xe2\x82"), std::string("\xf4\x90\x80\x80")}) {
    auto r = rti::decode<rti::ResponseLogin>(len_field(132760, bad) + tid(11));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "ResponseLogin.user_msg: not valid UTF-8");
  }
  // Two-, three- and four-byte characters must still pass, so the check is not merely refusing
  // non-ASCII text.
  auto good = rti::decode<rti::ResponseLogin>(len_field(132760, "Grüße €𝄞") + tid(11));
  ASSERT_TRUE(good.ok()) << good.message();
  EXPECT_EQ(good->user_msg(0), "Grüße €𝄞");
}

TEST(RtiStrict, RepeatedNumbersPackedOrNotDecodeAlike) {
  std::string unpacked, packed_sizes, packed_prices, packed_flags;
  // One key per value here; the packed form below puts the same values behind one key and length.
  // Both must decode to the same message.
  for (int v : {1, 5, 300}) unpacked += key(154406, 0) + varint(v);
  for (double d : {5000.25, 5000.5}) unpacked += key(154405, 1) + double_bytes(d);
  for (bool b : {true, false}) unpacked += key(154930, 0) + varint(b);
  for (int v : {1, 5, 300}) packed_sizes += varint(v);
  for (double d : {5000.25, 5000.5}) packed_prices += double_bytes(d);
  packed_flags = varint(1) + varint(0);
  const std::string packed =
      len_field(154406, packed_sizes) + len_field(154405, packed_prices) + len_field(154930, packed_flags);
  auto a = rti::decode<rti::DepthByOrder>(unpacked + tid(160));
  auto b = rti::decode<rti::DepthByOrder>(packed + tid(160));
  ASSERT_TRUE(a.ok()) << a.message();
  ASSERT_TRUE(b.ok()) << b.message();
  EXPECT_EQ(a->SerializeAsString(), b->SerializeAsString());
  EXPECT_EQ(b->depth_size_size(), 3);
  EXPECT_EQ(b->depth_price(1), 5000.5);
  EXPECT_TRUE(b->prev_depth_price_flag(0));

  // Three bytes cannot hold a whole number of eight-byte doubles.
  auto ragged = rti::decode<rti::DepthByOrder>(len_field(154405, "abc") + tid(160));
  ASSERT_FALSE(ragged.ok());
  EXPECT_NE(ragged.message().find("DepthByOrder.depth_price"), std::string::npos);
  // A singular number is never packed.
  auto single = rti::decode<rti::LastTrade>(len_field(100006, double_bytes(1)) + tid(150));
  ASSERT_FALSE(single.ok());
  EXPECT_NE(single.message().find("LastTrade.trade_price"), std::string::npos);
}

TEST(RtiStrict, SingularTwiceKeepsTheLastAndUnknownFieldsAreSkipped) {
  // The interval appears as 20 and then 8, and the later one counts. Unknown field 3 carries a
  // byte that is not UTF-8 on purpose: text is checked only in fields the message defines.
  const std::string frame = key(153633, 1) + double_bytes(20) + key(153633, 1) + double_bytes(8) + key(1, 0) +
                            varint(7) + key(2, 1) + double_bytes(1) + len_field(3, "\xff") + key(4, 3) + key(4, 4) +
                            key(5, 5) + "abcd" + tid(11);
  auto r = rti::decode<rti::ResponseLogin>(frame);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->heartbeat_interval(), 8);
}

TEST(RtiStrict, SizeTemplateAndGarbageAreErrors) {
  // The body alone fills the limit, so its key and length plus the template id push the frame just
  // over.
  std::string big = len_field(132760, std::string(rti::kMaxFrame, 'a')) + tid(11);
  auto r = rti::decode<rti::ResponseLogin>(big);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("exceeds the 1 MiB limit"), std::string::npos) << r.message();

  // A well-formed frame of another kind: the heartbeat's id is 18, and the error gives both
  // numbers.
  auto other = rti::decode<rti::ResponseLogin>(rti::heartbeat_request());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.message(), "ResponseLogin: expected template 11, got 18");

  // The order replies share one layout under four ids.
  auto reply = rti::decode<rti::ResponseOcoOrder>(len_field(110300, "b1") + tid(313), rti::kResponseNewOrder);
  // The id passed as second argument replaces the one the type would expect, which is how one
  // reply type can read a frame with template 313.
  ASSERT_TRUE(reply.ok()) << reply.message();
  EXPECT_EQ(reply->basket_id(0), "b1");

  // In order: a varint that never ends, wire type 7, a length of 100 with no body, and field
  // number 0.
  for (const std::string& junk : {hex("FF"), hex("0F 01"), key(132766, 2) + varint(100), key(0, 0)}) {
    auto j = rti::decode<rti::ResponseLogin>(junk);
    ASSERT_FALSE(j.ok());
    // rfind from position 0 is a prefix test: even unreadable input must yield an error that
    // starts with the message name.
    EXPECT_EQ(j.message().rfind("ResponseLogin", 0), 0u) << j.message();
  }
}

TEST(RtiStrict, ListsQuoteAsErrorTextsShowThem) {
  rti::ResponseLogin m;
  EXPECT_EQ(rti::quote_list(m.rp_code()), "[]");
  m.add_rp_code("3");
  // Contains a quote, a backslash and a newline; each must come out escaped, keeping the error
  // text on one line.
  m.add_rp_code("say \"hi\"\\\n");
  EXPECT_EQ(rti::quote_list(m.rp_code()), R"(["3", "say \"hi\"\\\n"])");
  EXPECT_FALSE(rti::accepted(m.rp_code()));
}
