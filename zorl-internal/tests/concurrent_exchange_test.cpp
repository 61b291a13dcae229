// Three documents edit the same tree or movable list concurrently and exchange their updates in
// a random order (repeated, ahead of their dependencies); they must end equal, the tree without
// cycles and the movable list showing every surviving element once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/tests/doc_exchange.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests {
namespace {

using handler::TreeParentId;
using version::VersionVector;
using zorl_common::TreeID;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;

std::size_t below(std::mt19937& rng, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// Three documents and every update blob they sent, each blob holding what its sender had not
// sent before.
struct Exchange {
  std::vector<Doc> docs;
  std::vector<VersionVector> sent;
  std::vector<Blob> pool;

  explicit Exchange(std::uint32_t seed) : sent(3) {
    for (zorl_common::PeerID p = 1; p <= 3; ++p) docs.emplace_back(p * 1000 + seed);
  }
  // Commits every document and adds what each has not sent yet to the pool.
  void send_all() {
    for (std::size_t i = 0; i < docs.size(); ++i) {
      docs[i].doc->commit_then_renew();
      pool.push_back(docs[i].updates(sent[i]));
      sent[i] = docs[i].vv();
    }
  }
  // One random document hears a random part of the pool, in a random order.
  void deliver_some(std::mt19937& rng) {
    std::vector<Blob> part;
    for (std::size_t n = below(rng, 4); n > 0; --n) part.push_back(pool[below(rng, pool.size())]);
    deliver_shuffled(docs[below(rng, docs.size())], part, rng);
  }
  // Every document hears the whole pool.
  void deliver_everything(std::mt19937& rng) {
    send_all();
    for (const Doc& d : docs) deliver_shuffled(d, pool, rng);
    for (const Doc& d : docs) EXPECT_EQ(d.pending(), 0u);
  }
};

std::string id_text(TreeID id) { return fmt::format("{}@{}", id.counter, id.peer); }

// The tree's nodes that are not deleted.
std::vector<TreeID> alive_nodes(const handler::TreeHandler& tree) {
  std::vector<TreeID> alive;
  const std::vector<TreeID> nodes = *tree.nodes();
  for (TreeID id : nodes) {
    if (!*tree.is_node_deleted(id)) alive.push_back(id);
  }
  // The node list comes in no fixed order; sorted, the random picks repeat for a seed.
  std::sort(alive.begin(), alive.end());
  return alive;
}

// A random creation, move or deletion; a move may be refused as cyclic, nothing else fails.
void random_tree_edit(const handler::TreeHandler& tree, std::mt19937& rng) {
  const std::vector<TreeID> alive = alive_nodes(tree);
  const auto random_parent = [&] {
    const std::size_t i = below(rng, alive.size() + 1);
    return i == alive.size() ? TreeParentId::root() : TreeParentId::node(alive[i]);
  };
  // Deletions take whole subtrees, so they wait for a tree of some size.
  const std::size_t what = alive.size() < 3 ? 0 : below(rng, alive.size() > 8 ? 10 : 9);
  if (what <= 2) {
    const TreeParentId parent = random_parent();
    ASSERT_TRUE(tree.create_at(parent, below(rng, tree.children_num(parent)->value_or(0) + 1)));
  } else if (what <= 8) {
    const TreeID target = alive[below(rng, alive.size())];
    const TreeParentId parent = random_parent();
    const auto* parent_node = parent.as_node();
    std::size_t len = tree.children_num(parent)->value_or(0);
    if (parent_node == nullptr || *parent_node != target) {
      if (*tree.is_parent(target, parent)) --len;
    }
    const auto moved = tree.move_to(target, parent, below(rng, len + 1));
    if (!moved) {
      EXPECT_TRUE(moved.error().is<ZorlError::TreeError>()) << moved.error().message();
    }
  } else {
    ASSERT_TRUE(tree.delete_(alive[below(rng, alive.size())]));
  }
}

// Every node's parent chain ends at the top level or in the deleted area, and the deep value
// shows each node that is not deleted exactly once.
void expect_one_tree(const Doc& d, const std::string& context) {
  const handler::TreeHandler tree = d.tree();
  const std::vector<TreeID> nodes = *tree.nodes();
  for (TreeID id : nodes) {
    TreeParentId at = TreeParentId::node(id);
    std::size_t steps = 0;
    while (at.as_node() != nullptr && steps <= nodes.size()) {
      at = **tree.get_node_parent(*at.as_node());
      ++steps;
    }
    EXPECT_LE(steps, nodes.size()) << context << ": a cycle through " << id_text(id);
  }
  std::multiset<std::string> shown;
  std::vector<ZorlValue> walk = {d.deep(kTree)};
  while (!walk.empty()) {
    const ZorlValue v = walk.back();
    walk.pop_back();
    if (const auto* list = v.get_if<zorl_common::ZorlListValue>()) {
      walk.insert(walk.end(), list->get().begin(), list->get().end());
    } else if (const auto* map = v.get_if<zorl_common::ZorlMapValue>()) {
      shown.insert(
          std::string(map->get().at("id").get_if<zorl_common::ZorlStringValue>()->as_str()));
      walk.push_back(map->get().at("children"));
    }
  }
  std::multiset<std::string> alive;
  for (TreeID id : alive_nodes(tree)) alive.insert(id_text(id));
  EXPECT_EQ(shown, alive) << context;
}

// Random creations, moves and deletions, with rounds in which the documents move nodes into
// each other from a common state (pairs and a ring of three that would each close a cycle).
TEST(ConcurrentExchange, TreeMovesConvergeWithoutCycles) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    Exchange ex(seed);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(ex.docs[0].tree().create(TreeParentId::root()));
    ex.deliver_everything(rng);

    for (int round = 0; round < 12; ++round) {
      if (round % 4 == 3) {
        // From one state: 0 puts a under b, 1 puts b under a (or c, closing a ring of three),
        // 2 puts c under a.
        const std::vector<TreeID> alive = alive_nodes(ex.docs[0].tree());
        // Deletions may have left too few nodes for a cycle this round.
        if (alive.size() < 3) continue;
        std::vector<TreeID> pick = alive;
        std::shuffle(pick.begin(), pick.end(), rng);
        const TreeID a = pick[0], b = pick[1], c = pick[2];
        const bool ring = round % 8 == 7;
        const std::vector<std::pair<TreeID, TreeID>> moves = {{a, b}, {b, ring ? c : a}, {c, a}};
        for (std::size_t i = 0; i < 3; ++i) {
          const auto moved =
              ex.docs[i].tree().mov(moves[i].first, TreeParentId::node(moves[i].second));
          if (!moved) {
            EXPECT_TRUE(moved.error().is<ZorlError::TreeError>()) << moved.error().message();
          }
        }
      } else {
        for (Doc& d : ex.docs) {
          for (std::size_t n = 1 + below(rng, 3); n > 0; --n) random_tree_edit(d.tree(), rng);
        }
      }
      ex.send_all();
      for (int k = 0; k < 3; ++k) ex.deliver_some(rng);
      if (round % 4 == 2) ex.deliver_everything(rng);
    }
    ex.deliver_everything(rng);

    expect_same(ex.docs[0], ex.docs[1], "0 and 1", {kTree});
    expect_same(ex.docs[0], ex.docs[2], "0 and 2", {kTree});
    for (std::size_t i = 0; i < 3; ++i) expect_one_tree(ex.docs[i], fmt::format("doc {}", i));
    Doc reloaded;
    (void)ok(reloaded.import(ex.docs[seed % 3].snapshot()));
    expect_same(ex.docs[0], reloaded, "reloaded", {kTree});
    expect_one_tree(reloaded, "reloaded");
  }
}

