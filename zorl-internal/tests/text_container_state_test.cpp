/*
 * Drives the state of a text container through its ways of being edited and checks the text, the
 * lengths, the marks and the events that come out. A state begins as a loader, a plain run of
 * elements, and is built into a tree when an edit or live() calls for it; the first tests pin down
 * when that happens. One helper makes elements and applies local ops, another chains elements into
 * a diff, and event diffs are compared as short strings. Positions in ops and raw diffs count
 * entities, where an anchor is one, while events count characters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/utf.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/state/richtext_state.hpp"
#include "zorl-internal/tests/richtext_state_support.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::state::richtext_state {
namespace {

using container::list::list_op::InnerListOp;
using container::richtext::config::StyleOp;
using container::richtext::config::TextStyleInfoFlag;
using container::richtext::text_chunk::AnchorType;
using container::richtext::text_chunk::TextChunk;
using event::RichtextRawDelta;
using event::TextDiff;
using utils::append_only_bytes::AppendOnlyBytes;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::IdFull;

using tests::text_idx;

// Elements over one shared buffer, and the diffs and ops made of them.
class Maker {
 public:
  // Successive calls give adjacent bytes, so the ids decide whether neighbours can join. The
  // counter comes before the lamport here but after it in IdFull.
  RichtextStateChunk text(std::string_view s, zorl_common::PeerID peer = 1,
                          zorl_common::Counter counter = 0, zorl_common::Lamport lamport = 0) {
    const std::size_t start = bytes_.size();
    bytes_.push_str(s);
    return RichtextStateChunk(
        TextChunk(bytes_.slice(start, bytes_.size()), IdFull{peer, lamport, counter}));
  }
  static SharedStyleOp style(std::string key, zorl_common::Counter cnt, ZorlValue value = true,
                             zorl_common::PeerID peer = 1) {
    return std::make_shared<const StyleOp>(StyleOp{static_cast<zorl_common::Lamport>(cnt), peer,
                                                   cnt, std::move(key), std::move(value),
                                                   TextStyleInfoFlag(0x84)});
  }
  static RichtextStateChunk start(const SharedStyleOp& s) {
    return RichtextStateChunk::new_style(s, AnchorType::Start);
  }
  static RichtextStateChunk end(const SharedStyleOp& s) {
    return RichtextStateChunk::new_style(s, AnchorType::End);
  }

  // Local ops of peer 1 whose counters and lamports follow one another.
  void insert(RichtextState& state, std::uint32_t pos, std::string_view s) {
    const std::size_t start = bytes_.size();
    bytes_.push_str(s);
    InnerListOp::InsertText insert{bytes_.slice(start, bytes_.size()), 0,
                                   static_cast<std::uint32_t>(zorl_common::utf::scalar_count(s)),
                                   pos};
    // One counter per Unicode character, not per byte, so the next op's id follows that of the
    // last character typed.
    apply(state, InnerListOp{insert}, static_cast<zorl_common::Counter>(insert.unicode_len));
  }
  // A negative length reaches back from pos, which is itself deleted: 9 with -3 removes entities
  // 7, 8 and 9. The id beside the span stays 1@0 whatever is removed, so the state has to go by
  // the position.
  void remove(RichtextState& state, std::int64_t pos, std::int64_t signed_len) {
    InnerListOp::Delete del{{ID{1, 0}, {pos, signed_len}}};
    apply(state, InnerListOp{del}, static_cast<zorl_common::Counter>(std::abs(signed_len)));
  }
  // The range is in entities as they stand before the anchors go in. The start op places both
  // anchors; the end op changes nothing in the state but still uses up a counter.
  void mark(RichtextState& state, std::uint32_t start, std::uint32_t end, std::string key,
            ZorlValue value = true) {
    apply(state, InnerListOp{InnerListOp::StyleStart{start, end, key, value, 0x84}}, 1);
    apply(state, InnerListOp{InnerListOp::StyleEnd{}}, 1);
  }

 private:
  void apply(RichtextState& state, InnerListOp content, zorl_common::Counter len) {
    op::RawOp raw{ID{1, next_}, static_cast<zorl_common::Lamport>(next_), text_idx(), {}};
    op::Op logged{next_, text_idx(), op::content::InnerContent{std::move(content)}};
    ASSERT_TRUE(state.apply_local_op(raw, logged).has_value());
    next_ += len;
  }

  AppendOnlyBytes bytes_;
  zorl_common::Counter next_ = 0;
};

// Builds a raw diff by chaining. Lengths count entities, so stepping over an anchor takes one.
// diff() copies what was built, which lets one delta be applied to two states.
struct Delta {
  RichtextRawDelta d;
  Delta& retain(std::size_t n) {
    d.push_retain(n, {});
    return *this;
  }
  Delta& insert(RichtextStateChunk e) {
    d.push_insert(std::move(e), {});
    return *this;
  }
  Delta& del(std::size_t n) {
    d.push_delete(n);
    return *this;
  }
  event::InternalDiff diff() const { return event::InternalDiff{d}; }
};

RichtextState fresh() { return RichtextState(text_idx(), nullptr); }

// Does not build the state, which the laziness tests rely on when they read the text and check
// is_built afterwards.
std::string text_of(const RichtextState& s) {
  return std::string(s.get_value().get_if<zorl_common::ZorlStringValue>()->as_str());
}

std::string value_text(const ZorlValue& v) {
  if (v.is_null()) return "null";
  if (const bool* b = v.get_if<bool>()) return *b ? "true" : "false";
  if (const auto* s = v.get_if<zorl_common::ZorlStringValue>()) {
    return "\"" + std::string(s->as_str()) + "\"";
  }
  return "?";
}

// The event diff as "r2 {bold:true} | i"ab" {} | d3".
std::string describe(const event::Diff& diff) {
  std::string out;
  std::get<TextDiff>(diff.v).for_each([&](const TextDiff::Item& item) {
    if (!out.empty()) out += " | ";
    std::string attrs;
    for (const auto& [key, value] : item.attr().map) {
      attrs += (attrs.empty() ? "" : ",") + key + ":" + value_text(value);
    }
    if (item.is_retain()) {
      out += "r" + std::to_string(item.as_retain().len);
    } else {
      const auto& r = item.as_replace();
      // One item can both insert and delete, printed as i"ab" d3 {}. A pure delete returns before
      // the braces, since there is no text for attributes to apply to.
      if (r.value.rle_len() > 0) out += "i\"" + std::string(r.value.as_str()) + "\"";
      if (r.delete_len > 0)
        out += (r.value.rle_len() > 0 ? " " : "") + std::string("d") + std::to_string(r.delete_len);
      if (r.value.rle_len() == 0) return;
    }
    out += " {" + attrs + "}";
  });
  return out;
}

// Each character with the op that typed it, in order: what two ways of editing must agree on.
std::vector<std::pair<std::string, IdFull>> characters(const RichtextState& s) {
  // Splitting into single characters makes the result independent of where chunk borders fall.
  // Each gets the chunk's id moved on by its offset: the third character of a chunk at counter 5
  // has counter 7. Anchors are left out.
  std::vector<std::pair<std::string, IdFull>> out;
  s.for_each_element([&](const RichtextStateChunk& e) {
    const TextChunk* t = e.as_text();
    if (t == nullptr) return;
    for (std::int32_t i = 0; i < t->unicode_len(); ++i) {
      out.emplace_back(std::string(*t->unicode_slice(i, i + 1)), t->id().inc(i));
    }
  });
  return out;
}

// ---- laziness ----

TEST(TextContainerState, TypingAtTheEndOfAnUnmarkedLoaderKeepsItUnbuilt) {
  Maker make;
  RichtextState s = fresh();
  ASSERT_TRUE(s.apply_diff(Delta{}.insert(make.text("hello")).diff(), {}).has_value());
  ASSERT_FALSE(s.is_built());
  ASSERT_EQ(s.loader()->elements().size(), 1u);
  EXPECT_EQ(text_of(s), "hello");
  EXPECT_EQ(s.get_text_index_of_id(ID{1, 3}, true), 3u);
  EXPECT_FALSE(s.is_built());

  // Peer 2 cannot continue peer 1's run, so the loader gets a second element. The retain of 5
  // stops exactly at the end of hello, which lets the loader take the text by appending.
  s.apply_diff(Delta{}.retain(5).insert(make.text(" you", 2)).diff(), {});
  ASSERT_FALSE(s.is_built());
  EXPECT_EQ(s.loader()->elements().size(), 2u);
  EXPECT_EQ(s.len_unicode(), 9u);

  s.apply_diff(Delta{}.retain(2).insert(make.text("X", 3)).diff(), {});
  EXPECT_TRUE(s.is_built());
  EXPECT_EQ(text_of(s), "heXllo you");
}

TEST(TextContainerState, DiffsOtherThanTypingAtTheEndBuildTheText) {
  const auto style = Maker::style("bold", 10);
  struct Case {
    const char* name;
    bool marked;
    std::function<Delta(Maker&)> delta;
    std::string expected;
  } cases[] = {
      {"a delete", false, [](Maker&) { return Delta{}.retain(1).del(1); }, "ac"},
      {"an anchor", false, [&](Maker&) { return Delta{}.insert(Maker::start(style)); }, "abc"},
      {"a retain over text the same diff appends", false,
       [](Maker& m) {
         return Delta{}.retain(3).insert(m.text("x", 2)).retain(1).insert(m.text("y", 3));
       },
       "abcxy"},
      {"a gap before the end", false,
       [](Maker& m) { return Delta{}.retain(1).insert(m.text("x", 2)); }, "axbc"},
      {"a loader holding a mark", true,
       [](Maker& m) { return Delta{}.retain(5).insert(m.text("x", 2)); }, "abcx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maker make;
    // With the mark the loader holds 5 entities, Start, a, b, c and End, so the last row's retain
    // of 5 does reach the end; it is the mark alone that forces the build.
    RichtextStateLoader loader;
    if (c.marked) loader.push(Maker::start(style));
    loader.push(make.text("abc"));
    if (c.marked) loader.push(Maker::end(style));
    RichtextState s(text_idx(), std::move(loader), nullptr);
    s.apply_diff(c.delta(make).diff(), {});
    EXPECT_TRUE(s.is_built());
    EXPECT_EQ(text_of(s), c.expected);
  }
}

// ---- local operations ----

TEST(TextContainerState, LocalOpsInsertDeleteForwardAndBackwardAndMark) {
  Maker make;
  RichtextState s = fresh();
  make.insert(s, 0, "0123456789ab");
  make.remove(s, 9, -3);  // backward: ends at 9
  EXPECT_EQ(text_of(s), "0123456ab");
  make.remove(s, 1, 2);
  EXPECT_EQ(text_of(s), "03456ab");
  // With S and E for the anchors this gives 0 S 3 4 E 5 6 a b: 7 characters and 2 anchors make 9
  // entities. Bold covers entities 2 and 3, and 5 to 7 lie after the end anchor.
  make.mark(s, 1, 3, "bold");
  EXPECT_EQ(s.len_entity(), 9u);
  EXPECT_EQ(text_of(s), "03456ab");
  EXPECT_TRUE(s.has_style_key_in_entity_range(2, 4, "bold"));
  EXPECT_FALSE(s.has_style_key_in_entity_range(5, 8, "bold"));
}

TEST(TextContainerState, StyleEndAndSetOpsChangeNothingAndBuildNothing) {
  Maker make;
  RichtextStateLoader loader;
  loader.push(make.text("abc"));
  RichtextState s(text_idx(), std::move(loader), nullptr);
  // An end op has nothing left to do, since the start op places both anchors, and a text ignores
  // Set; neither may cost a build.
  const InnerListOp ops[] = {
      {InnerListOp::StyleEnd{}},
      {InnerListOp::Set{zorl_common::IdLp{0, 1}, ZorlValue("x")}},
  };
  zorl_common::Counter counter = 3;
  for (const InnerListOp& content : ops) {
    op::RawOp raw{ID{1, counter}, static_cast<zorl_common::Lamport>(counter), text_idx(), {}};
    op::Op logged{counter, text_idx(), op::content::InnerContent{content}};
    EXPECT_TRUE(s.apply_local_op(raw, logged).has_value());
    ++counter;
  }
  EXPECT_FALSE(s.is_built());
  EXPECT_EQ(s.loader()->elements().size(), 1u);
  EXPECT_EQ(text_of(s), "abc");
}

TEST(TextContainerState, LengthsOfAMarkedTextWithAnAstralCharacter) {
  Maker make;
  RichtextState s = fresh();
  // The literal is cut in two because b is a hex digit and would be read as part of the escape
  // before it.
  make.insert(s, 0,
              "a\xF0\x9F\x98\x80"
              "b");
  make.mark(s, 0, 1, "bold");
  EXPECT_EQ(s.len_utf8(), 6u);
  EXPECT_EQ(s.len_unicode(), 3u);
  EXPECT_EQ(s.len_utf16(), 4u);
  EXPECT_EQ(s.len_entity(), 5u);
  // The entities are Start, a, End, the emoji and b, so index 4 is just before b. Two characters
  // precede it, and the answer 2 instead of 3 shows that events count the surrogate pair as one.
  EXPECT_EQ(s.index_to_event_index(4, TextPositionKind::EntityIndex), 2u);
}

TEST(TextContainerState, TextIndexOfIdOnLoaderAndBuiltText) {
  Maker make;
  const auto bold = Maker::style("bold", 10, true, 7);
  RichtextStateLoader loader;
  loader.push(make.text("ab", 7, 0));
  loader.push(Maker::start(bold));
  loader.push(make.text("cd", 8, 0));
  loader.push(Maker::end(bold));
  RichtextState s(text_idx(), std::move(loader), nullptr);
  // An anchor takes up no text position, so the start op 7@10 is found at 2, the same as the c
  // after it. Ids one past a run, 8@2 and 7@2, must give nothing, or an id the text does not hold
  // would get a position.
  const struct {
    ID id;
    std::optional<std::size_t> expected;
  } cases[] = {
      {{7, 1}, 1},
      {{7, 10}, 2},
      {{8, 0}, 2},
      {{8, 1}, 3},
      {{8, 2}, std::nullopt},
      {{7, 2}, std::nullopt},
      {{9, 0}, std::nullopt},
  };
  // The first pass asks the loader and must leave it unbuilt. live() then builds the tree, and the
  // second pass expects the same answers from it.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      EXPECT_EQ(s.get_text_index_of_id(c.id, pass == 0), c.expected)
          << c.id.peer << "@" << c.id.counter << " built " << s.is_built();
    }
    EXPECT_FALSE(s.is_built() && pass == 0);
    s.live();
  }
}

// A text edited through the document state, stored in a snapshot and read back unbuilt:
// lengths and op positions survive, a mark counting two entities.
TEST(TextContainerState, ThroughTheDocumentStateAndItsSnapshot) {
  using op::content::ListOp;
  arena::SharedArena arena;
  auto peer = std::make_shared<std::atomic<zorl_common::PeerID>>(1);
  DocState doc{arena, {}, peer};
  const auto id = ContainerID::new_root("t", ContainerType::Text);
  ASSERT_TRUE(doc.store.ensure_container(id).has_value());
  const ContainerIdx idx = arena.id_to_idx(id).value();
  const auto apply = [&](op::content::RawOpContent content, zorl_common::Counter counter) {
    // The content is copied into the raw op before it is moved into the conversion; with the two
    // steps swapped the raw op would get a moved-from content.
    op::RawOp raw{{1, counter}, static_cast<zorl_common::Lamport>(counter), idx, content};
    op::Op logged = arena.inner_convert_op(std::move(content), 1, counter,
                                           static_cast<zorl_common::Lamport>(counter), idx);
    ASSERT_TRUE(doc.apply_local_op(raw, logged).has_value());
  };
  // Three characters use counters 0 to 2, so the mark's start op is 3 and its end op 4; the
  // lookups by id below depend on these numbers.
  apply({ListOp{ListOp::Insert{op::content::RawStr{std::string("a\U0001F600b"), 3}, 0}}}, 0);
  apply({ListOp{InnerListOp::StyleStart{0, 1, "bold", true, 0x84}}}, 3);
  apply({ListOp{InnerListOp::StyleEnd{}}}, 4);

  container_store::ContainerStore restored(arena, {}, peer);
  ASSERT_TRUE(restored.decode(doc.store.encode()).has_value());
  auto state = restored.get_or_create_mut(idx);
  ASSERT_TRUE(state.has_value());
  const auto* text = (*state)->get_if<RichtextState>();
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->is_built());
  EXPECT_EQ(text_of(*text), "a\U0001F600b");
  EXPECT_EQ(text->len_utf16(), 4u);
  EXPECT_EQ(text->len_entity(), 5u);
  EXPECT_EQ(text->get_text_index_of_id({1, 3}, true), 0u);  // the mark's start op
  EXPECT_EQ(text->get_text_index_of_id({1, 1}, true), 1u);
  EXPECT_EQ(text->get_text_index_of_id({1, 2}, false), 2u);
  EXPECT_EQ(text->get_text_index_of_id({1, 4}, false), std::nullopt);  // the mark's end op
  EXPECT_FALSE(text->is_built());
  EXPECT_EQ(text->live().len_in(TextPositionKind::EntityIndex), 5u);
}

// ---- events ----

// "abcdefgh" in bold: Start, eight letters, End.
RichtextState bold_text(Maker& make, const SharedStyleOp& bold) {
  // Returned unbuilt, so the first diff converted to an event also has to build it. Start is
  // entity 0, a is 1 and End is 9.
  RichtextStateLoader loader;
  loader.push(Maker::start(bold));
  loader.push(make.text("abcdefgh"));
  loader.push(Maker::end(bold));
  return RichtextState(text_idx(), std::move(loader), nullptr);
}

TEST(TextContainerStateEvents, DeleteInsideAMarkIsRetainAndDeleteOnly) {
  Maker make;
  RichtextState s = bold_text(make, Maker::style("bold", 20));
  // The retain passes Start, a and b, and the delete takes c, d and e. The event leaves the anchor
  // out of its count, giving r2, and names no attribute because no style changed.
  const event::Diff diff = s.apply_diff_and_convert(Delta{}.retain(3).del(3).diff(), {});
  EXPECT_EQ(describe(diff), "r2 {} | d3");
  EXPECT_EQ(text_of(s), "abfgh");
}

TEST(TextContainerStateEvents, DeletingAnEndAnchorReportsTheKeyAsNull) {
  Maker make;
  RichtextState s = fresh();
  make.insert(s, 0, "abcd");
  make.mark(s, 0, 4, "italic");  // Si a b c d Ei
  make.mark(s, 2, 4, "bold");    // Si a Sb b c Eb d Ei
  // The five entities passed are Si, a, Sb, b and c, so the one deleted is Eb.
  const event::Diff diff = s.apply_diff_and_convert(Delta{}.retain(5).del(1).diff(), {});
  // The affected stretch reaches back to the start of the first run without bold, so "a" is
  // re-reported too; every run carries what is in force there, bold now null.
  EXPECT_EQ(describe(diff), "r3 {bold:null,italic:true}");
  // Sb is still an element of the text, but with its end gone it marks nothing.
  EXPECT_FALSE(s.has_style_key_in_entity_range(0, 6, "bold"));
}

TEST(TextContainerStateEvents, StartTextEndInOneDiffIsOneInsertCarryingTheMark) {
  Maker make;
  RichtextState s = fresh();
  s.apply_diff(Delta{}.insert(make.text("xy")).diff(), {});
  const auto bold = Maker::style("bold", 20);
  // Four entities go in, but the event counts the two characters. The anchors show up as the
  // attribute on the insert, with no item of their own.
  const event::Diff diff = s.apply_diff_and_convert(Delta{}
                                                        .retain(1)
                                                        .insert(Maker::start(bold))
                                                        .insert(make.text("ab", 2))
                                                        .insert(Maker::end(bold))
                                                        .diff(),
                                                    {});
  EXPECT_EQ(describe(diff), "r1 {} | i\"ab\" {bold:true}");
  EXPECT_EQ(text_of(s), "xaby");
}

TEST(TextContainerStateEvents, AnEndWhoseStartIsAlreadyInTheTextIsFoundByTheWalk) {
  Maker make;
  RichtextState s = fresh();
  s.apply_diff(Delta{}.insert(make.text("abcd")).diff(), {});
  const auto bold = Maker::style("bold", 20);
  // The start goes in alone, so the next diff has to find it in the text and not among its own
  // items. The text is then a, Start, b, c, d, and the retain of 4 puts the end before d.
  s.apply_diff_and_convert(Delta{}.retain(1).insert(Maker::start(bold)).diff(), {});
  const event::Diff diff =
      s.apply_diff_and_convert(Delta{}.retain(4).insert(Maker::end(bold)).diff(), {});
  EXPECT_EQ(describe(diff), "r1 {} | r2 {bold:true}");
  // The same through way C of `apply_diff`.
  RichtextState t = fresh();
  t.apply_diff(Delta{}.insert(make.text("abcd", 3)).diff(), {});
  t.apply_diff(Delta{}.retain(1).insert(Maker::start(bold)).diff(), {});
  t.apply_diff(Delta{}.retain(4).insert(Maker::end(bold)).diff(), {});
  EXPECT_TRUE(t.has_style_key_in_entity_range(2, 4, "bold"));
  EXPECT_FALSE(t.has_style_key_in_entity_range(5, 6, "bold"));
  EXPECT_EQ(describe(t.to_diff()), "i\"a\" {} | i\"bc\" {bold:true} | i\"d\" {}");
}

TEST(TextContainerStateEvents, ToDiffOfEmptyAndOfMarkedText) {
  Maker make;
  EXPECT_TRUE(fresh().to_diff().is_empty());
  RichtextState s = bold_text(make, Maker::style("bold", 20));
  EXPECT_EQ(describe(s.to_diff()), "i\"abcdefgh\" {bold:true}");
  // A text typed as two chunks under the same mark joins into one insert.
  Maker typing;
  RichtextState t = fresh();
  typing.insert(t, 0, "ab");
  typing.insert(t, 2, "cd");
  typing.mark(t, 0, 4, "bold");
  EXPECT_EQ(describe(t.to_diff()), "i\"abcd\" {bold:true}");
}

// ---- ways B and C agree ----

// Many small edits on a text of a few dozen chunks. `apply_diff` rebuilds the tree (way B)
// when the text never held a mark and the diff inserts no anchor, and goes item by item (way C)
// otherwise, as `apply_diff_and_convert` always does. Both must give the same characters with
// the same ids, and the event diff applied to the old text must give the new one. A rebuilt
// tree shows in its shape: as many nodes as a bottom-up build of its leaves.
TEST(TextContainerStateProperty, RebuildAndItemByItemGiveTheSameText) {
  enum class Kind { Plain, OnceMarked, InsertsAnchor };
  // Building a new tree from the same leaves gives the node count a rebuild would have, to compare
  // with the tree that the edits left.
  const auto bottom_up_nodes = [](const RichtextState& s) {
    std::vector<RichtextStateChunk> leaves;
    s.for_each_element([&](const RichtextStateChunk& e) { leaves.push_back(e); });
    return LiveText::from_chunks(std::move(leaves)).tree().node_count();
  };
  for (const Kind kind : {Kind::Plain, Kind::OnceMarked, Kind::InsertsAnchor}) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
    std::size_t shaped_apart = 0;  // seeds whose way-C tree is not shaped like a bottom-up one
    for (unsigned seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      // Everything random in a round comes from this one generator, so a failing seed can be
      // replayed, and one added draw changes all that follow.
      std::mt19937 rng(seed);
      Maker make;
      RichtextStateLoader loader;
      std::string oracle;
      const int chunks = 60 + static_cast<int>(rng() % 20);
      for (int i = 0; i < chunks; ++i) {
        std::string piece;
        // The bound is drawn again on every turn, which still keeps pieces between 8 and 15
        // characters. The two-byte letter makes byte and character offsets differ, and counters
        // 100 apart keep the ids of the chunks from overlapping.
        for (int k = 0; k < 8 + static_cast<int>(rng() % 8); ++k) {
          piece += (rng() % 7 == 0) ? std::string("\xC3\xA9") : std::string(1, 'a' + rng() % 26);
        }
        // Alternating peers keep neighbouring chunks apart.
        loader.push(make.text(piece, 1 + i % 2, i * 100));
        oracle += piece;
      }
      RichtextState b(text_idx(), std::move(loader), nullptr);
      // Built before the copy below, so b and c start from the same tree and their node counts can
      // be compared.
      b.live();
      if (kind == Kind::OnceMarked) {
        // A mark whose anchors are deleted again: the text shows none, but once held one.
        make.mark(b, 0, 1, "bold");
        // The end anchor goes first: the entities are Start, one character, End, and deleting at 0
        // first would move the end from 2 to 1.
        make.remove(b, 2, 1);
        make.remove(b, 0, 1);
        ASSERT_EQ(text_of(b), oracle);
        ASSERT_TRUE(b.live().style_ranges() && b.live().style_ranges()->has_style());
      }
      RichtextState c = b;

      Delta delta;
      const auto bold = Maker::style("bold", 90000, true, 4);
      if (kind == Kind::InsertsAnchor) delta.insert(Maker::start(bold));
      // Counts characters of the old text. No anchor is left in it, so these are also entity
      // positions, as the delta needs.
      std::size_t pos = 0;
      const std::size_t len = zorl_common::utf::scalar_count(oracle);
      int counter = 10000;
      while (pos < len) {
        const std::size_t keep = rng() % 3;
        delta.retain(std::min(keep, len - pos));
        pos += std::min(keep, len - pos);
        if (pos >= len) break;
        if (rng() % 2 == 0) {
          const std::size_t n = std::min<std::size_t>(1 + rng() % 2, len - pos);
          delta.del(n);
          pos += n;
        } else {
          // Peer 3 with a new counter each time gives every inserted letter its own id, clear of
          // the loader's peers, so the comparison by id can tell them apart.
          delta.insert(make.text(std::string(1, 'A' + rng() % 26), 3, counter++));
        }
      }
      if (kind == Kind::InsertsAnchor) delta.insert(Maker::end(bold));
      // The size rule for rebuilding holds, so only the mark or the anchor can stop it.
      std::uint64_t m = 0;
      delta.d.for_each([&](const RichtextRawDelta::Item& item) {
        if (item.is_replace()) {
          m += (item.as_replace().delete_len > 0) + (item.as_replace().value.rle_len() > 0);
        }
      });
      const std::uint64_t t = b.live().tree().node_count() + b.live().tree().leaf_count();
      // These demand more than 255 changes, a delta_len of at most 32 per change by integer
      // division, and enough changes for the tree's size. With t = 200, bit_width is 8, so m = 300
      // passes: 2400 against 4 * 500 = 2000. If an altered generator makes them fail, the Plain
      // rounds no longer meet the rule.
      ASSERT_GT(m, 255u);
      ASSERT_LE(delta.d.len().delta_len / m, 32u);
      ASSERT_GE(m * std::bit_width(t), 4 * (t + m));

      b.apply_diff(delta.diff(), {});
      const event::Diff diff = c.apply_diff_and_convert(delta.diff(), {});
      ASSERT_EQ(characters(b), characters(c));
      const std::size_t b_nodes = b.live().tree().node_count();
      const std::size_t c_nodes = c.live().tree().node_count();
      if (kind == Kind::Plain) {
        EXPECT_EQ(b_nodes, bottom_up_nodes(b)) << "way B rebuilds";
      } else {
        EXPECT_EQ(b_nodes, c_nodes) << "way C, as the conversion";
      }
      if (c_nodes != bottom_up_nodes(c)) ++shaped_apart;

      // Replays the event on the old text. Here at is a byte offset while the items count
      // characters, so each length is turned into bytes from the current place: 2 characters can
      // be 2, 3 or 4 bytes.
      std::string applied;
      std::size_t at = 0;
      std::get<TextDiff>(diff.v).for_each([&](const TextDiff::Item& item) {
        if (item.is_retain()) {
          const std::size_t n = zorl_common::utf::byte_offset_of_scalar(
              std::string_view(oracle).substr(at), item.as_retain().len);
          applied += oracle.substr(at, n);
          at += n;
          return;
        }
        applied += item.as_replace().value.as_str();
        at += zorl_common::utf::byte_offset_of_scalar(std::string_view(oracle).substr(at),
                                                      item.as_replace().delete_len);
      });
      // The event need not mention unchanged text after its last change, so the rest of the old
      // text is added here.
      applied += oracle.substr(at);
      ASSERT_EQ(applied, text_of(c));
      ASSERT_EQ(text_of(b), text_of(c));
    }
    // Otherwise the node counts above could not tell the two ways apart.
    EXPECT_GT(shaped_apart, 0u);
  }
}

}  // namespace
}  // namespace zorl_internal::state::richtext_state
