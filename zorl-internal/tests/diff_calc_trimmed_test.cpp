// The list and text diff calculators on a trimmed history: content from before the kept history
// exists only in the shallow-root state, which seeds the text tracker and answers for IDs the
// change log no longer holds.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zorl-internal/configure.hpp"
#include "zorl-internal/container/richtext/config.hpp"
#include "zorl-internal/diff_calc/list.hpp"
#include "zorl-internal/diff_calc/richtext.hpp"
#include "zorl-internal/history_cache.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/state/container_store.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/tests/diff_calc_history.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using container::richtext::config::StyleConfigMap;
using container::richtext::config::TextStyleInfoFlag;
using container::richtext::fugue_span::FugueSpan;
using container::richtext::text_chunk::AnchorType;
using container::richtext::text_chunk::RichtextStateChunk;
using container::richtext::text_chunk::TextChunk;
using op::SliceRange;
using op::SliceWithId;
using testing::drive;
using testing::History;
using testing::Version;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::ZorlValue;

class TrimmedHistoryTest : public ::testing::Test {
 protected:
  TrimmedHistoryTest() {
    conf.text_style_config =
        std::make_shared<sync::RwLock<StyleConfigMap>>(StyleConfigMap::default_rich_text_config());
  }

  // The kept history starts at `start`, after the trimmed ops `since`.
  void trim(const VersionVector& since, const Frontiers& root_deps, ID start) {
    h.oplog.dag().set_shallow_root(Frontiers(start), root_deps,
                                   version::ImVersionVector::from_vv(since));
    h.oplog.dag().vv_mut() = since;
    h.oplog.dag().frontiers_mut() = root_deps;
  }

  // The shallow-root store holding this container state.
  void store(ContainerIdx idx, state::State st) {
    state::container_store::InnerStore inner(h.arena, conf);
    inner.insert_entry(idx, state::container_wrapper::ContainerWrapper(std::move(st), h.arena));
    h.oplog.history_cache().lock()->set_shallow_root_store(
        std::make_shared<history_cache::ShallowRootStore>(std::move(inner)));
  }

  TextChunk chunk(std::string_view s, IdFull id) const {
    return TextChunk(h.arena.alloc_str_with_slice(s).slice, id);
  }

  History h;
  configure::Configure conf;
};

// The IDs of the tracker's active elements, in document order.
std::vector<ID> active_ids(const Tracker& tracker) {
  std::vector<ID> out;
  tracker.rope().for_each([&](zorl_common::generic_btree::LeafIndex, const FugueSpan& e) {
    if (!e.is_activated()) return;
    const ID first = e.real_id ? e.real_id->to_id() : e.id.id();
    for (std::uint32_t k = 0; k < e.rle_len(); ++k) {
      out.push_back(ID{first.peer, first.counter + static_cast<zorl_common::Counter>(k)});
    }
  });
  return out;
}

// A text diff in short: "r<n>" retains, "-<n>" deletions, "+<text>@<peer>:<counter>" inserted
// text, "+<" / "+>" anchors.
std::string summary(const event::InternalDiff& diff) {
  std::string out;
  std::get<event::RichtextRawDelta>(diff.v).for_each([&](const auto& item) {
    if (item.is_retain()) {
      out += fmt::format(" r{}", item.as_retain().len);
      return;
    }
    const auto& r = item.as_replace();
    if (r.delete_len > 0) out += fmt::format(" -{}", r.delete_len);
    if (const auto* anchor = r.value.as_style()) {
      out += anchor->anchor_type == AnchorType::Start ? " +<" : " +>";
    } else if (!r.value.as_text()->empty()) {
      const TextChunk& t = *r.value.as_text();
      out += fmt::format(" +{}@{}:{}", t.as_str(), t.id().peer, t.id().counter);
    }
  });
  return out.empty() ? out : out.substr(1);
}

