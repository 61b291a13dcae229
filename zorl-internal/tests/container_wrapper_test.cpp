/*
 * Drives the wrapper around a single container's blob, which is a header (kind, depth, parent), a
 * value part and a state part. A wrapper made from bytes is lazy: it can decode the value alone,
 * and decode_state then turns it into a state that is encoded afresh. One made from a state starts
 * unflushed and takes its depth and parent from the arena. A failed decode must leave the wrapper
 * and its bytes unchanged. The last tests cover the helpers that read peer tables, variable-length
 * integers and lamport stamps, then damage whole blobs byte by byte.
 */
#include "zorl-internal/state/container_wrapper.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zorl-common/diagnostics.hpp"

namespace zorl_internal::state::container_wrapper {
namespace {

using Buf = std::vector<std::uint8_t>;

Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buf f64_le(double v) {
  Buf out(8);
  std::memcpy(out.data(), &v, 8);
  return out;
}

std::string decode_error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

ContainerWrapper lazy(const Buf& blob) {
  auto w = ContainerWrapper::try_new_from_bytes(Bytes(blob));
  if (!w) ADD_FAILURE() << w.error().message();
  return std::move(*w);
}

ContainerIdx idx_of(ContainerType type, std::uint32_t slot = 0) {
  return ContainerIdx::from_type_and_slot(type, slot);
}

TEST(BlobHeader, RootTextHoldingAbRoundTrips) {
  // Header, the value part "ab", and the state part of "ab" typed by peer 7 as one chunk.
  const Buf blob = {0x02, 0x01, 0x00, 0x02, 0x61, 0x62, 0x01, 0x07, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0x02, 0x01, 0x00, 0x02, 0x01,
                    0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x04, 0x00, 0x00};
  auto header = ContainerWrapper::decode_header(blob);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->kind, ContainerType::Text);
  EXPECT_EQ(header->depth, 1u);
  EXPECT_EQ(header->parent, std::nullopt);
  // The header is three bytes because a root has no parent id after its flag.
  EXPECT_EQ(header->len, 3u);

  ContainerWrapper w = lazy(blob);
  const auto idx = idx_of(ContainerType::Text);
  // The value is read first, from the value part, so it can be compared with what the decoded
  // state gives below.
  EXPECT_EQ(w.try_get_value(idx, 0).value(), ZorlValue("ab"));
  ASSERT_TRUE(w.decode_state(idx, {}, 0).has_value());
  ASSERT_FALSE(w.is_lazy());
  EXPECT_EQ(w.state()->get_value(), ZorlValue("ab"));
  // A decoded state is encoded afresh, with the same header and value part, its state part in
  // the current layout.
  Buf now(blob.begin(), blob.begin() + 15);
  // The 15 bytes kept are 3 of header, 3 of value part (length 2, then "ab") and 9 of peer table
  // (count 1, then peer 7 in eight bytes). Only what comes after them differs between the layouts.
  now.insert(now.end(), {0x01, 0x01, 0x05, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                         0x01, 0x03, 0x00, 0x00, 0x00});
  EXPECT_EQ(w.encode().to_vector(), now);
  ContainerWrapper again = lazy(now);
  ASSERT_TRUE(again.decode_state(idx, {}, 0).has_value());
  // Bytes already in the current layout must come back identical after another decode and encode.
  EXPECT_EQ(again.encode().to_vector(), now);
}

TEST(BlobHeader, ChildMapNamesItsNormalParentInCompactForm) {
  arena::SharedArena arena;
  const auto parent_id = ContainerID::new_normal({1, 2}, ContainerType::List);
  const auto child_id = ContainerID::new_normal({1, 3}, ContainerType::Map);
  const auto root = arena.register_container(ContainerID::new_root("r", ContainerType::Map));
  const auto parent = arena.register_container(parent_id);
  const auto child = arena.register_container(child_id);
  // Both links must be set before the wrapper is built, since its header comes from them: the root
  // has depth 1, the list 2 and the child 3.
  arena.set_parent(parent, root);
  arena.set_parent(child, parent);

  ContainerWrapper w(State(MapState(child)), arena);
  // A wrapper built from a state has no blob yet, so it counts as unflushed. One read from bytes,
  // as below, starts out flushed.
  EXPECT_FALSE(w.flushed());
  const Buf blob = w.encode().to_vector();
  // kind Map, depth 3, flag 1, Normal{peer 1, counter 2 (zigzag 4), List (compact 2)}, then
  // the empty map's value part and state part.
  EXPECT_EQ(blob, (Buf{0x00, 0x03, 0x01, 0x01, 0x01, 0x04, 0x02, 0x00, 0x00, 0x00}));
  ContainerWrapper back = lazy(blob);
  // The lazy wrapper was given no arena, so the parent comes from the header alone.
  EXPECT_EQ(back.parent(), parent_id);
  EXPECT_EQ(back.depth(), 3u);
  EXPECT_TRUE(back.flushed());
}

TEST(BlobHeader, MalformedHeadersFail) {
  // In order: nothing, no depth, an unfinished depth, no parent flag, a flag that is neither 0 nor
  // 1, a missing parent id, and a broken one. In the last case the tenth byte of the depth would
  // add 2 << 63, which does not fit in 64 bits.
  const Buf cases[] = {
      {},
      {0x05},
      {0x05, 0x80},
      {0x05, 0x01},
      {0x05, 0x01, 0x02},
      {0x00, 0x01, 0x01},
      {0x00, 0x01, 0x01, 0x09},
      {0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x00},
  };
  for (const auto& blob : cases) {
    auto w = ContainerWrapper::try_new_from_bytes(Bytes(blob));
    ASSERT_FALSE(w.has_value()) << ::testing::PrintToString(blob);
    EXPECT_EQ(decode_error_text(w.error()), "Decode container state failed");
  }
  // Unknown kinds keep their byte and write it back.
  auto unknown = ContainerWrapper::try_new_from_bytes(Bytes(Buf{0x09, 0x01, 0x00}));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->kind(), ContainerType::unknown(9));
}

