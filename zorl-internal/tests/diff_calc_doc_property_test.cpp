// Random histories of every container kind on three peers, child containers made through map
// values among them, run through the document's diff calculator (all containers at once, its
// rounds and modes) and applied by the document state. For random version pairs a and b, the
// state at a with the diff a -> b applied shows what the state at b shows, for a calculator made
// for one calculation and for one kept across many checkouts. Every local edit is also applied
// to its peer's own state as a local op, which must show what the change log gives at the new
// version.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zorl-internal/diff_calc.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/tests/diff_calc_kinds_history.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using container::list::list_op::DeleteSpan;
using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using container::richtext::text_chunk::AnchorType;
using container::richtext::text_chunk::RichtextStateChunk;
using event::DiffApplyMode;
using kinds_testing::KindsHistory;
using op::content::InnerContent;
using op::content::RawOpContent;
using op::content::TreeOp;
using state::DocState;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdLp;
using zorl_common::Lamport;
using zorl_common::PeerID;
using zorl_common::TreeID;
using zorl_common::ZorlValue;
using IndexKind = state::movable_list_state::inner::IndexKind;

// One op of a local edit: as the change log keeps it and as a transaction hands it to the state.
struct LocalOp {
  InnerContent logged;
  RawOpContent raw;
};

// A sequence entity (a text scalar or mark anchor, a list value, a movable-list item) and the
// id of the op that made it; dead movable-list items included.
struct Entity {
  ID id;
  bool deletable = true;  // not a mark anchor
  // Set only for a movable-list item that an element still points to; a dead item has just its op
  // id, which is how the rendered text tells the two apart.
  std::optional<IdLp> elem;
  std::optional<ZorlValue> value;
};

// Flattens the chunks into one entity per scalar or anchor. The index in the result is the
// position text ops use here, so anchors take up a place too.
std::vector<Entity> text_entities(const state::RichtextState& s) {
  std::vector<Entity> out;
  s.for_each_element([&](const RichtextStateChunk& chunk) {
    if (const auto* anchor = chunk.as_style()) {
      const auto& style = *anchor->style;
      const bool start = anchor->anchor_type == AnchorType::Start;
      // The end anchor takes the counter after the start anchor's, because `text_edit` commits the
      // end op right behind the start op: a mark started at counter 5 yields anchors 5 and 6.
      out.push_back({ID{style.peer, start ? style.cnt : style.cnt + 1}, false, {}, {}});
      return;
    }
    const auto& text = *chunk.as_text();
    // One entity per scalar, so two states that cut the same text into different chunks still
    // compare equal. A chunk "é😀" starting at counter 10 gives the entities 10 and 11.
    for (Counter k = 0; k < static_cast<Counter>(text.unicode_len()); ++k) {
      out.push_back({ID{text.id().peer, text.id().counter + k}, true, {}, {}});
    }
  });
  return out;
}

std::vector<Entity> list_entities(const state::ListState& s) {
  std::vector<Entity> out;
  s.entries().for_each([&](const auto& e) { out.push_back({e.id.id(), true, {}, e.v}); });
  return out;
}

std::vector<Entity> movable_entities(const state::MovableListState& s) {
  std::vector<Entity> out;
  s.inner().list().for_each([&](auto, const state::movable_list_state::ListItem& item) {
    Entity e{item.id.id(), true, {}, {}};
    // A dead item has no element pointing to it. It is still listed, since op positions count it
    // and `pick_delete` takes the index in this list as the op position.
    if (item.pointed_by) {
      e.elem = item.pointed_by->to_id_lp();
      if (const auto* elem = s.inner().element(*item.pointed_by)) e.value = elem->value;
    }
    out.push_back(std::move(e));
  });
  return out;
}