TEST_F(TrimmedHistoryTest, ListValuesBeforeTheStartComeFromTheShallowRootState) {
  const ContainerIdx list = h.root("list", ContainerType::List);
  const ContainerIdx bare = h.root("bare", ContainerType::List);
  state::ListState st(list);
  // Stored in list order, which is not counter order.
  for (int c : {3, 0, 9, 1, 2, 8, 4, 5, 7, 6}) {
    st.insert(st.len(), ZorlValue(c * 10), IdFull{7, static_cast<zorl_common::Lamport>(c), c});
  }
  store(list, std::move(st));
  const Frontiers root_deps{ID{7, 9}, ID{6, 0}};
  trim(VersionVector{{7, 10}, {6, 1}}, root_deps, ID{7, 10});
  h.commit(7, root_deps, list, {h.values(10, {100, 110})}, 10);

  event::ListRawDelta delta;
  ListDiffCalculator::handle_unknown(
      list, 7, 0, h.oplog, 12, [](const ContainerID&) {}, delta);
  ASSERT_EQ(delta.vec.size(), 11u);
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(delta.vec[c].as_insert().insert,
              (SliceWithId{ZorlValue(c * 10), std::nullopt,
                           IdFull{7, static_cast<zorl_common::Lamport>(c), c}}));
  }
  const SliceWithId& logged = delta.vec[10].as_insert().insert;
  EXPECT_EQ(logged.id, (IdFull{7, 10, 10}));
  EXPECT_EQ(h.arena.get_values(std::get<SliceRange>(logged.values)),
            (std::vector<ZorlValue>{100, 110}));

  // A container the shallow root holds no state for: that part contributes nothing.
  event::ListRawDelta partial;
  ListDiffCalculator::handle_unknown(
      bare, 7, 5, h.oplog, 7, [](const ContainerID&) {}, partial);
  ASSERT_EQ(partial.vec.size(), 1u);
  EXPECT_EQ(partial.vec[0].as_insert().insert.id, (IdFull{7, 10, 10}));
}

// A text whose first four characters and a bold mark over "hello" were typed before the kept
// history, which starts with the "o" (7, 4):
//   <bold (8,0)  "hell" (7,0..3)  "o" (7,4)  >bold (8,1)  "XY" (8,2..3)
class TrimmedTextTest : public TrimmedHistoryTest {
 protected:
  TrimmedTextTest() {
    bold = std::make_shared<const StyleOp>(
        StyleOp{4, 8, 0, zorl_common::InternalString("bold"), true, TextStyleInfoFlag(0x84)});
    state::richtext_state::RichtextStateLoader loader;
    loader.push(RichtextStateChunk::new_style(bold, AnchorType::Start));
    loader.push(chunk("hell", IdFull{7, 0, 0}));
    loader.push(chunk("o", IdFull{7, 9, 4}));
    loader.push(RichtextStateChunk::new_style(bold, AnchorType::End));
    loader.push(chunk("XY", IdFull{8, 6, 2}));
    store(text, state::RichtextState(text, std::move(loader), conf.text_style_config));
    trim(VersionVector{{7, 4}, {8, 4}}, Frontiers{ID{7, 3}, ID{8, 3}}, ID{7, 4});
    h.commit(7, Frontiers{ID{7, 3}, ID{8, 3}}, text, {h.text(5, "o")}, 9);
  }

  ContainerIdx text = h.root("text", ContainerType::Text);
  std::shared_ptr<const StyleOp> bold;
  const Version root{VersionVector{{7, 5}, {8, 4}}, Frontiers(ID{7, 4})};
};

