/*
 * Exercises the JSON layer from both ends: text is parsed into a Value tree, read through typed
 * getters or written back, and the results are compared with literal expectations. Failures come
 * back as error objects whose kind, message and position are checked, so a test asserts success or
 * failure before reading either side. Several tests take references into a parsed tree, which must
 * therefore stay alive while they are used. Position tests go further and pair a tree with a
 * Positions object filled by the same parse call.
 */
#include "core/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quenna::json {
namespace {

// One row of the parse table. Rows that must fail leave expected at its default, and the loop
// compares it only when ok is true.
struct ParseCase {
  std::string_view text;
  bool ok;
  Value expected = {};
};

// Number rows fix the type as well as the amount: "-0" equals integer 0, while "1.0" and "2e3"
// become floats. The two widest integers, one unsigned and one signed, must survive exactly.
TEST(JsonParse, TableOfCases) {
  const ParseCase cases[] = {
      {"null", true, Value()},
      {" true ", true, Value(true)},
      {"false", true, Value(false)},
      {"0", true, Value(0)},
      {"-0", true, Value(0)},
      {"42", true, Value(42)},
      {"-42", true, Value(-42)},
      {"18446744073709551615", true, Value(std::numeric_limits<std::uint64_t>::max())},
      {"-9223372036854775808", true, Value(std::numeric_limits<std::int64_t>::min())},
      {"1.0", true, Value(1.0)},
      {"2e3", true, Value(2000.0)},
      {"-0.5", true, Value(-0.5)},
      {"\"a\\\"b\\\\c\\n\\u00e9\\ud83d\\ude00\"", true, Value("a\"b\\c\n\xc3\xa9\xf0\x9f\x98\x80")},
      {"[]", true, Value(Array{})},
      {"{}", true, Value(Object{})},
      {"[1,[2,{}]]", true, Value(Array{1, Array{2, Object{}}})},
      {"{\"a\":1,\"b\":[true,null]}", true, Value(Object{{"a", 1}, {"b", Array{true, nullptr}}})},
      {"", false},
      {"   ", false},
      {"tru", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"[1] 2", false},
      {"01", false},
      {"1.", false},
      {"NaN", false},
      {"1e400", false},
      {"'a'", false},
      {"\"\x01\"", false},     // raw control character
      {"\"\xff\"", false},     // ill-formed UTF-8
      {"\"\\ud800\"", false},  // lone surrogate
      {"/* c */ 1", false},    // no comments
      {"[1", false},
      {"{\"a\":}", false},
  };
  for (const ParseCase& c : cases) {
    auto got = parse(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    // EXPECT_EQ does not stop the loop on a mismatch, so both guards are needed: a value may be
    // read only from a successful parse, and an error only from a failed one.
    if (c.ok && got) {
      EXPECT_EQ(*got, c.expected) << c.text;
    }
    if (!c.ok && !got) {
      EXPECT_EQ(got.error().kind, ErrorKind::Syntax) << c.text;
      EXPECT_FALSE(got.error().message().empty());
    }
  }
}

TEST(JsonParse, IntegersAndFloatsStayApart) {
  // The last two numbers sit just past a limit. 18446744073709551616 is one more than the largest
  // unsigned 64-bit integer, so it turns into a float; 9223372036854775808 is one more than the
  // largest signed one, so it stays an integer but is readable only as unsigned.
  auto v = parse("[1, 1.0, -1, 1e2, 18446744073709551616, 9223372036854775808]");
  ASSERT_TRUE(v);
  const Array& a = *v->as_array();
  EXPECT_TRUE(a[0].is_integer());
  EXPECT_TRUE(a[1].is_float());
  // Equality looks at the number's type too: integer 1 and float 1.0 are different values.
  EXPECT_NE(a[0], a[1]);
  EXPECT_EQ(a[2].as_i64(), -1);
  EXPECT_EQ(a[2].as_u64(), std::nullopt);
  EXPECT_TRUE(a[3].is_float());
  EXPECT_EQ(a[3].as_i64(), std::nullopt);  // a float is never read as an integer
  EXPECT_TRUE(a[4].is_float());            // wider than 64 bits
  EXPECT_EQ(a[5].as_u64(), 9223372036854775808ULL);
  EXPECT_EQ(a[5].as_i64(), std::nullopt);
  // The conversion runs one way: an integer may be read as a double, though a float is refused as
  // an integer.
  EXPECT_EQ(a[0].as_f64(), 1.0);
}

TEST(JsonParse, ObjectsKeepOrderAndRepeats) {
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  const Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_EQ(o[1].key, "a");
  EXPECT_EQ(o[2].key, "b");
  // With the default mode both "b" members are stored, so the two lookups differ: find gives the
  // first, 1, and find_last gives the last, 3.
  EXPECT_EQ(*find(o, "b"), Value(1));
  EXPECT_EQ(*find_last(o, "b"), Value(3));
  EXPECT_EQ(find(o, "c"), nullptr);
  // Just the listed keys are checked. "b" is repeated here, yet the call passes because the list
  // names "a", which occurs once, and "c", which is absent.
  EXPECT_TRUE(refuse_repeats(o, {"a", "c"}));
  auto refused = refuse_repeats(o, {"a", "b"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::DuplicateMember);
  EXPECT_EQ(refused.error().message(), "duplicate member \"b\"");
}

// Later-wins keeps one member per key, at the place of its last occurrence, in every object
// of the text (large objects go through the hashed path); refusing fails on any repeat,
// however deep, and lets texts without repeats through unchanged.
TEST(JsonParse, RepeatModes) {
  // "b" ends up after "a" because its surviving occurrence is the last one. Inside "a" the second
  // "x" wins, and within that array the second "y", leaving 2.
  auto later = parse(R"({"b":1,"a":{"x":1,"x":[{"y":1,"y":2}]},"b":3})", Repeats::LaterWins);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, Value(Object{{"a", Object{{"x", Array{Object{{"y", 2}}}}}}, {"b", 3}}));

  std::string wide = "{";
  // Writes k0 to k19 twice with the values 0 to 39, and the line below adds a third "k3". The
  // first k0 holds 0 and the second holds 20, so 20 is the value that must remain. Of the 20
  // surviving members k0 comes first and k3 moves to the end.
  for (int i = 0; i < 40; ++i) wide += fmt::format("\"k{}\":{},", i % 20, i);
  wide += "\"k3\":\"last\"}";
  auto wide_later = parse(wide, Repeats::LaterWins);
  ASSERT_TRUE(wide_later);
  const Object& members = *wide_later->as_object();
  ASSERT_EQ(members.size(), 20u);
  EXPECT_EQ(members.front().key, "k0");
  EXPECT_EQ(members.front().value, Value(20));
  EXPECT_EQ(members.back().key, "k3");
  EXPECT_EQ(members.back().value, Value("last"));

  // Covers a repeat at the top level, one inside an object within an array, and one in the wide
  // object built above.
  for (std::string_view text :
       {std::string_view(R"({"a":1,"a":1})"), std::string_view(R"([{"b":{"c":1,"d":2,"c":3}}])"),
        std::string_view(wide)}) {
    auto refused = parse(text, Repeats::Refuse);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().kind, ErrorKind::DuplicateMember) << text;
  }
  // Equal values do not excuse a repeat: both members are 1 and the text is still refused.
  EXPECT_EQ(parse(R"({"a":1,"a":1})", Repeats::Refuse).error().message(), "duplicate member \"a\"");
  const std::string_view plain = R"({"a":[{"b":1,"c":2}],"d":{}})";
  EXPECT_EQ(parse(plain, Repeats::Refuse).value(), parse(plain).value());
  EXPECT_EQ(parse(plain, Repeats::LaterWins).value(), parse(plain).value());
}

// Builds balanced brackets around nothing: a depth of 3 with square brackets gives "[[[]]]".
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// The limit is inclusive: kMaxDepth levels parse and one more fails. Columns start at 1, so the
// reported column kMaxDepth + 1 is that of the first bracket over the limit.
TEST(JsonParse, DepthLimit) {
  EXPECT_TRUE(parse(nested(kMaxDepth, '[', ']')));
  auto deep = parse(nested(kMaxDepth + 1, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, ErrorKind::TooDeep);
  EXPECT_EQ(deep.error().line, 1u);
  EXPECT_EQ(deep.error().column, kMaxDepth + 1);

  // Nests kMaxDepth objects around the scalar 1, which does not count as a level. Adding one array
  // outside them exceeds the limit, which shows that arrays and objects share a single count.
  std::string objects;
  for (std::size_t i = 0; i < kMaxDepth; ++i) objects += "{\"k\":";
  objects += "1" + std::string(kMaxDepth, '}');
  EXPECT_TRUE(parse(objects));
  EXPECT_FALSE(parse("[" + objects + "]"));

  // Far deeper input is refused without exhausting the stack.
  auto very = parse(std::string(1'000'000, '['));
  // The brackets are never closed, yet the kind is TooDeep and not Syntax, so the depth check has
  // to act before the end of the text is reached.
  ASSERT_FALSE(very);
  EXPECT_EQ(very.error().kind, ErrorKind::TooDeep);
}

TEST(JsonParse, SyntaxErrorCarriesPosition) {
  auto e = parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().line, 2u);
  EXPECT_NE(e.error().message().find("at line 2 column"), std::string::npos) << e.error().message();
  EXPECT_EQ(e.error().message().find("json.exception"), std::string::npos);
}

TEST(JsonParse, TruncationNeverCrashes) {
  const std::string text =
      R"({"a":[1,2.5,"x\u00e9\n",{"b":null,"c":[true,false]}],"d":-7,"e":"\ud83d\ude00"})";
  ASSERT_TRUE(parse(text));
  // The outermost brace closes on the last byte, so no shorter prefix, the empty one included, is
  // a complete document.
  for (std::size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(parse(text.substr(0, n))) << n;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string flipped = text;
    // The text is plain ASCII, so setting the top bit turns one byte at a time into a value of
    // 0x80 or above, for instance 'a' from 0x61 to 0xE1. This reaches structure, literals,
    // numbers, strings and escapes in turn.
    flipped[i] = static_cast<char>(flipped[i] ^ 0x80);
    (void)parse(flipped);  // any answer but a crash
  }
}

TEST(JsonRecord, TypedGetters) {
  auto v = parse(R"({"s":"x","n":-3,"u":7,"f":1.5,"b":true,"z":null,"a":[],"o":{}})");
  ASSERT_TRUE(v);
  // This reference points into v, so v has to outlive the getter calls below.
  const Object& o = *v->as_object();
  EXPECT_EQ(get_string(o, "s"), "x");
  EXPECT_EQ(get_i64(o, "n"), -3);
  EXPECT_EQ(get_u64(o, "u"), 7u);
  // The integer getters go by range and not by how the number was stored: 7 fits both signed and
  // unsigned, whereas -3 is WrongType for get_u64 further down.
  EXPECT_EQ(get_i64(o, "u"), 7);
  EXPECT_EQ(get_f64(o, "f"), 1.5);
  EXPECT_EQ(get_f64(o, "u"), 7.0);
  EXPECT_EQ(get_bool(o, "b"), true);
  EXPECT_TRUE(get_array(o, "a"));
  EXPECT_TRUE(get_object(o, "o"));
  // A null member and a missing one both count as absent and give nullopt. A member of another
  // type, such as the number "n" below, is still a WrongType error.
  EXPECT_EQ(get_optional_string(o, "z").value(), std::nullopt);
  EXPECT_EQ(get_optional_string(o, "missing").value(), std::nullopt);
  EXPECT_EQ(get_optional_string(o, "s").value(), "x");

  EXPECT_EQ(get_string(o, "missing").error().kind, ErrorKind::MissingMember);
  EXPECT_EQ(get_string(o, "missing").error().message(), "missing member \"missing\"");
  EXPECT_EQ(get_string(o, "n").error().kind, ErrorKind::WrongType);
  EXPECT_EQ(get_u64(o, "n").error().kind, ErrorKind::WrongType);
  EXPECT_EQ(get_i64(o, "f").error().kind, ErrorKind::WrongType);
  EXPECT_EQ(get_optional_string(o, "n").error().kind, ErrorKind::WrongType);
  // Compares addresses: required hands back a pointer to the member's value inside o, the same one
  // find returns, so it is valid no longer than o is.
  EXPECT_EQ(required(o, "s").value(), find(o, "s"));
  EXPECT_FALSE(expect_object(Value(1), "a node"));
}

TEST(JsonWrite, CompactLayoutAndEscaping) {
  Value v = Object{{"a", Array{1, -2, 2.5, true, nullptr}},
                   {"e", Array{}},
                   {"o", Object{}},
                   {"s", "q\"b\\c/\n\r\t\b\f\x01\x1f\x7f\xc3\xa9\xe2\x80\xa8"}};
  EXPECT_EQ(write(v),
            "{\"a\":[1,-2,2.5,true,null],\"e\":[],\"o\":{},"
            "\"s\":\"q\\\"b\\\\c/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\xc3\xa9\xe2\x80\xa8\"}");
}

TEST(JsonWrite, PrettyLayout) {
  // Each level indents by two spaces, while empty arrays and objects stay on one line as [] and {}
  // at any depth. No newline follows the final brace.
  Value v = Object{{"format", "quenna"},
                   {"list", Array{1, Object{{"k", "v"}}, Array{}}},
                   {"empty", Object{}},
                   {"nested", Object{{"x", Array{Array{2}}}}}};
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"format\": \"quenna\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"nested\": {\n"
            "    \"x\": [\n"
            "      [\n"
            "        2\n"
            "      ]\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(Value(Array{})), "[]");
  EXPECT_EQ(write_pretty(Value("x")), "\"x\"");
}

TEST(JsonWrite, Floats) {
  // Whole numbers get a trailing ".0" so that they read back as floats and not integers. Plain
  // digits are used for 1e15 and 1e-5, and an exponent for 1e16 and 1e-7. JSON has no spelling for
  // infinity or NaN, so both are written as null.
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {240.0, "240.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-7, "1e-7"},
      {1.2345e-7, "1.2345e-7"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (auto [d, text] : cases) {
    // append_double adds to whatever the string already holds, so each case starts with an empty
    // one.
    std::string out;
    append_double(out, d);
    EXPECT_EQ(out, text);
  }
}

TEST(JsonWrite, RoundTrip) {
  // The first text repeats "b" and the second holds an escaped NUL, so a round trip fails if a
  // repeated member is dropped or a string is cut at its zero byte.
  const std::string_view texts[] = {
      R"({"a":[1,-2,2.5,true,null,"x"],"b":{"c":{}},"b":[],"d":18446744073709551615})",
      R"([0.1,1e-7,1.5e300,-9223372036854775808,"\u0000\"\\é😀"])",
  };
  for (std::string_view text : texts) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
      std::string written = write(*v, layout);
      auto back = parse(written);
      ASSERT_TRUE(back) << written;
      EXPECT_EQ(*back, *v) << written;
    }
  }
  // Shortest digits still read back to the same double.
  for (double d : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 123456789.125}) {
    std::string out;
    append_double(out, d);
    auto back = parse(out);
    ASSERT_TRUE(back) << out;
    // The comparison is exact on purpose. 0.1 + 0.2 differs from 0.3 in its last digits, and
    // 5e-324 and 1.7976931348623157e308 are the smallest and largest positive finite doubles,
    // where a lost digit would show.
    EXPECT_EQ(back->as_f64(), d) << out;
    EXPECT_TRUE(back->is_float()) << out;
  }
}

