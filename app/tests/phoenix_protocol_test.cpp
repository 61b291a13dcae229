/*
 * Pins down how pushes become Phoenix wire frames and how frames read back as messages or replies.
 * The payload's type picks the form: a JSON value gives a text frame, `Bytes` a binary one. The
 * first encoding cases compare whole frames, while the decoding cases build theirs by hand as a
 * server would send them, because the two directions lay out binary pushes differently. The last
 * cases pair refusals with their texts and run cut and altered frames through `decode`. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/phoenix/protocol.hpp"

namespace quenna_app::phoenix::protocol {
namespace {

namespace json = quenna::json;
using zorl_common::Bytes;

// The vector overload spells out raw bytes, zeros included; the other takes literals such as "p",
// whose terminating zero is not part of the view.
Bytes bytes_of(std::vector<std::uint8_t> bytes) { return Bytes(std::move(bytes)); }
Bytes bytes_of(std::string_view text) { return Bytes::copy_from(text); }

Frame text_frame(std::string text) { return Frame{Frame::Text{std::move(text)}}; }
Frame binary_frame(std::vector<std::uint8_t> bytes) {
  return Frame{Frame::Binary{bytes_of(std::move(bytes))}};
}

json::Value object(std::vector<json::Member> members) { return json::Value(json::Object(members)); }

// `std::get` throws on the other kind of frame, so a wrong kind fails the test instead of giving
// wrong contents.
const std::string& text_of(const Frame& frame) { return std::get<Frame::Text>(frame.value).text; }
const Bytes& bytes_in(const Frame& frame) { return std::get<Frame::Binary>(frame.value).bytes; }

// `Push` is filled as ref, topic, event, join ref, payload, but the wire puts the join ref first:
// ref "12" with join ref "3" comes out as "3","12". A missing join ref is written as null, so the
// array keeps its five places.
TEST(PhoenixProtocolTest, JsonPushesAreCompactArraysInFieldOrder) {
  struct Case {
    const char* name;
    Push push;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"heartbeat", Push{"7", "phoenix", "heartbeat", std::nullopt, object({})},
       R"([null,"7","phoenix","heartbeat",{}])"},
      {"first join",
       Push{"1", "quenna:abc", "phx_join", "1", object({{"since_seq", json::Value(0)}})},
       R"(["1","1","quenna:abc","phx_join",{"since_seq":0}])"},
      // Members stay in the order they were put in, not sorted.
      {"insertion order",
       Push{"12", "t", "e", "3",
            object({{"z", json::Value(1)}, {"a", json::Value(json::Array{true, nullptr})}})},
       R"(["3","12","t","e",{"z":1,"a":[true,null]}])"},
      {"any JSON payload", Push{"2", "t", "e", "1", json::Value("text \"quoted\"")},
       R"(["1","2","t","e","text \"quoted\""])"},
      {"null payload", Push{"2", "t", "e", "1", json::Value()}, R"(["1","2","t","e",null])"},
  };
  for (const Case& c : cases) {
    auto frame = encode(c.push);
    // These stop the test on failure, because the lines after them dereference the result and a
    // refusal has no frame to read.
    ASSERT_TRUE(frame) << c.name;
    ASSERT_FALSE(frame->is_binary()) << c.name;
    EXPECT_EQ(text_of(*frame), c.text) << c.name;
  }
}

// Kind 0 comes first, then the lengths 1, 2, 8 and 6 of join ref "3", ref "12", topic "quenna:x"
// and event "update". The texts fill 17 bytes from byte 5 on, and 3 bytes of payload make 25 in
// all. Nothing separates the texts, so one wrong length shifts whatever follows it.
TEST(PhoenixProtocolTest, BinaryPushesCarryFourLengthsThenTheTextsThenThePayload) {
  Push push{"12", "quenna:x", "update", "3", bytes_of(std::vector<std::uint8_t>{0, 255, 7})};
  auto frame = encode(push);
  ASSERT_TRUE(frame);
  ASSERT_TRUE(frame->is_binary());
  const std::vector<std::uint8_t> expected = {0,   1,   2,   8,   6,   '3', '1', '2', 'q',
                                              'u', 'e', 'n', 'n', 'a', ':', 'x', 'u', 'p',
                                              'd', 'a', 't', 'e', 0,   255, 7};
  EXPECT_EQ(bytes_in(*frame).to_vector(), expected);

  // No join ref: a zero length and no bytes for it. An empty payload ends the frame there.
  Push bare{"5", "t", "e", std::nullopt, Bytes()};
  // An empty payload still makes a binary frame, since its type decides and not its content.
  auto bare_frame = encode(bare);
  ASSERT_TRUE(bare_frame);
  EXPECT_EQ(bytes_in(*bare_frame).to_vector(),
            (std::vector<std::uint8_t>{0, 0, 1, 1, 1, '5', 't', 'e'}));
}

// A length has one byte on the wire, so 255 is the most it can state. Cut to a byte, 256 would
// become 0 and the reader would take the text for the next field.
TEST(PhoenixProtocolTest, BinaryPushesWithATextOver255BytesAreRefusedNotCut) {
  const std::string longest(255, 'a');
  const std::string too_long(256, 'a');
  const Bytes payload = bytes_of("p");
  // Each of the four texts in turn: 255 bytes fit, 256 do not.
  for (int field = 0; field < 4; ++field) {
    // Makes one text long and leaves the others at one byte, so a refusal can only come from that
    // field. The fields are numbered in wire order, which the index of the length byte below
    // relies on.
    auto with = [&](const std::string& text) {
      Push push{"1", "t", "e", "1", payload};
      if (field == 0) push.join_ref = text;
      if (field == 1) push.ref = text;
      if (field == 2) push.topic = text;
      if (field == 3) push.event = text;
      return push;
    };
    auto fits = encode(with(longest));
    ASSERT_TRUE(fits) << "field " << field;
    // Byte 0 is the kind, so field 2, the topic, has its length in byte 3.
    EXPECT_EQ(bytes_in(*fits)[1 + field], 255) << "field " << field;
    auto refused = encode(with(too_long));
    ASSERT_FALSE(refused) << "field " << field;
    EXPECT_EQ(refused.error(), EncodeError::TextTooLong);
  }
  // The same texts travel in a JSON push, which has no such limit.
  EXPECT_TRUE(encode(Push{"1", too_long, "e", "1", object({})}));
}

TEST(PhoenixProtocolTest, TextFramesReadAsMessagesOrReplies) {
  auto read = [](std::string text) { return decode(text_frame(std::move(text))); };

  auto reply = read(R"(["1","2","quenna:a","phx_reply",{"status":"ok"}])");
  ASSERT_TRUE(reply);
  const auto& r = std::get<Incoming::Reply>(reply->value);
  EXPECT_EQ(r.join_ref, "1");
  EXPECT_EQ(r.ref, "2");
  EXPECT_EQ(r.topic, "quenna:a");
  EXPECT_EQ(r.reply.status, "ok");
  // The frame has no "response" member, and that reads as an empty object. Only the status is
  // required.
  EXPECT_EQ(std::get<json::Value>(r.reply.response), object({}));

  // "response" stands before "status" here: the members are found by name, not by place.
  auto answered = read(R"([null,"9","t","phx_reply",{"response":{"b":1,"a":2},"status":"error"}])");
  ASSERT_TRUE(answered);
  const auto& a = std::get<Incoming::Reply>(answered->value);
  EXPECT_EQ(a.join_ref, std::nullopt);
  EXPECT_EQ(a.reply.status, "error");
  EXPECT_EQ(std::get<json::Value>(a.reply.response),
            object({{"b", json::Value(1)}, {"a", json::Value(2)}}));

  // Without a ref a "phx_reply" is an ordinary message.
  auto no_ref = read(R"(["1",null,"t","phx_reply",{"status":"ok"}])");
  ASSERT_TRUE(no_ref);
  const auto& m = std::get<Incoming::Message>(no_ref->value);
  EXPECT_EQ(m.event, "phx_reply");
  EXPECT_EQ(m.ref, std::nullopt);

  // Refs that are not strings mean none.
  auto numbered = read(R"([5,6,"t","update",[1,2]])");
  ASSERT_TRUE(numbered);
  const auto& n = std::get<Incoming::Message>(numbered->value);
  EXPECT_EQ(n.join_ref, std::nullopt);
  EXPECT_EQ(n.ref, std::nullopt);
  EXPECT_EQ(n.topic, "t");
  EXPECT_EQ(n.event, "update");
  EXPECT_EQ(std::get<json::Value>(n.payload), json::Value(json::Array{1, 2}));
}

TEST(PhoenixProtocolTest, BinaryFramesReadByKind) {
  // Server push: three lengths, no ref.
  auto push = decode(binary_frame({0, 1, 1, 2, '4', 't', 'e', 'v', 0xde, 0xad}));
  // The lengths 1, 1 and 2 give "4", "t" and "ev". The texts end at byte 8, and the two bytes left
  // are the payload.
  ASSERT_TRUE(push);
  const auto& p = std::get<Incoming::Message>(push->value);
  EXPECT_EQ(p.join_ref, "4");
  EXPECT_EQ(p.ref, std::nullopt);
  EXPECT_EQ(p.topic, "t");
  EXPECT_EQ(p.event, "ev");
  EXPECT_EQ(std::get<Bytes>(p.payload).to_vector(), (std::vector<std::uint8_t>{0xde, 0xad}));

  // Reply: four lengths, the fourth field is the status, the rest the response.
  auto reply = decode(binary_frame({1, 0, 2, 1, 2, '1', '0', 't', 'o', 'k', 9}));
  ASSERT_TRUE(reply);
  const auto& r = std::get<Incoming::Reply>(reply->value);
  // A zero length reads as an empty join ref, not as a missing one, unlike null in a text frame.
  EXPECT_EQ(r.join_ref, "");
  EXPECT_EQ(r.ref, "10");
  EXPECT_EQ(r.reply.status, "ok");
  EXPECT_EQ(std::get<Bytes>(r.reply.response).to_vector(), (std::vector<std::uint8_t>{9}));

  // Broadcast: two lengths, all of them may be empty.
  auto broadcast = decode(binary_frame({2, 0, 0}));
  ASSERT_TRUE(broadcast);
  const auto& b = std::get<Incoming::Message>(broadcast->value);
  EXPECT_EQ(b.join_ref, std::nullopt);
  EXPECT_EQ(b.topic, "");
  EXPECT_EQ(b.event, "");
  EXPECT_TRUE(std::get<Bytes>(b.payload).empty());
}

TEST(PhoenixProtocolTest, AClientBinaryPushDoesNotReadBackAsAServerPush) {
  auto frame = encode(Push{"1", "t", "e", std::nullopt, bytes_of("x")});
  ASSERT_TRUE(frame);
  auto read = decode(*frame);
  // The client's fourth length (the event's) is taken as the first text's length by a reader
  // that expects three: the fields come out shifted.
  ASSERT_TRUE(read);
  // The frame is 0, 0, 1, 1, 1, '1', 't', 'e', 'x'. With three lengths the texts start at byte 4,
  // one too early: the join ref is empty, the topic is the byte 1 and the event is "1". All of
  // that is valid text, so decoding succeeds with wrong fields, and a round trip cannot test
  // binary pushes.
  const auto& m = std::get<Incoming::Message>(read->value);
  EXPECT_NE(m.event, "e");
}

// The single byte 255 counts as an unknown kind, not as a short frame, so the kind is looked at
// before the header's size. Kinds 0, 1 and 2 need headers of 4, 5 and 3 bytes.
TEST(PhoenixProtocolTest, EveryRefusalHasItsText) {
  struct Case {
    const char* name;
    Frame frame;
    DecodeError error;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"empty binary", binary_frame({}), DecodeError::EmptyFrame, "an empty frame"},
      {"kind 3", binary_frame({3, 0, 0, 0}), DecodeError::UnknownKind, "an unknown binary kind"},
      {"kind 255", binary_frame({255}), DecodeError::UnknownKind, "an unknown binary kind"},
      {"push of one byte", binary_frame({0}), DecodeError::ShorterThanHeader,
       "a frame shorter than its own header"},
      {"reply of three bytes", binary_frame({1, 0, 0}), DecodeError::ShorterThanHeader,
       "a frame shorter than its own header"},
      {"broadcast of two bytes", binary_frame({2, 0}), DecodeError::ShorterThanHeader,
       "a frame shorter than its own header"},
      {"join ref runs past the end", binary_frame({0, 5, 0, 0, 'a', 'b', 'c'}),
       DecodeError::ShorterThanLengths, "a frame shorter than its own lengths"},
      {"last field runs past the end", binary_frame({2, 1, 2, 't', 'e'}),
       DecodeError::ShorterThanLengths, "a frame shorter than its own lengths"},
      {"field not UTF-8", binary_frame({2, 1, 0, 0xff}), DecodeError::FieldNotText,
       "a header field that is not text"},
      {"truncated UTF-8", binary_frame({2, 1, 0, 0xc3}), DecodeError::FieldNotText,
       "a header field that is not text"},
      {"empty text", text_frame(""), DecodeError::NotJson, "not JSON"},
      {"broken JSON", text_frame("[\"1\","), DecodeError::NotJson, "not JSON"},
      {"four elements", text_frame(R"(["1","2","t","e"])"), DecodeError::NotFiveElements,
       "not a five-element array"},
      {"six elements", text_frame(R"(["1","2","t","e",{},{}])"), DecodeError::NotFiveElements,
       "not a five-element array"},
      {"object", text_frame(R"({"topic":"t"})"), DecodeError::NotFiveElements,
       "not a five-element array"},
      {"number topic", text_frame(R"(["1","2",3,"e",{}])"), DecodeError::NoTopic, "no topic"},
      // The topic is looked at before the event.
      {"number topic and event", text_frame(R"(["1","2",3,4,{}])"), DecodeError::NoTopic,
       "no topic"},
      {"null event", text_frame(R"(["1","2","t",null,{}])"), DecodeError::NoEvent, "no event"},
      {"reply with array payload", text_frame(R"(["1","2","t","phx_reply",[]])"),
       DecodeError::ReplyWithoutStatus, "a reply with no status"},
      {"reply with number status", text_frame(R"(["1","2","t","phx_reply",{"status":1}])"),
       DecodeError::ReplyWithoutStatus, "a reply with no status"},
      {"reply with no status", text_frame(R"(["1","2","t","phx_reply",{"response":{}}])"),
       DecodeError::ReplyWithoutStatus, "a reply with no status"},
  };
  // Collects the texts to show that no two errors share one: the table yields 10, and
  // `TooFewLengths` makes 11.
  std::set<std::string_view> texts;
  for (const Case& c : cases) {
    auto read = decode(c.frame);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
    EXPECT_EQ(message(read.error()), c.text) << c.name;
    texts.insert(message(read.error()));
  }
  // "too few lengths" cannot come from a frame: the fixed layouts never ask for more fields
  // than they have lengths. The reader itself still refuses the extra field.
  Lengths lengths(bytes_of("ab"), 0, {1});
  EXPECT_EQ(lengths.text(), "a");
  EXPECT_EQ(lengths.text(), std::unexpected(DecodeError::TooFewLengths));
  EXPECT_EQ(message(DecodeError::TooFewLengths), "too few lengths");
  EXPECT_EQ(lengths.rest().to_vector(), (std::vector<std::uint8_t>{'b'}));
  texts.insert(message(DecodeError::TooFewLengths));
  EXPECT_EQ(texts.size(), 11u);
}

// Every cut of good frames, and every one-byte change, reads as a frame or a refusal and
// never outside the bytes (the sanitizer build checks the reads).
TEST(PhoenixProtocolTest, CutAndChangedFramesNeverReadOutsideThemselves) {
  // One good frame for each form: JSON, then binary kinds 1, 0 and 2. The lengths 1, 2, 3, 2 of
  // the second give "1", "23", "top" and "ok", with 1, 2, 3 as the response.
  const std::vector<Frame> good = {
      *encode(Push{"1", "quenna:abc", "phx_join", "1", object({{"since_seq", json::Value(0)}})}),
      binary_frame({1, 1, 2, 3, 2, '1', '2', '3', 't', 'o', 'p', 'o', 'k', 1, 2, 3}),
      binary_frame({0, 1, 1, 2, '4', 't', 'e', 'v', 0xde, 0xad}),
      binary_frame({2, 1, 1, 't', 'e'}),
  };
  for (const Frame& frame : good) {
    ASSERT_TRUE(decode(frame));
    // Both forms are copied into a string so that they can share the loops; `remake` puts the
    // bytes back into the form they came from.
    std::string raw =
        frame.is_binary() ? std::string(bytes_in(frame).as_string_view()) : text_of(frame);
    auto remake = [&](const std::string& bytes) {
      if (frame.is_binary()) return Frame{Frame::Binary{Bytes::copy_from(bytes)}};
      return text_frame(bytes);
    };
    for (std::size_t cut = 0; cut < raw.size(); ++cut) {
      // Success is allowed, since a shorter frame can still be good: the server push without its
      // last byte just has the payload 0xde.
      auto read = decode(remake(raw.substr(0, cut)));
      if (!read) {
        EXPECT_FALSE(message(read.error()).empty());
      }
    }
    for (std::size_t at = 0; at < raw.size(); ++at) {
      // A length byte of 1 becomes 0, 129 or 254, so it falls short or points far past the end. On
      // an ASCII letter 0x80 gives a byte that is not valid UTF-8 there.
      for (int flip : {0x01, 0x80, 0xff}) {
        std::string changed = raw;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        auto read = decode(remake(changed));
        if (!read) {
          EXPECT_FALSE(message(read.error()).empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace quenna_app::phoenix::protocol
