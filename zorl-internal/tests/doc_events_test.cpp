// Events of imports and checkouts on whole documents: an event applied to what the document
// showed before gives what it shows after, for concurrent histories that only meet on import
// (tree deletions against moves, concurrent marks), and undo over such an import.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/handler/tree.hpp"
#include "zorl-internal/tests/doc_event_model.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/undo.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests::doc_events {
namespace {

using delta::tree::TreeParentId;
using doc_model::DocModel;
using doc_model::EventRecorder;
using handler::TextDelta;
using handler::TextHandler;
using handler::TreeHandler;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::TreeID;
using zorl_common::ZorlMap;
using zorl_common::ZorlValue;
using Blob = std::vector<std::uint8_t>;

constexpr auto kUnicode = handler::TextPositionKind::UnicodeChars;
const ContainerID kRootText = ContainerID::new_root("t", ContainerType::Text);
const ContainerID kRootTree = ContainerID::new_root("tree", ContainerType::Tree);
constexpr std::string_view kBody = "body";

struct Peer {
  std::shared_ptr<zorl::ZorlDoc> doc;

  explicit Peer(zorl_common::PeerID peer) : doc(new_doc(peer)) {}
  TextHandler text() const { return *doc->get_text(kRootText).get_if<TextHandler>(); }
  TreeHandler tree() const { return *doc->try_get_tree(kRootTree)->get_if<TreeHandler>(); }
  // The text kept in the node's metadata map, made on first use.
  TextHandler body(TreeID node) const {
    auto meta = ok(tree().get_meta(node));
    auto found = ok(meta.get_(kBody));
    if (found && (*found).as_handler() != nullptr) {
      return *(*found).as_handler()->get_if<TextHandler>();
    }
    auto made = ok(meta.insert_container(kBody, TextHandler::new_detached().to_handler()));
    return *made.get_if<TextHandler>();
  }
  DocModel model() const {
    auto read = doc_model::read_doc(*doc, kRootText, kRootTree, kBody);
    EXPECT_TRUE(read.has_value());
    return read ? *read : DocModel{};
  }
  Blob updates() const {
    auto blob = doc->export_(zorl::ExportMode{zorl::ExportMode::Updates{}});
    EXPECT_TRUE(blob.has_value());
    return blob ? *blob : Blob{};
  }
  void commit() const { doc->commit_then_renew(); }
};

// Runs `step` on `peer` and checks its events against what the document shows before and after.
template <typename Step>
void expect_events_fit(const Peer& peer, Step&& step) {
  EventRecorder recorder(*peer.doc, peer.model());
  step();
  ASSERT_FALSE(recorder.error().has_value()) << *recorder.error();
  const auto difference = doc_model::first_difference(peer.model(), recorder.model());
  EXPECT_FALSE(difference.has_value()) << *difference;
}

TEST(DocEvents, ANodeKeptAliveByAMoveOverAConcurrentDeleteIsNotRecreated) {
  // B deletes N while A types into N's text and then moves N, so that N stays alive.
  Peer a(1);
  Peer b(2);
  const TreeID n = ok(a.tree().create(TreeParentId::root()));
  const TreeID m = ok(a.tree().create(TreeParentId::root()));
  ok(a.body(n).insert(0, "x", kUnicode));
  a.commit();
  ok(b.doc->import_(a.updates()));
  ok(b.tree().delete_(n));
  b.commit();

  undo::UndoManager undo(a.doc);
  ok(a.body(n).insert(0, "a", kUnicode));
  a.commit();
  ok(a.tree().mov(n, TreeParentId::node(m)));
  a.commit();

  expect_events_fit(a, [&] { ok(a.doc->import_(b.updates())); });
  EXPECT_EQ(ok(a.body(n).to_string()), "ax");

  // Both steps come back: the move, then the typing.
  EXPECT_TRUE(ok(undo.undo()));
  EXPECT_EQ(ok(a.tree().get_node_parent(n)), TreeParentId::root());
  EXPECT_TRUE(ok(undo.undo()));
  EXPECT_EQ(ok(a.body(n).to_string()), "x");
}

TEST(DocEvents, ANodeDeletedAndMovedBackInOneImportOfLaterOpsIsMovedNotRecreated) {
  // C deletes N while A types into N's text and moves N later; B, which only made N, takes
  // both at once: every op it imports is newer than its own, and N is alive before and after.
  Peer a(1);
  Peer b(2);
  Peer c(3);
  const TreeID n = ok(b.tree().create(TreeParentId::root()));
  ok(b.body(n).insert(0, "x", kUnicode));
  b.commit();
  ok(a.doc->import_(b.updates()));
  ok(c.doc->import_(b.updates()));
  ok(c.tree().delete_(n));
  c.commit();
  ok(a.body(n).insert(1, "tt", kUnicode));
  a.commit();
  const TreeID m = ok(a.tree().create(TreeParentId::root()));
  ok(a.tree().mov(n, TreeParentId::node(m)));
  a.commit();
  ok(a.doc->import_(c.updates()));
  ASSERT_FALSE(ok(a.tree().is_node_deleted(n)));

  expect_events_fit(b, [&] { ok(b.doc->import_(a.updates())); });
  EXPECT_EQ(ok(b.body(n).to_string()), "xtt");
}

TEST(DocEvents, CheckoutBetweenConcurrentMarksRemovesTheOtherSidesMark) {
  Peer a(1);
  Peer b(2);
  ok(a.text().insert(0, "abc", kUnicode));
  a.commit();
  ok(b.doc->import_(a.updates()));
  const std::vector<TextDelta> comment{
      {TextDelta::Retain{2, ZorlMap{{"comment:1", ZorlValue(true)}}}}};
  ok(a.text().apply_delta(comment));
  a.commit();
  const std::vector<TextDelta> bold{{TextDelta::Retain{3, ZorlMap{{"bold", ZorlValue(true)}}}}};
  ok(b.text().apply_delta(bold));
  b.commit();
  const auto at_a = a.doc->oplog_frontiers();
  const auto at_b = b.doc->oplog_frontiers();
  ok(a.doc->import_(b.updates()));

  // Every direction between the two sides and their merge.
  const std::vector<std::pair<zorl::Frontiers, zorl::Frontiers>> moves{
      {at_b, at_a},
      {at_a, at_b},
      {a.doc->oplog_frontiers(), at_a},
      {a.doc->oplog_frontiers(), at_b}};
  for (const auto& [from, to] : moves) {
    SCOPED_TRACE(fmt::format("{:?} -> {:?}", from, to));
    ok(a.doc->checkout(from));
    expect_events_fit(a, [&] { ok(a.doc->checkout(to)); });
  }
  ok(a.doc->checkout(at_a));
  EXPECT_EQ(
      ok(a.text().get_delta()),
      (std::vector<TextDelta>{{TextDelta::Insert{"ab", ZorlMap{{"comment:1", ZorlValue(true)}}}},
                              {TextDelta::Insert{"c", std::nullopt}}}));
}

}  // namespace
}  // namespace zorl_internal::tests::doc_events
