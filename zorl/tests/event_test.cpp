/*
 * Turns internal events into their public form and checks the result piece by piece. Three tests
 * build internal diffs by hand, pass them to `Diff::from` and compare the variant that comes out.
 * The last one subscribes to a live document, where `recorder` converts each delivered event
 * inside the callback and stores copies in `Seen`. The copying matters because a public event
 * borrows from the internal one and is gone once the callback returns.
 */
#include "zorl/event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorl-internal/zorl.hpp"

namespace zorl::event {
namespace {

namespace handler = zorl_internal::handler;
namespace internal = zorl_internal::event;
using zorl_common::ContainerType;
using zorl_internal::handler::TextPositionKind;
using zorl_internal::zorl::ZorlDoc;

// Unwraps a successful result. The message is streamed only when the check fails, so `error()` is
// not called on a result that holds a value.
template <typename T>
T ok(std::expected<T, ZorlError> result) {
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return std::move(*result);
}

void ok(std::expected<void, ZorlError> result) {
  EXPECT_TRUE(result.has_value()) << result.error().message();
}

zorl_common::ZorlMap bold() { return {{"bold", ZorlValue(true)}}; }

TEST(PublicDiff, TextReplacesSplitIntoInsertThenDelete) {
  internal::TextDiff delta;
  // The two retains differ in attributes, so they stay separate items in the expected list instead
  // of joining into one of length 3.
  delta.push_retain(2, internal::TextMeta{});
  delta.push_retain(1, internal::TextMeta{{{"bold", ZorlValue(true)}}});
  // An insert directly followed by a delete makes one replacement: "xy" over three characters must
  // come out as Insert "xy", then Delete 3. The "z" insert is followed by a retain, so it comes
  // out as a plain Insert.
  delta.push_insert(internal::StringSlice(std::string("xy")), internal::TextMeta{});
  delta.push_delete(3);
  delta.push_insert(internal::StringSlice(std::string("z")), internal::TextMeta{{{"bold", true}}});
  delta.push_retain(1, internal::TextMeta{});
  delta.push_delete(4);

  // The internal diff is a temporary that dies with this statement. The result stays usable
  // because text and attributes are copied.
  const Diff diff = Diff::from(internal::Diff{delta});
  ASSERT_EQ(diff.kind(), Diff::Kind::Text);
  // Empty attribute maps are absent; a pure deletion gives a Delete alone.
  const Diff::Text expected = {
      {TextDelta::Retain{2, std::nullopt}},
      {TextDelta::Retain{1, bold()}},
      {TextDelta::Insert{"xy", std::nullopt}},
      {TextDelta::Delete{3}},
      {TextDelta::Insert{"z", bold()}},
      {TextDelta::Retain{1, std::nullopt}},
      {TextDelta::Delete{4}},
  };
  EXPECT_EQ(std::get<Diff::Text>(diff.v), expected);
}

TEST(PublicDiff, ListValuesAndChildrenKeepTheirMoveMark) {
  const handler::Handler child = handler::Handler::new_unattached(ContainerType::Text);
  internal::ListDiff delta;
  // A plain value and a child container share one insertion, so the test also shows that their
  // order is kept and that the child arrives as a `Container`.
  zorl_delta::ArrayVec<handler::ValueOrHandler, 8> moved;
  moved.push_back(ZorlValue(1));
  moved.push_back(child);
  delta.push_insert(moved, internal::ListDeltaMeta{true});
  delta.push_delete(2);
  // This retain carries the move mark too, but the public Retain has nowhere to keep it, so just
  // the length 3 is expected.
  delta.push_retain(3, internal::ListDeltaMeta{true});
  zorl_delta::ArrayVec<handler::ValueOrHandler, 8> plain;
  plain.push_back(ZorlValue("p"));
  delta.push_insert(plain, internal::ListDeltaMeta{});
  delta.push_retain(1, internal::ListDeltaMeta{});
  delta.push_delete(5);

  const Diff diff = Diff::from(internal::Diff{delta});
  ASSERT_EQ(diff.kind(), Diff::Kind::List);
  // The move mark belongs to the whole Insert: the first is true for both of its elements, the
  // second false.
  const std::vector<ListDiffItem> expected = {
      {ListDiffItem::Insert{{ZorlValue(1), Container(child)}, true}},
      {ListDiffItem::Delete{2}},
      {ListDiffItem::Retain{3}},
      {ListDiffItem::Insert{{ZorlValue("p")}, false}},
      {ListDiffItem::Retain{1}},
      {ListDiffItem::Delete{5}},
  };
  EXPECT_EQ(std::get<Diff::List>(diff.v), expected);
}

TEST(PublicDiff, MapTreeCounterAndUnknown) {
  const handler::Handler child = handler::Handler::new_unattached(ContainerType::Map);
  zorl_internal::delta::map_delta::ResolvedMapDelta map;
  // The pair of numbers beside each value is part of the internal entry and has no counterpart in
  // the public map, which keeps key and value alone.
  map.updated.emplace("set", zorl_internal::delta::map_delta::ResolvedMapValue{
                                 handler::ValueOrHandler(ZorlValue(1)), {3, 1}});
  // A key whose internal value is none must stay in the public map with `nullopt`; dropping it
  // would hide the deletion.
  map.updated.emplace("gone",
                      zorl_internal::delta::map_delta::ResolvedMapValue{std::nullopt, {4, 1}});
  map.updated.emplace("child", zorl_internal::delta::map_delta::ResolvedMapValue{
                                   handler::ValueOrHandler(child), {5, 1}});
  // Kept in a named variable because the public map's keys are views into this diff. Converting a
  // temporary here would leave them dangling before the comparison below.
  const internal::Diff internal_map{map};
  const Diff map_diff = Diff::from(internal_map);
  ASSERT_EQ(map_diff.kind(), Diff::Kind::Map);
  const Diff::Map expected = {{"set", ValueOrContainer(ZorlValue(1))},
                              {"gone", std::nullopt},
                              {"child", ValueOrContainer(Container(child))}};
  EXPECT_EQ(std::get<Diff::Map>(map_diff.v), expected);

  // Also named, since the public tree diff is a reference to the one held here.
  const internal::Diff tree{zorl_internal::delta::tree::TreeDiff{}};
  const Diff tree_diff = Diff::from(tree);
  ASSERT_EQ(tree_diff.kind(), Diff::Kind::Tree);
  // Borrowed, not copied.
  EXPECT_EQ(&std::get<Diff::Tree>(tree_diff.v).get(), &std::get<TreeDiff>(tree.v));

  const Diff counter = Diff::from(internal::Diff{2.5});
  ASSERT_EQ(counter.kind(), Diff::Kind::Counter);
  // 2.5 has an exact binary form, so comparing doubles for equality is sound.
  EXPECT_EQ(std::get<double>(counter.v), 2.5);
  EXPECT_EQ(Diff::from(internal::Diff{internal::UnknownDiff{}}).kind(), Diff::Kind::Unknown);
}

// What a callback saw of one public event; the event itself must not outlive the callback.
struct Seen {
  EventTrigger trigger = EventTrigger::Local;
  // Owned copy, because the public origin is a view.
  std::string origin;
  std::optional<ContainerID> current_target;
  std::vector<ContainerID> targets;
  std::vector<std::size_t> path_lengths;
  std::vector<Diff::Kind> kinds;
  // Whether every target and path is the internal event's own object.
  bool borrowed = true;
  // Filled for text diffs alone, as `maps` is for map diffs, so positions here do not line up with
  // `targets` or `kinds`.
  std::vector<Diff::Text> texts;
  std::vector<std::vector<std::pair<std::string, std::optional<ValueOrContainer>>>> maps;
};

// The callback keeps a reference to `seen`, so that vector must outlive the subscription. The test
// declares the vectors before the subscriptions, and locals are destroyed in reverse order.
zorl_internal::subscription::Subscriber recorder(std::vector<Seen>& seen) {
  return std::make_shared<const std::function<void(const internal::DiffEvent&)>>(
      [&seen](const internal::DiffEvent& event) {
        const DiffEvent pub = DiffEvent::from(event);
        Seen s;
        s.trigger = pub.trigger;
        s.origin = std::string(pub.origin);
        s.current_target = pub.current_target;
        EXPECT_EQ(pub.diffs.size(), event.diffs.size());
        for (std::size_t i = 0; i < pub.diffs.size(); ++i) {
          const ContainerDiff& d = pub.diffs[i];
          s.targets.push_back(d.target);
          s.path_lengths.push_back(d.path.size());
          s.kinds.push_back(d.diff.kind());
          // Addresses are compared, not contents: an equal copy would fail. One mismatch keeps the
          // flag false for the rest of the event.
          s.borrowed = s.borrowed && &d.target == &event.diffs[i]->id &&
                       &d.path == &event.diffs[i]->path &&
                       d.is_unknown == event.diffs[i]->is_unknown;
          if (const auto* text = std::get_if<Diff::Text>(&d.diff.v)) s.texts.push_back(*text);
          if (const auto* map = std::get_if<Diff::Map>(&d.diff.v)) {
            // Hash map order is not fixed, so entries are sorted by key before they are compared.
            // The keys are views and are copied into strings first.
            std::vector<std::pair<std::string, std::optional<ValueOrContainer>>> entries;
            for (const auto& [key, value] : *map) entries.emplace_back(std::string(key), value);
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            s.maps.push_back(std::move(entries));
          }
        }
        seen.push_back(std::move(s));
      });
}

TEST(PublicEvent, ADocumentEventInPublicForm) {
  auto doc = ZorlDoc::new_doc();
  doc->start_auto_commit();
  const auto root = *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))
                         ->get_if<handler::MapHandler>();
  ok(root.insert("k", ZorlValue(1)));
  const auto text = *ok(root.insert_container("t", handler::TextHandler::new_detached()))
                         .get_if<handler::TextHandler>();
  // Commits the setup before anyone subscribes, so the recorded events cover just the later edits.
  // `before` then names the version where "k" is 1 and the text is empty.
  doc->commit_then_renew();
  const auto before = doc->oplog_frontiers();