// What a container shows, ids of the entities and dead items included: the same text means
// the same state for every later op.
std::string render_state(const state::State& s) {
  std::string out;
  const auto entities = [&](const std::vector<Entity>& all) {
    for (const Entity& e : all) {
      out += fmt::format("{}:{}", e.id.peer, e.id.counter);
      if (e.elem) out += fmt::format("={}/{}", e.elem->lamport, e.elem->peer);
      if (e.value) out += fmt::format(" {:?}", *e.value);
      out += ", ";
    }
  };
  if (const auto* text = s.get_if<state::RichtextState>()) {
    entities(text_entities(*text));
  } else if (const auto* list = s.get_if<state::ListState>()) {
    entities(list_entities(*list));
  } else if (const auto* movable = s.get_if<state::MovableListState>()) {
    entities(movable_entities(*movable));
  } else if (const auto* tree = s.get_if<state::TreeState>()) {
    std::vector<TreeID> nodes = tree->nodes();
    // Sorted so that the text depends on which nodes are deleted and not on the order in which
    // `nodes()` returns them.
    std::sort(nodes.begin(), nodes.end());
    for (const TreeID& node : nodes) {
      if (tree->is_node_deleted(node) == true) out += fmt::format("deleted {:?}, ", node);
    }
  }
  // Added for every kind of container. For maps and counters, which have no branch above, it is
  // the whole comparison.
  out += fmt::format("{:?}", s.get_value());
  return out;
}

// `build` grows one shared history and records the version reached after each step; `check` then
// draws pairs from these records, so it has to run after `build`. All randomness goes through
// `pick`, so with the same standard library a seed repeats the same run.
class DocDiffProperty {
 public:
  explicit DocDiffProperty(std::uint32_t seed) : rng_(seed) {
    for (const auto& [name, type] :
         {std::pair{"text", ContainerType::Text}, std::pair{"list", ContainerType::List},
          std::pair{"movable", ContainerType::MovableList}, std::pair{"map", ContainerType::Map},
          std::pair{"counter", ContainerType::Counter}, std::pair{"tree", ContainerType::Tree}}) {
      // A root has no op that made it, so `edit` counts it as known at every version. With six
      // roots the list of containers to choose from is never empty.
      made_.emplace_back(h_.root(name, type), std::nullopt);
    }
  }