// The calls must follow the document's structure: a key before each member's value, and an end for
// each begin. The writer supplies commas, line breaks and indentation itself, and the text is
// complete in out once the outer object is closed.
TEST(JsonWrite, StreamingWriterMatchesValueWriter) {
  std::string out;
  Writer w(out, Layout::Pretty);
  w.begin_object();
  w.key("n");
  w.unsigned_integer(3);
  w.key("list");
  w.begin_array();
  w.string("a");
  w.integer(-1);
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, write_pretty(Value(Object{{"n", 3}, {"list", Array{"a", -1}}})));
}

// Where each value of the tree, and each member's key, was placed, in depth-first order: one
// "line:column" per value, with "key line:column" after it for a member's value.
std::vector<std::string> places_in_walk_order(const Value& root, const Positions& positions) {
  std::vector<std::string> out;
  // An explicit stack replaces recursion. Children are pushed in reverse so that the first one is
  // popped next, which yields document order. The pointers stay valid because the tree is not
  // changed during the walk.
  std::vector<const Value*> pending = {&root};
  while (!pending.empty()) {
    const Value* value = pending.back();
    pending.pop_back();
    const auto show = [](std::optional<Position> p) {
      return p ? fmt::format("{}:{}", p->line, p->column) : std::string("none");
    };
    std::string entry = show(positions.of(*value));
    // The root and array elements have no key, so their entries carry the value's place alone.
    if (auto key = positions.key_of(*value)) entry += " key " + show(key);
    out.push_back(entry);
    if (const Array* array = value->as_array()) {
      for (auto it = array->rbegin(); it != array->rend(); ++it) pending.push_back(&*it);
    } else if (const Object* object = value->as_object()) {
      for (auto it = object->rbegin(); it != object->rend(); ++it) pending.push_back(&it->value);
    }
  }
  return out;
}