  std::vector<Seen> all;
  std::vector<Seen> of_text;
  // The same kind of recorder listens at two levels: one for the whole document, one for the text
  // alone.
  const auto root_sub = doc->subscribe_root(recorder(all));
  const auto text_sub = doc->subscribe(text.id(), recorder(of_text));

  ok(root.insert("k", ZorlValue(2)));
  ok(text.insert(0, "hi", TextPositionKind::UnicodeChars));
  // Names the origin of the commit on the next line, which takes in both edits above.
  doc->set_next_commit_options(zorl_internal::txn::CommitOptions().with_origin("typing"));
  doc->commit_then_renew();

  // Two edits in two containers, but one commit, hence one event with two container diffs.
  ASSERT_EQ(all.size(), 1u);
  const Seen& local = all[0];
  EXPECT_EQ(local.trigger, EventTrigger::Local);
  EXPECT_EQ(local.origin, "typing");
  EXPECT_EQ(local.current_target, std::nullopt);
  // The map before the text inside it, each with its route from the root.
  EXPECT_EQ(local.targets, (std::vector<ContainerID>{root.id(), text.id()}));
  // The path counts the container itself: 1 for the root map, 2 for the text that sits in it.
  EXPECT_EQ(local.path_lengths, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(local.kinds, (std::vector<Diff::Kind>{Diff::Kind::Map, Diff::Kind::Text}));
  EXPECT_TRUE(local.borrowed);
  ASSERT_EQ(local.maps.size(), 1u);
  // The new value 2 is reported; the replaced 1 does not appear.
  EXPECT_EQ(local.maps[0], (std::vector<std::pair<std::string, std::optional<ValueOrContainer>>>{
                               {"k", ValueOrContainer(ZorlValue(2))}}));
  ASSERT_EQ(local.texts.size(), 1u);
  EXPECT_EQ(local.texts[0], (Diff::Text{{TextDelta::Insert{"hi", std::nullopt}}}));

  // The text's subscriber gets an event cut down to that text, and `current_target` tells it which
  // container it was called for.
  ASSERT_EQ(of_text.size(), 1u);
  EXPECT_EQ(of_text[0].current_target, std::optional<ContainerID>(text.id()));
  EXPECT_EQ(of_text[0].targets, (std::vector<ContainerID>{text.id()}));

  // Going back reports the undoing of both containers' changes.
  ok(doc->checkout(before));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].trigger, EventTrigger::Checkout);
  EXPECT_EQ(all[1].origin, "checkout");
  EXPECT_TRUE(all[1].borrowed);
  ASSERT_EQ(all[1].texts.size(), 1u);
  // Undoing the insertion of "hi" deletes its two characters, and "k" returns from 2 to 1 below.
  EXPECT_EQ(all[1].texts[0], (Diff::Text{{TextDelta::Delete{2}}}));
  ASSERT_EQ(all[1].maps.size(), 1u);
  EXPECT_EQ(all[1].maps[0], (std::vector<std::pair<std::string, std::optional<ValueOrContainer>>>{
                                {"k", ValueOrContainer(ZorlValue(1))}}));
}

}  // namespace
}  // namespace zorl::event