TEST(CounterBlob, ValuePartIsEmptyOrEightBytes) {
  const auto idx = idx_of(ContainerType::Counter);
  const Buf header = {0x05, 0x01, 0x00};

  ContainerWrapper bare = lazy(header);
  // A counter blob may end after its header, and the value is then zero.
  EXPECT_EQ(bare.try_get_value(idx, 0).value(), ZorlValue(0.0));

  ContainerWrapper cut = lazy(cat({header, {1, 2, 3, 4}}));
  auto failed = cut.try_get_value(idx, 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(decode_error_text(failed.error()), "Decode counter value failed");
  // A failed decode leaves the wrapper as it was.
  EXPECT_TRUE(cut.is_lazy());
  EXPECT_FALSE(cut.is_value_decoded());
  // The damaged bytes are given back unchanged, so a blob that cannot be read is not altered by
  // trying.
  EXPECT_EQ(cut.encode().to_vector(), cat({header, {1, 2, 3, 4}}));
  EXPECT_FALSE(cut.decode_state(idx, {}, 0).has_value());
  EXPECT_TRUE(cut.is_lazy());

  ContainerWrapper full = lazy(cat({header, f64_le(-2.25)}));
  EXPECT_EQ(full.try_get_value(idx, 0).value(), ZorlValue(-2.25));
  // Three header bytes and eight value bytes put the state part at 11, which here is the end of
  // the blob.
  EXPECT_EQ(full.lazy()->state_offset, 11u);
  ASSERT_TRUE(full.decode_state(idx, {}, 0).has_value());
  EXPECT_EQ(full.state()->get_if<CounterState>()->value(), -2.25);

  // A ninth byte is refused as well: anything but zero or eight bytes after the header is an
  // error.
  ContainerWrapper extra = lazy(cat({header, f64_le(1.0), {0}}));
  EXPECT_EQ(decode_error_text(extra.decode_state(idx, {}, 0).error()),
            "Decode counter value failed");
}

TEST(MapBlob, RepeatedKeyKeepsTheLaterValueAndLenCountsKeys) {
  const auto idx = idx_of(ContainerType::Map);
  // Two entries under "k" (I64 1 then I64 2) and one under "j", then a state part of no
  // deleted key, one peer (0) and the stamps of "j" and "k".
  const Buf blob = {0x00, 0x01, 0x00, 0x03, 0x01, 'k',  0x03, 0x02, 0x01, 'k',
                    0x03, 0x04, 0x01, 'j',  0x00, 0x00, 0x01, 0,    0,    0,
                    0,    0,    0,    0,    0,    0x00, 0x00, 0x00, 0x00};
  ContainerWrapper w = lazy(blob);
  EXPECT_EQ(w.map_get(idx, "k").value(), ZorlValue(2));
  // The key "j" holds a null, so it is present and answers an empty value, while the unknown "x"
  // answers none.
  EXPECT_EQ(w.map_get(idx, "j").value(), ZorlValue());
  EXPECT_EQ(w.map_get(idx, "x").value(), std::nullopt);
  // The blob announces three entries, but "k" appears twice and is counted once.
  EXPECT_EQ(w.map_len(idx).value(), 2u);
  EXPECT_TRUE(w.is_lazy());

  ASSERT_TRUE(w.decode_state(idx, {}, 0).has_value());
  // The answers must not change when the wrapper goes from its decoded value to the state.
  EXPECT_EQ(w.map_get(idx, "k").value(), ZorlValue(2));
  EXPECT_EQ(w.map_len(idx).value(), 2u);

  // Two entries are announced, but the blob ends after the type tag of the first.
  ContainerWrapper broken = lazy({0x00, 0x01, 0x00, 0x02, 0x01, 'k', 0x03});
  EXPECT_EQ(decode_error_text(broken.map_get(idx, "k").error()), "Decode map value failed");
}

TEST(TextBlob, LengthsComeFromTheValuePart) {
  const auto idx = idx_of(ContainerType::Text);
  // The four bytes are one code point outside the basic plane, so UTF-16 needs a surrogate pair.
  // That gives lengths of 2, 1 and 4 in the three units.
  ContainerWrapper w = lazy({0x02, 0x01, 0x00, 0x04, 0xF0, 0x9F, 0x98, 0x80, 0x00});
  EXPECT_EQ(w.text_utf16_len(idx).value(), 2u);
  EXPECT_EQ(w.text_unicode_len(idx).value(), 1u);
  EXPECT_EQ(w.text_utf8_len(idx).value(), 4u);
  EXPECT_TRUE(w.is_lazy());

  // The byte 0xFF cannot occur in UTF-8, so even the length in bytes is refused.
  ContainerWrapper not_utf8 = lazy({0x02, 0x01, 0x00, 0x01, 0xFF});
  EXPECT_EQ(decode_error_text(not_utf8.text_utf8_len(idx).error()), "Decode list value failed");
  // A lazy value that is not a text answers none.
  ContainerWrapper list = lazy({0x01, 0x01, 0x00, 0x00, 0x00});
  EXPECT_EQ(list.text_utf8_len(idx_of(ContainerType::List)).value(), std::nullopt);
}

TEST(ListBlob, PositionalReadsOnLazyWrappers) {
  const auto idx = idx_of(ContainerType::List);
  // The two elements are the I64 1 (tag 3, zigzag 2) and the string "a" (tag 4, length 1).
  ContainerWrapper w = lazy({0x01, 0x01, 0x00, 0x02, 0x03, 0x02, 0x04, 0x01, 'a', 0x00});
  EXPECT_EQ(w.list_len(idx, 0).value(), 2u);
  EXPECT_EQ(w.list_get(idx, 0, 0).value(), ZorlValue(1));
  EXPECT_EQ(w.list_get(idx, 0, 1).value(), ZorlValue("a"));
  EXPECT_EQ(w.list_get(idx, 0, 2).value(), std::nullopt);

  ContainerWrapper map = lazy({0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  // A map has no positions, so it answers none and length 0 and does not fail.
  EXPECT_EQ(map.list_get(idx_of(ContainerType::Map), 0, 0).value(), std::nullopt);
  EXPECT_EQ(map.list_len(idx_of(ContainerType::Map), 0).value(), 0u);

  // Five elements are announced and the blob stops after one tag. Asking for the length still
  // fails, because the whole value part is decoded first.
  ContainerWrapper cut = lazy({0x01, 0x01, 0x00, 0x05, 0x03});
  EXPECT_EQ(decode_error_text(cut.list_len(idx, 0).error()), "Decode list value failed");
}

TEST(LazyEmptiness, BlobsOfAtMostTenBytesCountAsEmpty) {
  EXPECT_TRUE(lazy({0x00, 0x01, 0x00, 0x00, 0x00, 0x00}).is_state_empty());
  // Three header bytes and seven more make exactly 10, the largest size that counts as empty. The
  // counter below has 11 bytes and does not, although its value is zero: only the size is looked
  // at.
  EXPECT_TRUE(lazy(cat({{0x05, 0x01, 0x00}, {0, 0, 0, 0, 0, 0, 0}})).is_state_empty());
  EXPECT_FALSE(lazy(cat({{0x05, 0x01, 0x00}, f64_le(0.0)})).is_state_empty());
}

TEST(DeletedRootValue, ClearedByKind) {
  using W = ContainerWrapper;
  // Each kind has its own notion of empty. Negative zero counts as zero, a map or movable list
  // also accepts an empty value of another type, a tree with one null element is not empty, and an
  // unknown kind is not cleared even by a null.
  const struct {
    ContainerType kind;
    ZorlValue value;
    bool cleared;
  } cases[] = {
      {ContainerType::Counter, ZorlValue(0.0), true},
      {ContainerType::Counter, ZorlValue(-0.0), true},
      {ContainerType::Counter, ZorlValue(1.0), false},
      {ContainerType::Text, ZorlValue(""), true},
      {ContainerType::Text, ZorlValue("a"), false},
      {ContainerType::Map, ZorlValue(zorl_common::ZorlMap{}), true},
      {ContainerType::Map, ZorlValue(std::vector<std::uint8_t>{}), true},
      {ContainerType::List, ZorlValue(zorl_common::ZorlList{}), true},
      {ContainerType::List, ZorlValue(zorl_common::ZorlList{ZorlValue(1)}), false},
      {ContainerType::MovableList, ZorlValue(""), true},
      {ContainerType::Tree, ZorlValue(zorl_common::ZorlList{}), true},
      {ContainerType::Tree, ZorlValue(zorl_common::ZorlList{ZorlValue()}), false},
      {ContainerType::unknown(9), ZorlValue(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(W::is_deleted_root_value_cleared(c.kind, c.value), c.cleared)
        << fmt::format("{} {}", c.kind, c.value);
  }
}

TEST(EphemeralRead, LeavesTheWrapperUnchanged) {
  const auto idx = idx_of(ContainerType::Map);
  // The wrapper is const, so this read cannot store the value it decodes.
  const ContainerWrapper w = lazy({0x00, 0x01, 0x00, 0x01, 0x01, 'k', 0x01, 0x01, 0x00, 0x00});
  auto value = w.try_get_value_ephemeral(idx, 0);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, ZorlValue::from_map(
                        std::vector<std::pair<std::string, ZorlValue>>{{"k", ZorlValue(true)}}));
  EXPECT_FALSE(w.is_value_decoded());
}

TEST(TryGetValue, TracesThePathItTook) {
  std::vector<std::string> paths;
  // Collects the first field of each try_get_value event, which names the path that the read took.
  zorl_common::diagnostics::set_sink([&](const zorl_common::diagnostics::Event& e) {
    if (e.message == "try_get_value" && !e.fields.empty()) paths.push_back(e.fields[0].value);
  });
  const auto idx = idx_of(ContainerType::Counter);
  ContainerWrapper w = lazy({0x05, 0x01, 0x00});
  // The first read decodes the value part, the second finds it decoded, and the third, after
  // decode_state, asks the state.
  ASSERT_TRUE(w.try_get_value(idx, 0).has_value());
  ASSERT_TRUE(w.try_get_value(idx, 0).has_value());
  ASSERT_TRUE(w.decode_state(idx, {}, 0).has_value());
  ASSERT_TRUE(w.try_get_value(idx, 0).has_value());
  // The sink holds a reference to the local vector, so it is taken out here, before that vector
  // goes away.
  zorl_common::diagnostics::set_sink({});
  EXPECT_EQ(paths, (std::vector<std::string>{"decode value", "value", "state"}));
}

TEST(ContainerWrapperDeathTest, InternalFaultsStop) {
  ContainerWrapper w = lazy({0x05, 0x01, 0x00});
  // A lazy wrapper is its own blob, so having unflushed changes contradicts being lazy, and
  // encoding it stops the process.
  w.set_flushed(false);
  EXPECT_DEATH(w.encode(), "lazy container should be flushed");
  EXPECT_DEATH(w.get_state_mut(),
               "internal error: entered unreachable code: ContainerWrapper state should be "
               "decoded");
}

TEST(PeerTable, ReadsPeersAndRefusesBadLengths) {
  const std::string ctx = "Decode map state failed";
  // A table is a count followed by eight bytes for each peer, lowest byte first. Peer 7 is
  // therefore 07 and seven zeros, and the largest peer is eight bytes of FF.
  Buf two = {0x02};
  for (int i = 0; i < 8; ++i) two.push_back(i == 0 ? 7 : 0);
  for (int i = 0; i < 8; ++i) two.push_back(0xFF);
  Buf written;
  encode_peer_table(written, std::vector<PeerID>{7, ~PeerID{0}});
  EXPECT_EQ(written, two);
  two.push_back(0xAA);
  ByteView cursor = two;
  auto peers = decode_peer_table(cursor, ctx);
  ASSERT_TRUE(peers.has_value());
  EXPECT_EQ(*peers, (std::vector<PeerID>{7, ~PeerID{0}}));
  // The cursor moves past the 17 bytes of the table and leaves the added byte for whatever is read
  // next.
  EXPECT_EQ(cursor.size(), 1u);

  Buf overflow = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20};  // 2^61
  // 2^61 peers of eight bytes come to 2^64, which wraps to 0 in 64 bits and would pass a plain
  // length check. The padding makes sure that the input is not refused merely for being short.
  overflow.resize(overflow.size() + 64, 0);
  const struct {
    Buf bytes;
    std::string message;
  } cases[] = {
      {{}, ctx + ": invalid peer table length"},
      {{0x80}, ctx + ": invalid peer table length"},
      {overflow, ctx + ": peer table byte length overflow"},
      {cat({{0x02}, Buf(15, 0)}), ctx + ": truncated peer table"},
  };
  for (const auto& c : cases) {
    ByteView in = c.bytes;
    auto result = decode_peer_table(in, ctx);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(decode_error_text(result.error()), c.message);
  }
}

TEST(StateLeb, FixedContextAndCursorMovesPastBadValues) {
  Buf bytes = {0x85, 0x01, 0x07};
  ByteView cursor = bytes;
  // The low seven bits of 0x85 are 5, and the next byte adds 1 << 7, which makes 133.
  EXPECT_EQ(read_state_leb_u64(cursor).value(), 133u);
  EXPECT_EQ(cursor.size(), 1u);

  Buf over(10, 0xFF);
  over.push_back(0x05);
  cursor = over;
  auto result = read_state_leb_u64(cursor);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(decode_error_text(result.error()), "Decode map state failed: invalid integer");
  // Ten bytes, the longest form of a 64-bit number, are used up even though the value is refused,
  // so just the 0x05 remains.
  EXPECT_EQ(cursor.size(), 1u);
}

TEST(LamportFromDelta, RefusesNegativeAndOverflowingStamps) {
  const std::string ctx = "Decode list state failed";
  // The stamp is the counter plus the delta, 5 + 3 here.
  EXPECT_EQ(decode_lamport_from_delta(5, 3, ctx).value(), 8u);
  const struct {
    std::int32_t counter, delta;
    std::string message;
  } cases[] = {
      {0, -1, ctx + ": negative lamport"},
      {2147483647, 1, ctx + ": lamport overflow"},
      {-1, 5, ctx + ": negative counter"},
  };
  // The sums are -1, then 2147483648, which is past the signed 32-bit range, and 4. The last would
  // be a fine stamp but is refused because its counter is negative.
  for (const auto& c : cases) {
    auto result = decode_lamport_from_delta(c.counter, c.delta, ctx);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(decode_error_text(result.error()), c.message);
  }
}

TEST(BlobCorruption, EveryTruncationAndFlipIsAnErrorOrAValue) {
  // A root text, a map that names its parent, a list and a counter, so that damage reaches each
  // part of the header and several kinds of value.
  const Buf blobs[] = {
      {0x02, 0x01, 0x00, 0x02, 0x61, 0x62, 0x00},
      {0x00, 0x02, 0x01, 0x01, 0x01, 0x04, 0x02, 0x01, 0x01, 'k', 0x05, 0x01, 0x03, 0x02, 0x00,
       0x00},
      {0x01, 0x01, 0x00, 0x02, 0x03, 0x02, 0x04, 0x01, 'a', 0x00},
      cat({{0x05, 0x01, 0x00}, f64_le(3.0)}),
  };
  for (const auto& blob : blobs) {
    for (std::size_t len = 0; len <= blob.size(); ++len) {
      // Each prefix is tried once untouched (flip = -1) and once for each of its bytes changed. A
      // blob of 7 bytes gives 1 + 2 + ... + 8 = 36 inputs.
      for (int flip = -1; flip < static_cast<int>(len); ++flip) {
        Buf bytes(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(len));
        if (flip >= 0) bytes[static_cast<std::size_t>(flip)] ^= 0x5A;
        auto w = ContainerWrapper::try_new_from_bytes(Bytes(bytes));
        if (!w) continue;
        if (w->kind().is_unknown()) continue;
        // The index takes its kind from the damaged header, since a flip may have changed the
        // first byte.
        const auto idx = idx_of(w->kind());
        (void)w->try_get_value_ephemeral(idx, 0);
        if (w->decode_state(idx, {}, 0)) {
          EXPECT_FALSE(w->is_lazy());
          (void)w->encode();
        } else {
          EXPECT_TRUE(w->is_lazy());
          // After a failed decode the wrapper must give back the damaged input byte for byte.
          EXPECT_EQ(w->encode().to_vector(), bytes);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zorl_internal::state::container_wrapper