// Random inserts, moves and deletions, with rounds in which all three documents move or delete
// the same element from a common state.
TEST(ConcurrentExchange, MovableListMovesAndDeletionsConverge) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    Exchange ex(seed);
    std::int64_t next = 0;
    std::set<std::int64_t> inserted;
    std::set<std::int64_t> deleted;
    const auto insert = [&](const Doc& d, std::size_t pos) {
      ASSERT_TRUE(d.movable_list().insert(pos, ZorlValue(next)));
      inserted.insert(next++);
    };
    const auto erase = [&](const Doc& d, std::size_t pos, std::size_t count) {
      const handler::MovableListHandler list = d.movable_list();
      for (std::size_t i = pos; i < pos + count; ++i) {
        deleted.insert(*(**list.get(i)).get_if<std::int64_t>());
      }
      ASSERT_TRUE(list.delete_(pos, count));
    };
    for (std::size_t i = 0; i < 8; ++i) insert(ex.docs[0], i);
    ex.deliver_everything(rng);

    for (int round = 0; round < 12; ++round) {
      if (round % 4 == 3) {
        // One element: moved to the front, moved to the end, and moved or deleted by the third;
        // a second element deleted by two and moved by one.
        const std::size_t len = *ex.docs[0].movable_list().len();
        ASSERT_GE(len, 2u);
        const std::size_t e = below(rng, len);
        const ZorlValue other = **ex.docs[0].movable_list().get(e == 0 ? 1 : 0);
        ASSERT_TRUE(ex.docs[0].movable_list().mov(e, 0));
        ASSERT_TRUE(ex.docs[1].movable_list().mov(e, len - 1));
        if (round % 8 == 7) {
          erase(ex.docs[2], e, 1);
        } else {
          ASSERT_TRUE(ex.docs[2].movable_list().mov(e, below(rng, len)));
        }
        // The second element, where each document now sees it.
        for (std::size_t i = 0; i < 3; ++i) {
          const handler::MovableListHandler list = ex.docs[i].movable_list();
          const std::size_t n = *list.len();
          std::size_t at = 0;
          while (at < n && **list.get(at) != other) ++at;
          if (at == n) continue;
          if (i < 2) {
            erase(ex.docs[i], at, 1);
          } else {
            ASSERT_TRUE(list.mov(at, below(rng, n)));
          }
        }
      } else {
        for (const Doc& d : ex.docs) {
          for (std::size_t n = 1 + below(rng, 3); n > 0; --n) {
            const std::size_t len = *d.movable_list().len();
            const std::size_t what = len < 2 ? 0 : below(rng, 6);
            if (what <= 1) {
              insert(d, below(rng, len + 1));
            } else if (what <= 4) {
              ASSERT_TRUE(d.movable_list().mov(below(rng, len), below(rng, len)));
            } else {
              const std::size_t pos = below(rng, len);
              erase(d, pos, 1 + below(rng, std::min<std::size_t>(2, len - pos)));
            }
          }
        }
      }
      ex.send_all();
      for (int k = 0; k < 3; ++k) ex.deliver_some(rng);
      if (round % 4 == 2) ex.deliver_everything(rng);
    }
    ex.deliver_everything(rng);

    expect_same(ex.docs[0], ex.docs[1], "0 and 1", {kMovableList});
    expect_same(ex.docs[0], ex.docs[2], "0 and 2", {kMovableList});
    Doc reloaded;
    (void)ok(reloaded.import(ex.docs[seed % 3].snapshot()));
    expect_same(ex.docs[0], reloaded, "reloaded", {kMovableList});

    // Each element shows at most once; every one nobody deleted shows.
    std::map<std::int64_t, int> shown;
    const ZorlValue value = ex.docs[0].deep(kMovableList);
    for (const ZorlValue& v : value.get_if<zorl_common::ZorlListValue>()->get()) {
      ++shown[*v.get_if<std::int64_t>()];
    }
    for (const auto& [v, times] : shown) {
      EXPECT_EQ(times, 1) << v;
      EXPECT_TRUE(inserted.contains(v)) << v;
    }
    for (std::int64_t v : inserted) {
      if (!deleted.contains(v)) {
        EXPECT_TRUE(shown.contains(v)) << v << " was never deleted";
      }
    }
  }
}

}  // namespace
}  // namespace zorl_internal::tests