// Columns count bytes and lines end at "\n", as in the syntax errors' positions.
TEST(JsonPositions, PlaceEveryValueAndKeyWhereItBegins) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> places;
  };
  // In the second row, 22 starts at column 4 and the empty array at column 8, although a number's
  // end shows only at the byte after it. In the CRLF row the two-byte key puts its value at 2:9,
  // where counting characters would give 2:8. The byte order mark takes three columns, so the
  // array after it starts at 1:4.
  const std::vector<Case> cases = {
      {"a scalar after whitespace", " \n  7 ", {"2:3"}},
      {"numbers read one byte past their end",
       "[1,22 ,[],{}, -3]",
       {"1:1", "1:2", "1:4", "1:8", "1:11", "1:15"}},
      {"members",
       R"({"a":1,"b":[true,null]})",
       {"1:1", "1:6 key 1:2", "1:12 key 1:8", "1:13", "1:18"}},
      {"an escaped quote inside a key and a string",
       R"({"x\"y" : "a\"b",  "z":{"q":[0]}})",
       {"1:1", "1:11 key 1:2", "1:24 key 1:20", "1:29 key 1:25", "1:30"}},
      {"CRLF line ends and several-byte characters",
       "{\r\n  \"\xC3\xA9\": \"\xC3\xBC\",\r\n\t\"k\" "
       ":-1.5e3,\"\xE2\x82\xAC\":\"\xF0\x9F\x98\x80\" , "
       "\"n\":null}",
       {"1:1", "2:9 key 2:3", "3:7 key 3:2", "3:20 key 3:14", "3:33 key 3:29"}},
      {"a byte order mark before the value", "\xEF\xBB\xBF[\"a\"]", {"1:4", "1:5"}},
      {"repeated keys are all kept and placed",
       R"({"a":1,"a":2})",
       {"1:1", "1:6 key 1:2", "1:12 key 1:8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value tree;
    Positions positions;
    auto parsed = parse(c.text, tree, positions);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // Recording positions must not alter the result, so the tree has to equal the one from a plain
    // parse.
    EXPECT_EQ(tree, parse(c.text).value());
    EXPECT_EQ(places_in_walk_order(tree, positions), c.places);
  }
}

