#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zorl-internal/diff_calc/movable_list.hpp"
#include "zorl-internal/tests/diff_calc_kinds_history.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using kinds_testing::KindsHistory;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::IdLp;
using zorl_common::ZorlValue;

std::string idlp_text(const std::optional<IdLp>& id) {
  return id ? fmt::format("{}/{}", id->lamport, id->peer) : std::string("-");
}

// The element map as "element: pos value updated value_id" lines, sorted.
std::vector<std::string> elements(const event::InternalDiff& diff) {
  std::vector<std::string> out;
  for (const auto& [element, e] : std::get<MovableListInnerDelta>(diff.v).elements) {
    out.push_back(fmt::format("{}: pos {} {:?} {} by {}", idlp_text(element.to_id_lp()),
                              idlp_text(e.pos), e.value, e.value_updated ? "updated" : "kept",
                              idlp_text(e.value_id)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class MovableListDiffCalculatorTest : public ::testing::Test {
 protected:
  MovableListDiffCalculatorTest() {
    h.commit(1, {}, list, {h.insert(0, {ZorlValue("a"), ZorlValue("b"), ZorlValue("c")})});
    h.commit_on_top(1, list, {KindsHistory::move(1, b, 0)});           // [b a c]
    h.commit_on_top(1, list, {KindsHistory::remove(2, 1, ID{1, 2})});  // [b a]
    h.commit_on_top(1, list, {h.insert(0, {ZorlValue(child)})});       // [child b a]
  }

  KindsHistory h;
  ContainerIdx list = h.root("l", ContainerType::MovableList);
  ContainerID child = ContainerID::new_normal(ID{1, 5}, ContainerType::Text);
  static constexpr IdLp a{0, 1};
  static constexpr IdLp b{1, 1};
};

TEST_F(MovableListDiffCalculatorTest, CheckoutComparesElementsAtBothVersions) {
  MovableListDiffCalculator calc;
  auto r = kinds_testing::run_calc(calc, h, list, h.at({{1, 3}}), h.at({{1, 6}}));
  EXPECT_EQ(r.mode, DiffCalcMode::Checkout);
  // A moved element keeps its value; a new one is updated and announces its container.
  EXPECT_EQ(elements(r.diff),
            (std::vector<std::string>{"1/1: pos 3/1 String(ZorlStringValue(\"b\")) kept by 1/1",
                                      "5/1: pos 5/1 Container(Normal(Text 5@1)) updated by 5/1"}));
  EXPECT_EQ(r.announced, (std::vector<ContainerID>{child}));
  EXPECT_FALSE(std::get<MovableListInnerDelta>(r.diff.v).list.empty());

  // Back again: the element the target lacks is left out, b returns to its insertion's place
  // and c, deleted no longer, is placed again.
  r = kinds_testing::run_calc(calc, h, list, h.at({{1, 6}}), h.at({{1, 3}}));
  EXPECT_EQ(elements(r.diff),
            (std::vector<std::string>{"1/1: pos 1/1 String(ZorlStringValue(\"b\")) kept by 1/1",
                                      "2/1: pos 2/1 String(ZorlStringValue(\"c\")) kept by 2/1"}));
  EXPECT_TRUE(r.announced.empty());
}

TEST_F(MovableListDiffCalculatorTest, ASetAfterAMoveKeepsTheMovesUpdatedFlag) {
  h.commit_on_top(1, list, {KindsHistory::move(2, a, 0)});  // [a child b]
  h.commit_on_top(1, list, {KindsHistory::set(a, ZorlValue("A"))});
  MovableListDiffCalculator calc;
  auto r = kinds_testing::run_calc(calc, h, list, h.at({{1, 6}}), h.at({{1, 8}}), false);
  EXPECT_EQ(r.mode, DiffCalcMode::Linear);
  EXPECT_EQ(elements(r.diff),
            (std::vector<std::string>{"0/1: pos 6/1 String(ZorlStringValue(\"A\")) kept by 7/1"}));
  // Checkout compares the values at both versions instead.
  r = kinds_testing::run_calc(calc, h, list, h.at({{1, 6}}), h.at({{1, 8}}));
  EXPECT_EQ(
      elements(r.diff),
      (std::vector<std::string>{"0/1: pos 6/1 String(ZorlStringValue(\"A\")) updated by 7/1"}));
}

}  // namespace
}  // namespace zorl_internal::diff_calc
