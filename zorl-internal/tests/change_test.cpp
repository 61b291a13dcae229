#include "zorl-internal/change.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::change {
namespace {

using container::idx::ContainerIdx;
using container::list::list_op::DeleteSpan;
using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using container::list::list_op::SliceRange;
using op::Op;
using op::content::InnerContent;
using op::content::MapSet;
using utils::append_only_bytes::AppendOnlyBytes;
using zorl_common::ContainerType;

ContainerIdx text_idx() { return ContainerIdx::from_type_and_slot(ContainerType::Text, 0); }
ContainerIdx map_idx() { return ContainerIdx::from_type_and_slot(ContainerType::Map, 1); }

Op map_op(Counter counter) {
  return {counter, map_idx(), {MapSet{"k", zorl_common::ZorlValue(1)}}};
}

Op delete_op(Counter counter, std::int64_t pos, std::int64_t signed_len, Counter elem = 0) {
  return {counter, text_idx(), {InnerListOp{InnerListOp::Delete{{{9, elem}, {pos, signed_len}}}}}};
}

// Text inserts over one buffer, each continuing the previous bytes.
class TextOps {
 public:
  Op insert(Counter counter, std::uint32_t pos, std::string_view text, std::uint32_t scalars) {
    const std::size_t start = bytes_.size();
    bytes_.push_str(text);
    const InnerListOp::InsertText insert{bytes_.slice(start, bytes_.size()), unicode_, scalars,
                                         pos};
    unicode_ += scalars;
    return {counter, text_idx(), {InnerListOp{insert}}};
  }

 private:
  AppendOnlyBytes bytes_;
  std::uint32_t unicode_ = 0;
};

// A change of peer 1 whose ops are single map sets at `counter` .. `counter + n - 1`.
Change map_change(Counter counter, int n, Frontiers deps, std::int64_t timestamp = 0) {
  Change change;
  change.id = {1, counter};
  change.lamport = static_cast<Lamport>(counter) + 100;
  change.deps = std::move(deps);
  change.timestamp = timestamp;
  for (int i = 0; i < n; ++i) change.ops.push(map_op(counter + i));
  return change;
}

TEST(ChangeTest, LengthsAndLastIdFollowTheOps) {
  TextOps text;
  Change change;
  change.id = {1, 10};
  change.lamport = 40;
  EXPECT_FALSE(change.ops.push(text.insert(10, 0, "abc", 3)));
  EXPECT_FALSE(change.ops.push(delete_op(13, 1, 2)));
  EXPECT_EQ(change.atom_len(), 5u);
  EXPECT_EQ(change.id_last(), (ID{1, 14}));
  EXPECT_EQ(change.id_end(), (ID{1, 15}));
  EXPECT_EQ(change.ctr_end(), 15);
  EXPECT_EQ(change.lamport_last(), 44u);
  EXPECT_EQ(change.lamport_end(), 45u);

  Change empty;
  empty.id = {1, 0};
  EXPECT_EQ(empty.atom_len(), 0u);
  EXPECT_EQ(empty.id_last(), (ID{1, -1}));
  empty.id.counter = std::numeric_limits<Counter>::min();
  EXPECT_EQ(empty.id_last().counter, std::numeric_limits<Counter>::min());
}

TEST(ChangeTest, CanMergeRightTable) {
  const auto msg = [](const char* text) { return std::make_shared<const std::string>(text); };
  struct Case {
    const char* name;
    Change next;
    bool merges;
  };
  const Change last = map_change(0, 3, {}, 5000);
  auto with = [&](auto edit) {
    Change next = map_change(3, 2, Frontiers(ID{1, 2}), 5000);
    edit(next);
    return next;
  };
  const std::vector<Case> cases = {
      {"continues", with([](Change&) {}), true},
      {"1000 s later", with([](Change& c) { c.timestamp = 6000; }), true},
      {"1001 s later", with([](Change& c) { c.timestamp = 6001; }), false},
      {"earlier", with([](Change& c) { c.timestamp = 10; }), true},
      {"far earlier",
       with([](Change& c) { c.timestamp = std::numeric_limits<std::int64_t>::min(); }), true},
      {"other peer", with([](Change& c) { c.id.peer = 2; }), false},
      {"gap", with([](Change& c) { c.id.counter = 4; }), false},
      {"no deps", with([](Change& c) { c.deps = Frontiers(); }), false},
      {"two deps", with([](Change& c) {
         c.deps = Frontiers{ID{1, 2}, ID{2, 0}};
       }),
       false},
      {"dep of another peer", with([](Change& c) {
         c.deps = Frontiers(ID{2, 2});
       }),
       false},
      {"message on one side", with([&](Change& c) { c.commit_msg = msg("m"); }), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last.can_merge_right(c.next, 1000), c.merges) << c.name;
  }
  Change with_message = last;
  with_message.commit_msg = msg("same");
  EXPECT_TRUE(
      with_message.can_merge_right(with([&](Change& c) { c.commit_msg = msg("same"); }), 0));
  EXPECT_FALSE(
      with_message.can_merge_right(with([&](Change& c) { c.commit_msg = msg("other"); }), 0));
  // An interval of 0 lets only equal or earlier timestamps through.
  EXPECT_FALSE(last.can_merge_right(with([](Change& c) { c.timestamp = 5001; }), 0));
}

}  // namespace
}  // namespace zorl_internal::change
