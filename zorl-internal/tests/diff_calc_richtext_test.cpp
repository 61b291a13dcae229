/*
 * Checks text diffs by applying them to a known list of entities and comparing the result with the
 * expected list. Each test commits a small history, lets drive() run a RichtextDiffCalculator
 * between two versions, and passes the delta to apply_text(). The calculator can work in two ways,
 * building the delta directly or keeping a tracker, and the tests look at its state as well as at
 * the diff. A calculator used for several calls must be given versions that follow on from the
 * state the test holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorl-common/utf.hpp"
#include "zorl-internal/diff_calc/richtext.hpp"
#include "zorl-internal/tests/diff_calc_history.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using container::richtext::text_chunk::AnchorType;
using container::richtext::text_chunk::RichtextStateChunk;
using testing::drive;
using testing::History;
using testing::Version;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::ZorlValue;

// A text as its entities: one string per character, "<key" and ">key" for a mark's anchors.
using Entities = std::vector<std::string>;

// An anchor becomes one string, and text is cut before each byte that is not a UTF-8 continuation
// byte, so multi-byte characters stay whole.
Entities entities_of(const RichtextStateChunk& chunk) {
  Entities out;
  if (const auto* anchor = chunk.as_style()) {
    const std::string key(anchor->style->key.as_str());
    out.push_back((anchor->anchor_type == AnchorType::Start ? "<" : ">") + key);
    return out;
  }
  const std::string_view text = chunk.as_text()->as_str();
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

Entities apply_text(const Entities& text, const event::InternalDiff& diff) {
  Entities out;
  std::size_t at = 0;
  std::get<event::RichtextRawDelta>(diff.v).for_each([&](const auto& item) {
    if (item.is_retain()) {
      for (std::size_t i = 0; i < item.as_retain().len; ++i) out.push_back(text.at(at++));
      return;
    }
    for (std::string& e : entities_of(item.as_replace().value)) out.push_back(std::move(e));
    // Deleted entities are skipped in the old text after the replacement has been added. Whatever
    // the delta does not mention at the end is kept.
    at += item.as_replace().delete_len;
  });
  while (at < text.size()) out.push_back(text[at++]);
  return out;
}

// Makes one entity per byte, so it is only for ASCII input.
Entities chars(std::string_view s) {
  Entities out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

class RichtextDiffCalcTest : public ::testing::Test {
 protected:
  History h;
  ContainerIdx text = h.root("text", ContainerType::Text);
};

TEST_F(RichtextDiffCalcTest, LinearReplayBuildsTheDeltaDirectly) {
  const Version empty = h.now();
  // The text takes counters 0 to 2, the mark's start 3 and its end 4.
  h.commit_on_top(1, text,
                  {h.text(0, "abc"), History::mark_start(0, 3, "bold", true), History::mark_end()});
  RichtextDiffCalculator calc;
  auto [diff, mode] = drive(calc, h, text, empty, h.now(), {}, /*reusable=*/false);
  EXPECT_EQ(mode, DiffCalcMode::Linear);
  EXPECT_TRUE(calc.is_direct());
  EXPECT_EQ(apply_text({}, diff), (Entities{"<bold", "a", "b", "c", ">bold"}));
  const auto items = std::get<event::RichtextRawDelta>(diff.v).items();
  ASSERT_EQ(items.size(), 3u);  // the anchors never merge with the text between them
  // The text is the very first op of the history, so its counter and lamport are both 0.
  EXPECT_EQ(items[1].as_replace().value.as_text()->id(), (IdFull{1, 0, 0}));
  // The round is over: the delta was handed out and dropped.
  EXPECT_TRUE(calc.direct()->delta.empty());
}

TEST_F(RichtextDiffCalcTest, MarkEndWhoseStartIsOlderFindsItInTheOpLog) {
  // The text takes counters 0 to 3 and the mark's start 4. The end is committed separately as 5,
  // so the diff's source version falls between the two halves of the mark.
  h.commit_on_top(1, text, {h.text(0, "abcd"), History::mark_start(1, 3, "link", "x")});
  const Version started = h.now();
  h.commit_on_top(1, text, {History::mark_end()});
  const Entities before{"a", "<link", "b", "c", "d"};
  // The same answer from the direct mode and from a tracker started at the mark's start.
  for (bool reusable : {false, true}) {
    SCOPED_TRACE(reusable);
    RichtextDiffCalculator calc;
    auto [diff, mode] = drive(calc, h, text, started, h.now(), {}, reusable);
    EXPECT_EQ(calc.is_direct(), !reusable);
    EXPECT_EQ(apply_text(before, diff), (Entities{"a", "<link", "b", "c", ">link", "d"}));
    const auto items = std::get<event::RichtextRawDelta>(diff.v).items();
    // A retain over "a", "<link", "b" and "c", then the new end anchor. The trailing "d" needs no
    // item.
    ASSERT_EQ(items.size(), 2u);
    const auto& style = *items[1].as_replace().value.as_style()->style;
    // The end anchor carries the ID, lamport and value of the start op, not those of the end op
    // with counter 5.
    EXPECT_EQ(style.id(), (ID{1, 4}));
    EXPECT_EQ(style.lamport, 4u);
    EXPECT_EQ(style.value, ZorlValue("x"));
  }
}