TEST(JsonPositions, FailuresMatchThePlainParseAndValuesElsewhereHaveNoPlace) {
  // Four ways to fail: a broken literal, text after the value, nesting one level too deep, and
  // empty input. Comparing whole messages also compares the positions inside them.
  for (const std::string& text : {std::string("{\n  \"a\": tru\n}"), std::string("[1] x"),
                                  std::string(kMaxDepth + 1, '['), std::string("")}) {
    SCOPED_TRACE(text.substr(0, 20));
    Value tree;
    Positions positions;
    auto placed = parse(text, tree, positions);
    auto plain = parse(text);
    ASSERT_FALSE(placed.has_value());
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(placed.error().kind, plain.error().kind);
    EXPECT_EQ(placed.error().message(), plain.error().message());
  }
  Value tree;
  Positions positions;
  ASSERT_TRUE(parse("[1]", tree, positions).has_value());
  const Value elsewhere(1);
  // Places belong to nodes of the parsed tree, not to equal content: this value equals the 1 in
  // the tree and still has no place.
  EXPECT_EQ(positions.of(elsewhere), std::nullopt);
  EXPECT_EQ(positions.key_of((*tree.as_array())[0]), std::nullopt);

  // An error is placed once, at the first place given; without positions it stays unplaced.
  const Value& one = (*tree.as_array())[0];
  Error placed = Positions::place(Error::invalid("bad"), one, &positions);
  EXPECT_EQ(placed.message(), "bad at line 1 column 2");
  // The root begins at column 1, but the error keeps column 2 from the first call, so an outer
  // caller cannot overwrite the more precise place set further in.
  EXPECT_EQ(Positions::place(placed, tree, &positions).message(), "bad at line 1 column 2");
  EXPECT_EQ(Positions::place(Error::invalid("bad"), one, nullptr).message(), "bad");
  // An array element has no key to point at, so the error comes back without a place.
  EXPECT_EQ(Positions::place_key(Error::invalid("bad"), one, &positions).message(), "bad");
}

}  // namespace
}  // namespace quenna::json
