// Random writing sessions over the application's tree layout (nodes whose metadata holds a
// "ulid", a "kind" and a rich "text"), with a concurrent peer merged in between: undoing every
// step and redoing every step gives back exactly the document the writer had.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zorl-internal/tests/undo_fixture.hpp"
#include "zorl-internal/undo.hpp"

namespace zorl_internal::undo {
namespace {

using delta::tree::TreeParentId;
using handler::Handler;
using handler::MapHandler;
using handler::TextHandler;
using handler::TreeHandler;
using testing::Doc;
using testing::ok;
using testing::TextPos;
using zorl_common::TreeID;
using zorl_common::ZorlValue;

// The document as the application reads it: every node in sibling order with its ULID, kind,
// text and marks, its sibling key and its children; engine ids left out, since a redone creation
// is a new engine node.
void describe(const TreeHandler& tree, const TreeParentId& parent, std::string& out) {
  const auto children = ok(tree.children(parent));
  if (!children) return;
  for (const TreeID& node : *children) {
    const MapHandler meta = ok(tree.get_meta(node));
    out += "(";
    if (auto key = ok(tree.get_position_by_tree_id(node))) out += "@" + key->to_string() + " ";
    for (const char* key : {"ulid", "kind"}) {
      if (auto value = ok(meta.get(key))) out += fmt::format("{} ", *value);
    }
    if (auto text = ok(meta.get_("text"))) {
      if (const Handler* h = text->as_handler()) {
        if (const auto* t = h->get_if<TextHandler>()) {
          out += fmt::format("{}", ok(t->get_richtext_value()));
        }
      }
    }
    describe(tree, TreeParentId::node(node), out);
    out += ")";
  }
}

std::string describe(const Doc& d) {
  std::string out;
  describe(d.tree(), TreeParentId::root(), out);
  return out;
}

// Every live node's plain text, one line each, in tree order.
void texts(const TreeHandler& tree, const TreeParentId& parent, std::string& out) {
  const auto children = ok(tree.children(parent));
  if (!children) return;
  for (const TreeID& node : *children) {
    if (auto text = ok(ok(tree.get_meta(node)).get_("text"))) {
      if (const Handler* h = text->as_handler()) {
        if (const auto* t = h->get_if<TextHandler>()) out += ok(t->to_string()) + "\n";
      }
    }
    texts(tree, TreeParentId::node(node), out);
  }
}

struct Writer {
  Doc& d;
  std::mt19937_64& rng;
  std::uint64_t& next_ulid;
  // The first of the twenty letters this writer types; writers given different ones can tell
  // their characters apart.
  char first_letter = 'c';

  std::size_t below(std::size_t n) { return n == 0 ? 0 : rng() % n; }

  std::vector<TreeID> alive() const {
    std::vector<TreeID> out;
    for (const TreeID& node : ok(d.tree().nodes())) {
      if (!ok(d.tree().is_node_deleted(node))) out.push_back(node);
    }
    // The tree lists its nodes in no fixed order; the session must not depend on it.
    std::sort(out.begin(), out.end(), [](const TreeID& x, const TreeID& y) {
      return std::pair(x.peer, x.counter) < std::pair(y.peer, y.counter);
    });
    return out;
  }

  std::optional<TextHandler> text_of(TreeID node) const {
    auto meta = d.tree().get_meta(node);
    if (!meta) return std::nullopt;
    auto value = meta->get_("text");
    if (!value || !*value || (*value)->as_handler() == nullptr) return std::nullopt;
    if (const auto* t = (*value)->as_handler()->get_if<TextHandler>()) return *t;
    return std::nullopt;
  }

  void create(const TreeParentId& parent) {
    const auto count = ok(d.tree().children_num(parent)).value_or(0);
    const TreeID node = ok(d.tree().create_at(parent, below(count + 1)));
    const MapHandler meta = ok(d.tree().get_meta(node));
    ok(meta.insert("ulid", ZorlValue(fmt::format("u{}", next_ulid++))));
    ok(meta.insert("kind", ZorlValue(rng() % 3 == 0 ? "seq" : "text")));
    auto text = ok(meta.insert_container("text", Handler(TextHandler::new_detached())));
    ok(text.get_if<TextHandler>()->insert(0, "ab", TextPos::UnicodeChars));
  }