TEST_F(TrimmedTextTest, SeedingPlacesTheVisibleContentInTheStatesOrder) {
  struct Case {
    VersionVector at;
    std::vector<ID> ids;
    std::uint32_t bold_end;
  };
  const Case cases[] = {
      // At or after the shallow root, everything it holds is visible.
      {VersionVector{{7, 9}, {8, 4}},
       {ID{8, 0}, ID{7, 0}, ID{7, 1}, ID{7, 2}, ID{7, 3}, ID{7, 4}, ID{8, 1}, ID{8, 2}, ID{8, 3}},
       5},
      // Before it, only what that version holds; a mark seen only by its start ends there.
      {VersionVector{{7, 2}, {8, 1}}, {ID{8, 0}, ID{7, 0}, ID{7, 1}}, 0},
  };
  for (const Case& c : cases) {
    Tracker tracker = Tracker::new_with_unknown();
    Marks marks;
    RichtextDiffCalculator::seed_tracker_from_shallow_root(text, h.oplog, tracker, marks, c.at);
    EXPECT_EQ(active_ids(tracker), c.ids);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].first, *bold);
    EXPECT_EQ(marks[0].second, c.bold_end);
  }
}

TEST_F(TrimmedTextTest, DiffsRebuildFromTheSeedAndReadTrimmedTextFromTheState) {
  h.commit_on_top(7, text, {h.text(9, "!")});
  h.commit_on_top(7, text, {History::del(7, 2, ID{8, 2})});
  const Version now = h.now();

  RichtextDiffCalculator calc;
  // <bold h e l l o >bold [X Y → !]
  EXPECT_EQ(summary(drive(calc, h, text, root, now).first), "r7 -2 +!@7:5");
  // Back: "XY" returns, read from the shallow-root state with its IDs.
  EXPECT_EQ(summary(drive(calc, h, text, now, root).first), "r7 -1 +XY@8:2");
}

TEST_F(TrimmedTextTest, OpsOnTheSeedClampAndDeleteByIdWhenPositionsDisagree) {
  struct Case {
    const char* name;
    InnerListOp op;
    std::vector<ID> left;
  };
  const std::vector<ID> all = {ID{8, 0}, ID{7, 0}, ID{7, 1}, ID{7, 2}, ID{7, 3},
                               ID{7, 4}, ID{8, 1}, ID{8, 2}, ID{8, 3}};
  const auto without = [&](std::vector<ID> gone) {
    std::vector<ID> out;
    for (ID id : all) {
      if (std::find(gone.begin(), gone.end(), id) == gone.end()) out.push_back(id);
    }
    return out;
  };
  std::vector<ID> appended = all;
  appended.push_back(ID{9, 0});
  const Case cases[] = {
      {"position matches", History::del(2, 2, ID{7, 1}), without({ID{7, 1}, ID{7, 2}})},
      {"forward, stale position", History::del(0, 2, ID{7, 2}), without({ID{7, 2}, ID{7, 3}})},
      {"backward, stale position", History::del(1, -2, ID{7, 2}), without({ID{7, 2}, ID{7, 3}})},
      {"across pieces", History::del(0, 3, ID{7, 3}), without({ID{7, 3}, ID{7, 4}})},
      {"insert past the end", h.text(400, "z"), appended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker tracker = Tracker::new_with_unknown();
    Marks marks;
    RichtextDiffCalculator::seed_tracker_from_shallow_root(text, h.oplog, tracker, marks, root.vv);
    const op::Op op{0, text, {c.op}};
    RichtextDiffCalculator::apply_crdt_op_to_tracker(h.oplog, tracker, marks,
                                                     op::RichOp(op, 9, 20, 0, 0, op.atom_len()));
    EXPECT_EQ(active_ids(tracker), c.left);
  }
}

TEST_F(TrimmedTextTest, MarkEndFindsItsTrimmedStartInTheShallowRootState) {
  const op::Op end{1, text, {History::mark_end()}};
  const auto found =
      RichtextDiffCalculator::style_for_end_anchor(h.oplog, op::RichOp(end, 8, 5, 0, 0, 1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, *bold);
  EXPECT_EQ(found->second, 5u);  // the end anchor sits at 6, after "hello"
}

}  // namespace
}  // namespace zorl_internal::diff_calc
