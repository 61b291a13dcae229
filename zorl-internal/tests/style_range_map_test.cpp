#include "zorl-internal/container/richtext/style_range_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zorl-internal/container/richtext/config.hpp"

namespace zorl_internal::container::richtext::style_range_map {
namespace {

using config::ExpandRule;
using config::StyleConfigMap;
using config::TextStyleInfoFlag;
using zorl_common::ZorlValue;

SharedStyleOp op(std::string key, zorl_common::Lamport lamport, zorl_common::PeerID peer,
                 ZorlValue value = true) {
  return std::make_shared<const StyleOp>(
      StyleOp{lamport, peer, 0, std::move(key), std::move(value), TextStyleInfoFlag(0x84)});
}

// Runs as (length, keys in force) for compact assertions; the endless tail run is left out.
std::vector<std::pair<std::uint64_t, std::string>> runs(const StyleRangeMap& map) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  map.for_each_run([&](const Elem& e) {
    std::vector<std::string> names;
    for (const auto& [key, value] : e.styles().styles) {
      if (!value.empty()) names.push_back(key.to_string());
    }
    std::sort(names.begin(), names.end());
    std::string keys;
    for (const std::string& name : names) keys += name;
    if (e.len < StyleRangeMap::kMaxLen / 2) out.emplace_back(e.len, keys);
  });
  return out;
}

TEST(StyleConfigMap, DefaultFlagsForMarksAndUnmarks) {
  StyleConfigMap config = StyleConfigMap::default_rich_text_config();
  struct Case {
    const char* key;
    std::optional<std::uint8_t> mark;
    std::optional<std::uint8_t> unmark;
  };
  for (const Case& c : std::vector<Case>{{"bold", 0x84, 0x84},
                                         {"italic", 0x84, 0x84},
                                         {"underline", 0x84, 0x84},
                                         {"link", 0x80, 0x86},
                                         {"highlight", 0x80, 0x86},
                                         {"code", 0x80, 0x86},
                                         {"comment:7f3a", 0x80, 0x86},
                                         {"bold:x", 0x84, 0x84},
                                         {"strike", std::nullopt, std::nullopt},
                                         {"comment7f3a", std::nullopt, std::nullopt},
                                         {":bold", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.key);
    auto mark = config._get_style_flag(c.key, false);
    auto unmark = config._get_style_flag(c.key, true);
    EXPECT_EQ(mark ? std::optional(mark->to_u8()) : std::nullopt, c.mark);
    EXPECT_EQ(unmark ? std::optional(unmark->to_u8()) : std::nullopt, c.unmark);
  }
}

TEST(StyleConfigMap, DefaultRuleCoversUnknownKeysAndPrefixes) {
  StyleConfigMap config;
  EXPECT_EQ(config._get_style_flag("x", false), std::nullopt);
  config.set_default_style(config::StyleConfig{ExpandRule::Before});
  EXPECT_EQ(config._get_style_flag("x:y", false), TextStyleInfoFlag(0x82));
  EXPECT_EQ(config._get_style_flag("anything", true), TextStyleInfoFlag(0x82));
  // An unmark trades Both and Neither; Before and After stay.
  struct Case {
    ExpandRule rule;
    std::uint8_t mark;
    std::uint8_t unmark;
  };
  for (const Case& c : std::vector<Case>{{ExpandRule::Before, 0x82, 0x82},
                                         {ExpandRule::After, 0x84, 0x84},
                                         {ExpandRule::Both, 0x86, 0x80},
                                         {ExpandRule::Neither, 0x80, 0x86}}) {
    EXPECT_EQ(TextStyleInfoFlag::from_expand_rule(c.rule, false).to_u8(), c.mark);
    EXPECT_EQ(TextStyleInfoFlag::from_expand_rule(c.rule, true).to_u8(), c.unmark);
  }
}

TEST(Styles, TheGreatestOpIsInForce) {
  Styles styles;
  styles.styles["bold"].insert(op("bold", 5, 9, true));
  styles.styles["bold"].insert(op("bold", 7, 1, ZorlValue()));
  EXPECT_FALSE(styles.has_key_value("bold", true));
  EXPECT_TRUE(styles.has_key_value("bold", ZorlValue()));
  EXPECT_FALSE(styles.has_key_value("italic", ZorlValue()));
  StyleMeta meta = StyleMeta::from(styles);
  auto with_null = meta.to_option_map();
  ASSERT_TRUE(with_null.has_value());
  EXPECT_EQ(*with_null, (zorl_common::ZorlMap{{"bold", ZorlValue()}}));
  EXPECT_TRUE(meta.to_map_without_null_value().empty());
  EXPECT_EQ(StyleMeta{}.to_option_map(), std::nullopt);

  // Equal lamports: the greater peer wins.
  Styles tie;
  tie.styles["link"].insert(op("link", 5, 2, "b"));
  tie.styles["link"].insert(op("link", 5, 1, "a"));
  EXPECT_TRUE(tie.has_key_value("link", "b"));
  EXPECT_EQ(StyleMeta::from(tie).map.at("link"), (StyleMetaItem{"b", 2, 5}));
}

TEST(StyleRangeMap, ANewMapIsOneEndlessRunThatIgnoresEdits) {
  StyleRangeMap map;
  EXPECT_FALSE(map.has_style());
  EXPECT_EQ(map.len(), 4611686018427387903u);
  EXPECT_EQ(&map.insert(3, 2), &EMPTY_STYLES());
  map.delete_range(0, 10);
  EXPECT_EQ(map.len(), 4611686018427387903u);
  EXPECT_EQ(map.run_count(), 1u);
}

TEST(StyleRangeMap, AnnotateSplitsRunsAndKeepsOneCopyOfAnOp) {
  StyleRangeMap map;
  SharedStyleOp b = op("bold", 1, 1);
  AnnotateSink sink{3, {}};
  map.annotate(3, 6, b, &sink);
  map.annotate(3, 6, op("bold", 1, 1));
  EXPECT_TRUE(map.has_style());
  EXPECT_EQ(runs(map), (std::vector<std::pair<std::uint64_t, std::string>>{{3, ""}, {3, "bold"}}));
  EXPECT_EQ(map.styles_at(4).styles.at("bold").size(), 1u);
  ASSERT_EQ(sink.items.size(), 1u);
  EXPECT_EQ(sink.items[0].second, (EntityRange{3, 6}));
  EXPECT_TRUE(sink.items[0].first.map.contains("bold"));

  // A second mark over part of the run splits it; runs with equal styles are never merged.
  map.annotate(4, 5, op("italic", 2, 1));
  map.annotate(0, 3, b);
  EXPECT_EQ(runs(map), (std::vector<std::pair<std::uint64_t, std::string>>{
                           {3, "bold"}, {1, "bold"}, {1, "bolditalic"}, {1, "bold"}}));
  auto overlap = map.iter_range(2, 5);
  ASSERT_EQ(overlap.size(), 3u);
  EXPECT_EQ(overlap[0].from, 2u);
  EXPECT_EQ(overlap[0].to, 3u);
  EXPECT_EQ(overlap[2].run_start, 4u);
}

TEST(StyleRangeMap, InsertedPositionsTakeTheMarksOfTheirPlace) {
  auto setup = [] {
    StyleRangeMap map;
    map.annotate(3, 6, op("bold", 1, 1));
    return map;
  };
  {
    StyleRangeMap map = setup();
    // At the end of the bold run the next run is plain: the plain run grows.
    EXPECT_TRUE(map.insert(6, 2).empty());
    EXPECT_EQ(runs(map),
              (std::vector<std::pair<std::uint64_t, std::string>>{{3, ""}, {3, "bold"}}));
    EXPECT_EQ(map.len(), StyleRangeMap::kMaxLen + 2);
  }
  {
    StyleRangeMap map = setup();
    EXPECT_TRUE(map.insert(4, 2).has_key_value("bold", true));
    EXPECT_EQ(runs(map),
              (std::vector<std::pair<std::uint64_t, std::string>>{{3, ""}, {5, "bold"}}));
  }
  {
    StyleRangeMap map = setup();
    // Position 0 never inherits, even when the first run is styled.
    map.annotate(0, 3, op("italic", 2, 1));
    EXPECT_TRUE(map.insert(0, 1).empty());
    EXPECT_EQ(runs(map), (std::vector<std::pair<std::uint64_t, std::string>>{
                             {1, ""}, {3, "italic"}, {3, "bold"}}));
  }
  {
    // At a boundary the new positions get only the ops on both sides, as a run of their own
    // that never joins the left run.
    StyleRangeMap map;
    SharedStyleOp b = op("bold", 1, 1);
    map.annotate(0, 6, b);
    map.annotate(0, 3, op("italic", 2, 1));
    map.annotate(3, 6, op("link", 3, 1));
    const Styles& got = map.insert(3, 2);
    EXPECT_TRUE(got.has_key_value("bold", true));
    EXPECT_FALSE(got.styles.contains("italic"));
    EXPECT_FALSE(got.styles.contains("link"));
    EXPECT_EQ(runs(map), (std::vector<std::pair<std::uint64_t, std::string>>{
                             {3, "bolditalic"}, {2, "bold"}, {3, "boldlink"}}));
  }
}

TEST(StyleRangeMap, DeleteShrinksOrRemovesRunsWithoutMerging) {
  StyleRangeMap map;
  map.annotate(2, 4, op("bold", 1, 1));
  map.annotate(6, 8, op("bold", 1, 1));
  map.delete_range(5, 5);
  map.delete_range(1, 1);
  EXPECT_EQ(runs(map), (std::vector<std::pair<std::uint64_t, std::string>>{
                           {2, ""}, {2, "bold"}, {2, ""}, {2, "bold"}}));
  map.delete_range(4, 6);  // the whole plain run between the two bold runs
  EXPECT_EQ(runs(map), (std::vector<std::pair<std::uint64_t, std::string>>{
                           {2, ""}, {2, "bold"}, {2, "bold"}}));
  map.delete_range(3, 5);  // across a boundary
  EXPECT_EQ(runs(map), (std::vector<std::pair<std::uint64_t, std::string>>{
                           {2, ""}, {1, "bold"}, {1, "bold"}}));
  map.delete_range(0, 1);  // inside one run
  EXPECT_EQ(runs(map), (std::vector<std::pair<std::uint64_t, std::string>>{
                           {1, ""}, {1, "bold"}, {1, "bold"}}));
}

TEST(StyleRangeMap, RemovingAStyleBackwardStopsAtTheFirstRunWithoutIt) {
  StyleRangeMap map;
  SharedStyleOp b = op("bold", 1, 1);
  map.annotate(2, 7, b);
  map.annotate(4, 5, op("italic", 2, 1));
  // Runs: [0,2) plain, [2,4) bold, [4,5) bold+italic, [5,7) bold.
  EXPECT_EQ(map.remove_style_backward(6, *b), 2u + 1u + 2u + 2u);
  EXPECT_EQ(runs(map), (std::vector<std::pair<std::uint64_t, std::string>>{
                           {2, ""}, {2, ""}, {1, "italic"}, {2, ""}}));
}

// A mark only queues its op on the runs it covers; the answers read from the queue must be the
// ones the joined styles give: the greatest op in force, the first of two equal in order kept,
// and ops joined earlier weighed with those still queued.
TEST(StyleRangeMap, QueuedMarksAnswerAsJoinedOnes) {
  struct Mark {
    zorl_common::Lamport lamport;
    zorl_common::PeerID peer;
    ZorlValue value;
  };
  struct Case {
    std::vector<Mark> before_join;  // annotated, then joined by a read
    std::vector<Mark> queued;       // annotated after that read
  };
  const std::vector<Case> cases = {
      {{}, {{1, 1, "a"}}},
      {{}, {{2, 1, "a"}, {1, 1, "b"}}},
      {{}, {{1, 1, "a"}, {2, 1, "b"}}},
      {{}, {{3, 1, "a"}, {3, 1, "b"}}},
      {{}, {{3, 1, "a"}, {3, 2, "b"}, {3, 2, "c"}}},
      {{}, {{1, 1, "a"}, {4, 1, ZorlValue()}}},
      {{{2, 1, "a"}}, {{1, 1, "b"}}},
      {{{2, 1, "a"}}, {{2, 1, "b"}}},
      {{{2, 1, "a"}}, {{3, 1, "b"}, {3, 1, "c"}}},
      {{{2, 1, "a"}, {5, 1, "b"}}, {{4, 1, "c"}}},
  };
  const std::vector<ZorlValue> asked = {"a", "b", "c", ZorlValue(), true};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    StyleRangeMap queued;
    StyleRangeMap joined;
    for (const Mark& m : cases[i].before_join) {
      queued.annotate(2, 5, op("link", m.lamport, m.peer, m.value));
      joined.annotate(2, 5, op("link", m.lamport, m.peer, m.value));
    }
    (void)queued.styles_at(3);
    for (const Mark& m : cases[i].queued) {
      queued.annotate(2, 5, op("link", m.lamport, m.peer, m.value));
      joined.annotate(2, 5, op("link", m.lamport, m.peer, m.value));
    }
    const Elem* run = queued.run_at(3);
    ASSERT_NE(run, nullptr);
    const Styles& reference = joined.styles_at(3);
    EXPECT_TRUE(run->has_key(StyleKey("link")));
    EXPECT_FALSE(run->has_key(StyleKey("bold")));
    for (std::size_t j = 0; j < asked.size(); ++j) {
      EXPECT_EQ(run->has_key_value(StyleKey("link"), asked[j]),
                reference.has_key_value("link", asked[j]))
          << "value " << j;
    }
    EXPECT_EQ(run->styles(), reference);
  }
}

// Every run as (length, styles), the endless tail left out.
std::vector<std::pair<std::uint64_t, Styles>> all_runs(const StyleRangeMap& map) {
  std::vector<std::pair<std::uint64_t, Styles>> out;
  map.for_each_run([&](const Elem& e) {
    if (e.len < StyleRangeMap::kMaxLen / 2) out.emplace_back(e.len, e.styles());
  });
  return out;
}

// Marks laid aside answer every question as marks written into the runs at once do, through
// marks reaching the runs one by one and in batches (placing their anchors as the text state
// does), typing anywhere (inside runs, at the edges of marks, at 0), deletions within one run and
// across runs, an op marked twice, and reads that write the laid marks halfway. The runs come out
// the same, boundaries included.
TEST(StyleRangeMap, LaidMarksAnswerAsMarksWrittenAtOnce) {
  const std::vector<std::string> keys = {"comment", "comment", "bold"};
  const std::vector<ZorlValue> values = {ZorlValue(true), ZorlValue("t1"), ZorlValue()};
  std::size_t steps_laid = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    StyleRangeMap laid;
    StyleRangeMap at_once;
    std::uint64_t len = 0;  // positions of the text the runs stand for
    std::vector<SharedStyleOp> made;
    zorl_common::Lamport lamport = 1;
    // Marks made one after another reach the runs together, as a text's waiting marks do.
    std::vector<StyleRangeMap::MarkToLay> batch;
    const auto flush = [&] {
      for (const StyleRangeMap::MarkToLay& mark : batch) {
        if (mark.places_anchors && at_once.has_style()) {
          (void)at_once.insert(mark.end, 1);
          (void)at_once.insert(mark.start, 1);
        }
        at_once.annotate(mark.start, mark.style_end, mark.op);
      }
      laid.lay_all(std::move(batch));
      batch.clear();
    };
    // Seeds above 40 read halfway, which writes the laid marks.
    const int read_at = seed > 40 ? 60 : -1;
    for (int step = 0; step < 160; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      const unsigned pick = rng() % 20;
      if (step < 40 && len > 0 ? pick < 10 : pick < 3) {
        // Overlapping ranges of every size.
        SharedStyleOp mark;
        if (seed % 10 == 0 && !made.empty() && rng() % 20 == 0) {
          mark = made[rng() % made.size()];
        } else {
          mark = op(keys[rng() % keys.size()], lamport++, 1 + rng() % 2,
                    values[rng() % values.size()]);
          made.push_back(mark);
        }
        const std::uint64_t a = len == 0 ? 0 : rng() % (len + 1);
        const std::uint64_t b = a + (len == a ? 0 : rng() % (len - a + 1));
        const bool places = rng() % 3 != 0;
        if (places) len += 2;
        batch.push_back({mark, a, b, places ? b + 2 : b, places});
        if (rng() % 3 != 0) continue;
        flush();
      } else {
        flush();
        if (pick < 14) {
          const std::uint64_t at = rng() % (len + 1);
          const std::uint64_t n = 1 + rng() % 3;
          if (pick % 2 == 0) {
            ASSERT_EQ(laid.insert(at, n), at_once.insert(at, n)) << "typing at " << at;
          } else {
            laid.make_room(at, n);
            (void)at_once.insert(at, n);
          }
          len += n;
        } else if (pick < 17 && len > 0) {
          const std::uint64_t at = rng() % len;
          const std::uint64_t n = 1 + rng() % std::min<std::uint64_t>(len - at, pick == 16 ? 6 : 1);
          laid.delete_range(at, at + n);
          at_once.delete_range(at, at + n);
          len -= n;
        } else {
          const std::uint64_t at = rng() % (len + 2);
          ASSERT_EQ(laid.inherited_at(at), at_once.inherited_at(at)) << "inherited at " << at;
        }
      }
      if (laid.has_laid()) ++steps_laid;
      if (step >= read_at && read_at >= 0 && len > 0 && laid.has_laid()) {
        const std::uint64_t at = rng() % len;
        ASSERT_EQ(laid.styles_at(at), at_once.styles_at(at));
        EXPECT_FALSE(laid.has_laid());
      }
      ASSERT_EQ(laid.len(), at_once.len());
      ASSERT_EQ(laid.has_style(), at_once.has_style());
    }
    flush();
    ASSERT_EQ(all_runs(laid), all_runs(at_once));
  }
  // The cases above did keep marks aside most of the time.
  EXPECT_GT(steps_laid, 60u * 80u);
}

}  // namespace
}  // namespace zorl_internal::container::richtext::style_range_map