  // One edit, committed; edits the tree refuses (a cycle) leave nothing to commit.
  void act() {
    const std::vector<TreeID> nodes = alive();
    const auto pick = [&] { return nodes[below(nodes.size())]; };
    const auto parent = [&]() -> TreeParentId {
      if (nodes.empty() || rng() % 3 == 0) return TreeParentId::root();
      return TreeParentId::node(pick());
    };
    const unsigned roll = nodes.empty() ? 0 : rng() % 10;
    if (roll <= 1) {
      create(parent());
    } else if (roll <= 4) {
      if (auto text = text_of(pick())) {
        const std::size_t len = ok(text->len_unicode());
        const char letter = static_cast<char>(first_letter + below(20));
        ok(text->insert(below(len + 1), std::string(1 + below(3), letter), TextPos::UnicodeChars));
      }
    } else if (roll == 5) {
      if (auto text = text_of(pick())) {
        const std::size_t len = ok(text->len_unicode());
        if (len > 0) {
          const std::size_t at = below(len);
          ok(text->delete_(at, 1 + below(len - at), TextPos::UnicodeChars));
        }
      }
    } else if (roll == 6) {
      if (auto text = text_of(pick())) {
        const std::size_t len = ok(text->len_unicode());
        if (len > 1) {
          const std::size_t at = below(len - 1);
          ok(text->mark(at, at + 1 + below(len - at - 1), "bold", ZorlValue(true)));
        }
      }
    } else if (roll <= 8) {
      const TreeID node = pick();
      const TreeParentId to = parent();
      const auto count = ok(d.tree().children_num(to)).value_or(0);
      (void)d.tree().move_to(node, to, below(count + 1));
    } else if (nodes.size() > 2) {
      ok(d.tree().delete_(pick()));
    }
    d.doc->commit_then_renew();
  }
};

void set_up(Doc& d) {
  ok(d.tree().enable_fractional_index(0));
  configure::StyleConfigMap styles = configure::StyleConfigMap::default_rich_text_config();
  d.doc->config_text_style(styles);
}

// Two writers' documents, set up alike, for sessions spelled out by hand; the first writer's
// letters start at 'C' so its characters tell apart from the second's.
struct TwoWriters {
  std::mt19937_64 rng{1};
  std::uint64_t next_ulid = 1;
  Doc a{1};
  Doc b{2};
  Writer wa{a, rng, next_ulid, 'C'};
  Writer wb{b, rng, next_ulid};