TEST_F(RichtextDiffCalcTest, ConcurrentInsertionsAtOnePlaceKeepTheTrackerOrder) {
  h.commit_on_top(1, text, {h.text(0, "ab")});
  const Version base = h.now();
  // Both insertions depend only on "b", the op with ID 1 in peer 1, so neither has seen the other
  // and both go to position 1.
  const ID x = h.commit(2, Frontiers(ID{1, 1}), text, {h.text(1, "xx")});
  const ID y = h.commit(3, Frontiers(ID{1, 1}), text, {h.text(1, "yy")});
  const Version both = h.now();

  RichtextDiffCalculator calc;
  auto [diff, mode] = drive(calc, h, text, base, both);
  EXPECT_EQ(mode, DiffCalcMode::Checkout);
  const Entities merged = apply_text(chars("ab"), diff);
  // Either order of the two runs is accepted, but not a mix such as "axyxyb".
  EXPECT_TRUE(merged == chars("axxyyb") || merged == chars("ayyxxb")) << merged.size();
  // Both runs arrive whole, with the IDs of the ops that typed them.
  std::vector<ID> ids;
  std::get<event::RichtextRawDelta>(diff.v).for_each([&](const auto& item) {
    if (item.is_replace()) ids.push_back(item.as_replace().value.as_text()->id().id());
  });
  // Sorted because the order of the runs in the delta is left open above.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<ID>{x, y}));

  // Each side reaches the same merge.
  for (const auto& [side, seen] : {std::pair{VersionVector{{1, 2}, {2, 2}}, chars("axxb")},
                                   std::pair{VersionVector{{1, 2}, {3, 2}}, chars("ayyb")}}) {
    // From "axxb" only "yy" has to arrive, and from "ayyb" only "xx". Both must land on the order
    // found from the base, or peers would end up with different texts.
    RichtextDiffCalculator from_side;
    EXPECT_EQ(apply_text(seen, drive(from_side, h, text, h.at(side), both).first), merged);
  }
}

TEST_F(RichtextDiffCalcTest, CheckoutBackRemovesNewerTextAndAnchors) {
  h.commit_on_top(1, text, {h.text(0, "hello")});
  const Version v1 = h.now();
  // Positions count anchors, so after the mark the text reads <bold, h, e, l, l, o and so on.
  // Position 3 is therefore the first "l", which has counter 2 in peer 1, and the deletion takes
  // both.
  h.commit_on_top(2, text,
                  {h.text(5, " you"), History::mark_start(0, 5, "bold", true), History::mark_end(),
                   History::del(3, 2, ID{1, 2})});
  const Version v2 = h.now();
  const Entities at_v2{"<bold", "h", "e", "o", ">bold", " ", "y", "o", "u"};

  RichtextDiffCalculator calc;
  const Entities forward = apply_text(chars("hello"), drive(calc, h, text, v1, v2).first);
  EXPECT_EQ(forward, at_v2);
  // Back: the tracker is rebuilt up to both versions and its marks come with it.
  EXPECT_EQ(apply_text(at_v2, drive(calc, h, text, v2, v1).first), chars("hello"));
  ASSERT_NE(calc.tracked(), nullptr);
  EXPECT_EQ(calc.tracked()->marks.size(), 1u);
  // And forward again on the rebuilt tracker.
  EXPECT_EQ(apply_text(chars("hello"), drive(calc, h, text, v1, v2).first), at_v2);
}

// The second call goes further forward, so the tracker must still start at the empty version
// instead of being rebuilt at v1.
TEST_F(RichtextDiffCalcTest, ForwardCheckoutKeepsTheTrackerItStarted) {
  const Version empty = h.now();
  h.commit_on_top(1, text, {h.text(0, "ab")});
  const Version v1 = h.now();
  h.commit_on_top(1, text, {h.text(2, "c")});
  RichtextDiffCalculator calc;
  const Entities first = apply_text({}, drive(calc, h, text, empty, v1).first);
  EXPECT_EQ(apply_text(first, drive(calc, h, text, v1, h.now()).first), chars("abc"));
  EXPECT_EQ(calc.tracked()->start_version, empty.vv);
}

TEST_F(RichtextDiffCalcTest, MarkEndWithoutAStartAnywhereStops) {
  // An end op whose start (peer 9, counter 9) the history does not hold.
  const op::Op end{10, text, {History::mark_end()}};
  const op::RichOp rich(end, 9, 10, 0, 0, 1);
  // The lookup itself just reports that nothing was found. It is apply_change() that stops the
  // process, in the direct mode and with a tracker alike.
  EXPECT_EQ(RichtextDiffCalculator::style_for_end_anchor(h.oplog, rich), std::nullopt);
  EXPECT_DEATH(
      {
        RichtextDiffCalculator calc;
        calc.start_tracking(h.oplog, VersionVector{}, DiffCalcMode::Linear);
        calc.apply_change(h.oplog, rich, nullptr);
      },
      "Unhandled checkout case");
  EXPECT_DEATH(
      {
        RichtextDiffCalculator calc;
        calc.start_tracking(h.oplog, VersionVector{}, DiffCalcMode::Checkout);
        calc.apply_change(h.oplog, rich, nullptr);
      },
      "Unhandled checkout case");
}

}  // namespace
}  // namespace zorl_internal::diff_calc