  // Each step either merges a peer's version into another's or makes a local edit. It stops at the
  // first failure, so later steps do not bury the one that broke.
  void build(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      const PeerID peer = 1 + pick(3);
      VersionVector& mine = peers_[peer - 1];
      // One step in four is a merge. The source may be the peer itself, which adds nothing; the
      // same version is then recorded twice, so `check` can also draw two equal versions.
      if (pick(4) == 0) {
        mine.extend_to_include_vv(peers_[pick(3)]);
      } else {
        edit(peer, mine);
      }
      versions_.push_back(mine);
    }
  }

  // Diffs between random pairs, each by a fresh calculator and by one kept throughout.
  void check(int pairs) {
    // This calculator and `current` live through all pairs: each round moves from the previous b
    // to the new one, while the one-off calculator moves from a to b.
    DiffCalculator kept(RetainMode::Reusable);
    std::unique_ptr<DocState> current = empty_doc();
    VersionVector current_vv;
    for (int i = 0; i < pairs && !::testing::Test::HasFailure(); ++i) {
      const VersionVector& a = versions_[pick(versions_.size())];
      const VersionVector& b = versions_[pick(versions_.size())];
      SCOPED_TRACE(fmt::format("from {:?} to {:?}", a, b));
      const std::vector<std::string> at_b = render(*state_at(b));
      {
        // Built anew for each pair, because `advance` changes the document and the diff fits only
        // a state that shows exactly `a`.
        std::unique_ptr<DocState> doc = state_at(a);
        DiffCalculator once(RetainMode::Once);
        advance(*doc, once, a, b);
        expect_same(render(*doc), at_b, "one-off calculator");
      }
      advance(*current, kept, current_vv, b);
      // Must follow the `advance` above: the next diff has to start from the version `current` now
      // shows.
      current_vv = b;
      expect_same(render(*current), at_b, "kept calculator");
    }
  }

 private:
  // Uniform over 0 to n - 1, both included. `n` must be at least 1, since 0 - 1 wraps around to
  // the largest size; callers with a possibly empty list test for that first.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::unique_ptr<DocState> empty_doc() const {
    // Sharing the history's arena makes a `ContainerIdx` mean the same container in the op log and
    // in each document. Peer 9 is none of the writers, which are 1 to 3.
    return std::make_unique<DocState>(h_.arena, configure::Configure{},
                                      std::make_shared<std::atomic<PeerID>>(9));
  }

  // Moves `doc`, which shows `from`, to `to` with `calc`'s diffs.
  void advance(DocState& doc, DiffCalculator& calc, const VersionVector& from,
               const VersionVector& to) {
    // Both ends are handed over as version vector and as frontiers, and `target` is needed twice:
    // for the calculation and as the new version of the applied diff.
    const Frontiers target = h_.oplog.dag().vv_to_frontiers(to);
    auto [diffs, mode] =
        calc.calc_diff_internal(h_.oplog, from, h_.oplog.dag().vv_to_frontiers(from), to, target);
    EXPECT_TRUE(doc.apply_diff(
        event::InternalDocDiff{"", event::EventTrigger::Checkout, std::move(diffs), target},
        DiffApplyMode::Checkout));
  }

  // The document state at `v`, as an import from the empty version builds it.
  std::unique_ptr<DocState> state_at(const VersionVector& v) {
    std::unique_ptr<DocState> doc = empty_doc();
    DiffCalculator once(RetainMode::Once);
    advance(*doc, once, VersionVector(), v);
    return doc;
  }

  state::State& state_of(DocState& doc, ContainerIdx idx) {
    // `render` asks for each container in `made_`, also for a child whose making op lies outside
    // the document's version, so a state may have to be created here.
    auto s = doc.store.get_or_create_mut(idx);
    if (!s) ADD_FAILURE() << "no state for a container";
    return **s;
  }

  // Container by container, so that a failure names the one that differs.
  void expect_same(const std::vector<std::string>& got, const std::vector<std::string>& want,
                   const std::string& what) {
    // The loop indexes `got`, `want` and `made_` together. The lengths agree because both sides
    // come from `render` over the same `made_`, which must not grow between the two calls.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], want[i]) << what << ", container " << fmt::format("{}", made_[i].first);
    }
  }

  // Every container the history made, in creation order.
  std::vector<std::string> render(DocState& doc) {
    std::vector<std::string> out;
    for (const auto& [idx, made_by] : made_) out.push_back(render_state(state_of(doc, idx)));
    return out;
  }

  // One local change of `peer` on a random container its version knows.
  void edit(PeerID peer, VersionVector& mine) {
    const Frontiers deps = h_.oplog.dag().vv_to_frontiers(mine);
    // Built before the commit, so it shows the peer's version without the new ops, which are then
    // applied to it one by one as local ops.
    std::unique_ptr<DocState> own = state_at(mine);
    // The counter the change's first op will get. `map_edit` and `tree_edit` need it before the
    // commit, because the id of a new child container or tree node is the id of the op that makes
    // it.
    const Counter first = h_.oplog.dag().vv().get(peer).value_or(0);
    const Lamport lamport = *h_.oplog.dag().get_change_lamport_from_deps(deps);
    std::vector<ContainerIdx> known;
    for (const auto& [idx, made_by] : made_) {
      // A child container can be edited only by a peer whose version includes the op that made it.
      if (!made_by || mine.includes_id(*made_by)) known.push_back(idx);
    }
    const ContainerIdx on = known[pick(known.size())];
    state::State& s = state_of(*own, on);
    std::vector<LocalOp> ops;
    std::optional<ContainerID> child;
    switch (on.get_type().kind()) {
      case ContainerType::Kind::Text:
        ops = text_edit(text_entities(*s.get_if<state::RichtextState>()));
        break;
      case ContainerType::Kind::List:
        ops = list_edit(list_entities(*s.get_if<state::ListState>()));
        break;
      case ContainerType::Kind::MovableList:
        ops = movable_edit(*s.get_if<state::MovableListState>());
        break;
      case ContainerType::Kind::Map:
        ops = map_edit(peer, first, child);
        break;
      case ContainerType::Kind::Counter: {
        // From -3 to 3, zero included: a pick of 0 gives -3, a pick of 6 gives 3.
        const double by = static_cast<double>(pick(7)) - 3;
        ops.push_back({KindsHistory::increment(by), {op::content::CounterIncrement{by}}});
        break;
      }
      default:
        ops = tree_edit(*s.get_if<state::TreeState>(), peer, first);
        break;
    }
    // Some edits come out empty, such as a deletion that hit a mark anchor or a move that would
    // close a cycle. Nothing is committed then and the peer's version stays as it was.
    if (ops.empty()) return;

    std::vector<InnerContent> logged;
    // Copied, not moved: the loop after the commit needs the same contents again for
    // `apply_local_op`.
    for (const LocalOp& op : ops) logged.push_back(op.logged);
    h_.commit(peer, deps, on, std::move(logged));
    mine.set(peer, *h_.oplog.dag().vv().get(peer));
    // Registered after the commit, with the id of the change's first op, which is the map op
    // itself. It has to come before the renders below, so that the new child is compared as well.
    if (child) made_.emplace_back(h_.arena.register_container(*child), ID{peer, first});

    Counter counter = first;
    // Ids and lamports advance by op length. For a mark with `first` 5 and `lamport` 9, the start
    // op gets counter 5 and lamport 9, the end op counter 6 and lamport 10.
    for (LocalOp& op : ops) {
      const op::Op logged_op{counter, on, std::move(op.logged)};
      const op::RawOp raw{ID{peer, counter}, lamport + static_cast<Lamport>(counter - first), on,
                          std::move(op.raw)};
      EXPECT_TRUE(own->apply_local_op(raw, logged_op));
      counter += static_cast<Counter>(logged_op.atom_len());
    }
    // `mine` already includes the new ops, so the right-hand side is the state the change log
    // gives, diffed from the empty version.
    expect_same(render(*own), render(*state_at(mine)), fmt::format("local edit on {}", on));
  }

  // A run of at most three entities from a random deletable one whose ids are consecutive,
  // deleted forwards or backwards.
  std::optional<InnerListOp::Delete> pick_delete(const std::vector<Entity>& all) {
    if (all.empty()) return std::nullopt;
    const std::size_t from = pick(all.size());
    // Starting on an anchor gives no deletion at all, and the run below also stops in front of
    // one.
    if (!all[from].deletable) return std::nullopt;
    std::size_t to = from + 1;
    while (to < all.size() && to - from < 3 && all[to].deletable &&
           all[to].id.peer == all[from].id.peer &&
           all[to].id.counter == all[from].id.counter + static_cast<Counter>(to - from)) {
      ++to;
    }
    const auto n = static_cast<std::int64_t>(to - from);
    // Both spans cover the same elements. With `from` 4 and `to` 7 the forward span is position 4,
    // length 3, and the backward one is position 6, length -3. The id passed along is that of the
    // leftmost element either way.
    const DeleteSpan span = pick(2) == 0 ? DeleteSpan{static_cast<std::int64_t>(from), n}
                                         : DeleteSpan{static_cast<std::int64_t>(to) - 1, -n};
    return InnerListOp::Delete{DeleteSpanWithId{all[from].id, span}};
  }

  // For ops whose logged and raw forms hold the same struct: deletions, marks, moves and sets.
  // Insertions carry their content differently in the two forms and are built separately.
  template <typename T>
  static LocalOp list_op(const T& op) {
    return {InnerContent{InnerListOp{op}}, RawOpContent{op::content::ListOp{op}}};
  }

  std::vector<LocalOp> text_edit(const std::vector<Entity>& all) {
    std::vector<LocalOp> out;
    // An empty text can only be typed into; the test also keeps `pick` from being called with 0
    // below.
    const std::size_t kind = all.empty() ? 0 : pick(3);
    if (kind == 0) {
      // Scalars of one, two and four UTF-8 bytes, so that byte offsets and scalar counts differ:
      // "é😀" is 6 bytes but has length 2, and the raw op is given the 2.
      static const char* const kChars[] = {"a", "é", "z", "😀"};
      std::string s;
      const std::size_t n = 1 + pick(3);
      for (std::size_t k = 0; k < n; ++k) s += kChars[pick(4)];
      const auto pos = static_cast<std::uint32_t>(pick(all.size() + 1));
      out.push_back({InnerContent{h_.text(pos, s)},
                     RawOpContent{op::content::ListOp{op::content::ListOp::Insert{
                         op::content::RawStr{s, static_cast<std::uint32_t>(n)}, pos}}}});
    } else if (kind == 1) {
      if (auto del = pick_delete(all)) out.push_back(list_op(*del));
    } else {
      const std::size_t s = pick(all.size());
      // The end is exclusive and always past the start, so a mark covers at least one entity: with
      // 5 entities and `s` 3, `e` is 4 or 5.
      const std::size_t e = s + 1 + pick(all.size() - s);
      out.push_back(list_op(InnerListOp::StyleStart{
          static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e),
          zorl_common::InternalString(pick(2) == 0 ? "bold" : "link"), ZorlValue(true), 0x84}));
      // Has to come straight after the start op, since `text_entities` derives the end anchor's id
      // from the start's.
      out.push_back(list_op(InnerListOp::StyleEnd{}));
    }
    return out;
  }

  std::vector<LocalOp> list_edit(const std::vector<Entity>& all) {
    std::vector<LocalOp> out;
    if (all.empty() || pick(2) == 0) {
      std::vector<ZorlValue> values;
      const std::size_t n = 1 + pick(3);
      // Numbers are not reused within a history, so a swapped or misplaced element shows up in the
      // rendered values.
      for (std::size_t k = 0; k < n; ++k) values.emplace_back(next_value_++);
      const auto pos = static_cast<std::uint32_t>(pick(all.size() + 1));
      // The braces fix the order of evaluation from left to right: `h_.insert` reads `values`
      // before the raw op moves them away.
      out.push_back(
          {h_.insert(pos, values), RawOpContent{op::content::ListOp{op::content::ListOp::Insert{
                                       op::content::RawValues{std::move(values)}, pos}}}});
    } else if (auto del = pick_delete(all)) {
      out.push_back(list_op(*del));
    }
    return out;
  }

  // Op indexes count dead items; elements are named by their ids.
  std::vector<LocalOp> movable_edit(const state::MovableListState& s) {
    std::vector<LocalOp> out;
    const std::size_t len = s.len();
    // Turns a visible index into an op index. With items live, dead, live, visible 1 becomes 2,
    // and visible 2, which equals `len`, becomes the op length 3, the place after the last item.
    const auto op_of_visible = [&](std::size_t visible) {
      if (visible == len) return s.inner().op_len();
      return s.inner().get_index_of(*s.inner().leaf_at(visible, IndexKind::Visible), IndexKind::Op);
    };
    const auto elem_at = [&](std::size_t visible) {
      return s.inner()
          .list()
          .elem(*s.inner().leaf_at(visible, IndexKind::Visible))
          .pointed_by->to_id_lp();
    };
    switch (len == 0 ? 0 : pick(4)) {
      case 0: {
        std::vector<ZorlValue> values;
        const std::size_t n = 1 + pick(3);
        for (std::size_t k = 0; k < n; ++k) values.emplace_back(next_value_++);
        const auto pos = static_cast<std::uint32_t>(op_of_visible(pick(len + 1)));
        out.push_back(
            {h_.insert(pos, values), RawOpContent{op::content::ListOp{op::content::ListOp::Insert{
                                         op::content::RawValues{std::move(values)}, pos}}}});
        break;
      }
      case 1:
        // The list includes dead items, so a deletion may cover items that an earlier op already
        // removed from view.
        if (auto del = pick_delete(movable_entities(s))) out.push_back(list_op(*del));
        break;
      case 2: {
        const std::size_t from = pick(len);
        // The target is the op index of a visible item and may be the moved item's own place.
        out.push_back(list_op(
            InnerListOp::Move{static_cast<std::uint32_t>(op_of_visible(from)), elem_at(from),
                              static_cast<std::uint32_t>(op_of_visible(pick(len)))}));
        break;
      }
      default: {
        // Now and then the value the element already has.
        const std::size_t i = pick(len);
        const ZorlValue value =
            pick(4) == 0 ? *s.get(i) : ZorlValue(static_cast<std::int64_t>(next_value_++));
        out.push_back(list_op(InnerListOp::Set{elem_at(i), value}));
        break;
      }
    }
    return out;
  }

  std::vector<LocalOp> map_edit(PeerID peer, Counter first, std::optional<ContainerID>& child) {
    std::optional<ZorlValue> value;
    const std::size_t kind = pick(6);
    if (kind == 0) {
      // A deletion.
    } else if (kind < 3 || made_.size() >= 12) {
      value = ZorlValue(static_cast<std::int64_t>(pick(4)));
    } else {
      static const ContainerType kKinds[] = {ContainerType::Text,        ContainerType::List,
                                             ContainerType::MovableList, ContainerType::Map,
                                             ContainerType::Counter,     ContainerType::Tree};
      // Handed back through `child` so that `edit` registers the container only once its map op is
      // in the log.
      child = ContainerID::new_normal(ID{peer, first}, kKinds[pick(6)]);
      value = ZorlValue(*child);
    }
    // Just four keys, so that concurrent edits often meet on the same one.
    const std::string key = fmt::format("k{}", pick(4));
    return {{KindsHistory::map_set(key, value),
             RawOpContent{op::content::MapSet{zorl_common::InternalString(key), value}}}};
  }

  // Creates under alive nodes, moves that form no cycle at this version (concurrent ones still
  // may) and deletions of alive nodes.
  std::vector<LocalOp> tree_edit(const state::TreeState& s, PeerID peer, Counter first) {
    std::vector<TreeID> alive;
    for (const TreeID& node : s.nodes()) {
      if (s.is_node_deleted(node) == false) alive.push_back(node);
    }
    // One byte from 0x10 to 0xEF. Different nodes may draw the same one, so siblings can tie on
    // position.
    const auto pos = static_cast<std::uint8_t>(0x10 + pick(0xE0));
    const auto random_parent = [&]() -> std::optional<TreeID> {
      if (alive.empty() || pick(3) == 0) return std::nullopt;
      return alive[pick(alive.size())];
    };
    const auto made = [&]() -> std::optional<InnerContent> {
      // With fewer than two alive nodes it always creates, which also means the picks further down
      // never see an empty list.
      if (alive.size() < 2 || pick(3) == 0) {
        return KindsHistory::tree(TreeOp::Kind::Create, TreeID{peer, first}, random_parent(), pos);
      }
      if (pick(5) == 0) return KindsHistory::tree(TreeOp::Kind::Delete, alive[pick(alive.size())]);
      const TreeID target = alive[pick(alive.size())];
      const std::optional<TreeID> parent = random_parent();
      if (s.is_ancestor_of(target, delta::tree::TreeParentId::from_optional(parent))) {
        return std::nullopt;
      }
      return KindsHistory::tree(TreeOp::Kind::Move, target, parent, pos);
    }();
    if (!made) return {};
    InnerContent op = *made;
    // Taken before `op` is moved into the logged form; both forms then share the same `TreeOp`.
    const auto tree = std::get<std::shared_ptr<const TreeOp>>(op.v);
    return {{std::move(op), RawOpContent{tree}}};
  }

  std::mt19937 rng_;
  KindsHistory h_;
  // Every container with the op that made it (none for a root), in creation order.
  std::vector<std::pair<ContainerIdx, std::optional<ID>>> made_;
  // What each peer has seen, peer p at index p - 1. `edit` and merges change it in place through a
  // reference.
  std::vector<VersionVector> peers_{3};
  // Starts with the empty version, so that diffs from and to nothing are drawn as well.
  std::vector<VersionVector> versions_{VersionVector()};
  std::int64_t next_value_ = 0;
};

TEST(DocDiffPropertyTest, DiffsBetweenRandomVersionsMatchReplay) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    DocDiffProperty property(seed);
    property.build(60);
    property.check(25);
    // Stops at the first failing seed; a new seed starts with a new history, so its outcome does
    // not depend on the seeds before it.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace zorl_internal::diff_calc