  TwoWriters() {
    set_up(a);
    set_up(b);
  }
  std::tuple<Doc&, Doc&, Writer&, Writer&> parts() { return {a, b, wa, wb}; }
};

// One session from `seed`; the document before undo-all and after redo-all, and how many steps
// failed on the way.
struct Outcome {
  std::string before;
  // The texts once every step is undone (grouped sessions only).
  std::string after_undo;
  std::string after;
  // The peer's document once it has every change (grouped sessions only).
  std::string peer_after;
  int refused = 0;
};

// Undoes every step, then redoes every step; counts the steps refused on the way.
void undo_all_then_redo_all(UndoManager& m, Outcome& out, const Doc* d = nullptr) {
  for (int i = 0; i < 500; ++i) {
    auto step = m.undo();
    if (!step) ++out.refused;
    if (step && !*step) break;
  }
  if (d != nullptr) texts(d->tree(), TreeParentId::root(), out.after_undo);
  for (int i = 0; i < 500; ++i) {
    auto step = m.redo();
    if (!step) ++out.refused;
    if (step && !*step) break;
  }
}

Outcome run_session(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uint64_t next_ulid = 1;
  Doc a(1);
  Doc b(2);
  set_up(a);
  set_up(b);
  Writer wa{a, rng, next_ulid};
  Writer wb{b, rng, next_ulid};
  for (int i = 0; i < 3; ++i) wa.create(TreeParentId::root());
  a.doc->commit_then_renew();
  b.pull(a);

  UndoManager m(a.doc);
  const int steps = 10 + static_cast<int>(rng() % 30);
  for (int i = 0; i < steps; ++i) {
    const unsigned roll = rng() % 10;
    if (roll < 6) {
      wa.act();
    } else if (roll < 8) {
      wb.act();
    } else if (roll == 8) {
      a.pull(b);
    } else {
      b.pull(a);
    }
  }
  a.pull(b);

  Outcome out;
  out.before = describe(a);
  undo_all_then_redo_all(m, out);
  out.after = describe(a);
  return out;
}

TEST(UndoProperty, RedoAllAfterUndoAllRestoresTheDocument) {
  int checked = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const Outcome outcome = run_session(seed);
    // A step dropped on the way (a move the peer's changes made impossible) cannot come back.
    if (outcome.refused > 0) continue;
    ++checked;
    ASSERT_EQ(outcome.after, outcome.before) << "seed " << seed;
  }
  EXPECT_GE(checked, 250) << "most sessions have every step applied";
}

// A session with the application's grouping: each of the writer's steps is one to three edits
// in an undo group, the peer edits between them, and updates cross either way at random.
Outcome run_grouped_session(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uint64_t next_ulid = 1;
  Doc a(1);
  Doc b(2);
  set_up(a);
  set_up(b);
  Writer wa{a, rng, next_ulid, 'C'};
  Writer wb{b, rng, next_ulid};
  for (int i = 0; i < 3; ++i) wa.create(TreeParentId::root());
  a.doc->commit_then_renew();
  b.pull(a);

  UndoManager m(a.doc);
  const int steps = 10 + static_cast<int>(rng() % 15);
  for (int i = 0; i < steps; ++i) {
    ok(m.group_start());
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) wa.act();
    m.group_end();
    for (int edits = static_cast<int>(rng() % 3); edits > 0; --edits) wb.act();
    const unsigned exchange = rng() % 4;
    if (exchange == 0 || exchange == 2) a.pull(b);
    if (exchange == 1 || exchange == 2) b.pull(a);
  }
  a.pull(b);

  Outcome out;
  out.before = describe(a);
  undo_all_then_redo_all(m, out, &a);
  out.after = describe(a);
  b.pull(a);
  out.peer_after = describe(b);
  return out;
}

// Siblings the two writers placed under equal keys order by the op that placed each; a redone
// creation is a new op, and putting it back among them must not hand it, or them, new keys.
// Undo-all takes out every letter the writer typed (capitals; the peer types small letters).
TEST(UndoProperty, RedoAllAfterUndoAllRestoresKeysWithAConcurrentWriter) {
  int checked = 0;
  constexpr int kSessions = 150;
  for (std::uint64_t seed = 1; seed <= kSessions; ++seed) {
    const Outcome outcome = run_grouped_session(seed);
    ASSERT_EQ(outcome.peer_after, outcome.after) << "seed " << seed << ": the peers diverge";
    if (outcome.refused > 0) continue;
    ++checked;
    const auto typed = std::find_if(outcome.after_undo.begin(), outcome.after_undo.end(),
                                    [](char c) { return c >= 'C' && c < 'C' + 20; });
    ASSERT_EQ(typed, outcome.after_undo.end())
        << "seed " << seed << ": the writer's letters survive undo-all\n"
        << outcome.after_undo;
    ASSERT_EQ(outcome.after, outcome.before) << "seed " << seed;
  }
  EXPECT_GE(checked, kSessions * 3 / 4) << "most sessions have every step applied";
}

// The session the random ones can reach only rarely, spelled out: the writer types into a
// node, then deletes the node while the peer moves it, which brings it back. Undoing the
// deletion must leave the node's text container in place (a copy would miss the peer's edits
// that the earlier step is rebased over), so that undoing the typing takes out the writer's
// letter and not the peer's.
TEST(UndoProperty, UndoingADeletionThePeerUndidKeepsTheNodesText) {
  TwoWriters w;
  auto [a, b, wa, wb] = w.parts();
  wa.create(TreeParentId::root());
  wa.create(TreeParentId::root());
  a.doc->commit_then_renew();
  b.pull(a);
  const std::vector<TreeID> nodes = wa.alive();
  ASSERT_EQ(nodes.size(), 2u);
  const TreeID node = nodes[0];
  const TreeID other = nodes[1];

  UndoManager m(a.doc);
  ok(wa.text_of(node)->insert(0, "X", TextPos::UnicodeChars));
  a.doc->commit_then_renew();
  b.pull(a);
  ok(wb.text_of(node)->insert(0, "y", TextPos::UnicodeChars));
  b.doc->commit_then_renew();
  a.pull(b);

  ok(a.tree().delete_(node));
  a.doc->commit_then_renew();
  // The peer's move comes later in lamport order than the deletion, so the node stays.
  ok(wb.text_of(other)->insert(0, "zzzz", TextPos::UnicodeChars));
  const std::size_t at = ok(b.tree().get_index_by_tree_id(node)).value_or(0);
  ok(b.tree().move_to(node, TreeParentId::root(), at == 0 ? 1 : 0));
  b.doc->commit_then_renew();
  a.pull(b);
  ASSERT_FALSE(ok(a.tree().is_node_deleted(node)));
  ASSERT_EQ(ok(wa.text_of(node)->to_string()), "yXab");
  const std::string before = describe(a);
  const ContainerID text = wa.text_of(node)->id();

  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(wa.text_of(node)->id(), text) << "undoing the deletion replaced the node's text";
  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(ok(wa.text_of(node)->to_string()), "yab");
  while (ok(m.redo())) {
  }
  EXPECT_EQ(describe(a), before);
  b.pull(a);
  EXPECT_EQ(describe(b), describe(a));
}

// One step types into a node's text and deletes the node (or the node above it); the peer's
// concurrent move of the deleted node brings it back. Undoing the step must still take out the
// letters it typed (and put back what it deleted from the text) and keep the peer's letters.
TEST(UndoProperty, UndoingAStepThatTypedAndDeletedANodeThePeerKeptTakesOutItsLetters) {
  struct Case {
    const char* name;
    bool delete_parent;
  };
  for (const Case& c : {Case{"the node", false}, Case{"the node above it", true}}) {
    SCOPED_TRACE(c.name);
    TwoWriters w;
    auto [a, b, wa, wb] = w.parts();
    wa.create(TreeParentId::root());
    wa.create(TreeParentId::root());
    const std::vector<TreeID> tops = wa.alive();
    ASSERT_EQ(tops.size(), 2u);
    wa.create(TreeParentId::node(tops[0]));
    a.doc->commit_then_renew();
    b.pull(a);
    const std::vector<TreeID> nodes = wa.alive();
    ASSERT_EQ(nodes.size(), 3u);
    const TreeID parent = tops[0];
    const TreeID other = tops[1];
    const TreeID node = nodes[2];
    const TreeID deleted = c.delete_parent ? parent : node;

    UndoManager m(a.doc);
    ok(m.group_start());
    ok(wa.text_of(node)->insert(1, "XY", TextPos::UnicodeChars));
    a.doc->commit_then_renew();
    ok(wa.text_of(node)->delete_(3, 1, TextPos::UnicodeChars));
    a.doc->commit_then_renew();
    ok(a.tree().delete_(deleted));
    a.doc->commit_then_renew();
    m.group_end();

    ok(wb.text_of(node)->insert(0, "y", TextPos::UnicodeChars));
    ok(wb.text_of(other)->insert(0, "zz", TextPos::UnicodeChars));
    ok(b.tree().move_to(deleted, TreeParentId::root(), 0));
    b.doc->commit_then_renew();
    a.pull(b);
    b.pull(a);
    ASSERT_FALSE(ok(a.tree().is_node_deleted(node)));
    ASSERT_EQ(ok(wa.text_of(node)->to_string()), "yaXY");
    const std::string before = describe(a);
    const ContainerID text = wa.text_of(node)->id();

    ASSERT_TRUE(ok(m.undo()));
    EXPECT_EQ(ok(wa.text_of(node)->to_string()), "yab");
    EXPECT_EQ(wa.text_of(node)->id(), text) << "undoing the step replaced the node's text";
    EXPECT_EQ(ok(wa.text_of(other)->to_string()), "zzab");
    while (ok(m.redo())) {
    }
    EXPECT_EQ(describe(a), before);
    b.pull(a);
    EXPECT_EQ(describe(b), describe(a));
  }
}

}  // namespace
}  // namespace zorl_internal::undo
