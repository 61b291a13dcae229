#pragma once

// `Projection`: what a `Peer` last read out of its engine document, kept so that the next
// projection reads again only what changed. The editing layer projects after every edit, and
// a keystroke changes one run: reading the whole engine tree again each time would not fit in
// the time a keystroke has.
//
// It keeps each tree node's metadata record and each text container's characters. The engine's
// change events name the containers each commit, import, checkout or undo changed; their
// entries are dropped. Every reading of the tree runs under one lock of the engine's state. Writes
// still in the open transaction have produced no event yet, so while it holds any the
// projection reads everything afresh and keeps nothing. The result always equals a reading of
// the whole tree.

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/collaboration.hpp"
#include "core/comment.hpp"
#include "core/node.hpp"
#include "core/rope.hpp"
#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/handler/tree.hpp"
#include "zorl-internal/utils/subscription.hpp"

namespace quenna::collaboration {

// One tree node's metadata, as the projection reads it. Kept small: a whole book's records are
// read in one pass and looked up again in tree order, and a table that fits the processor's
// caches is read several times faster.
struct NodeRecord {
  // "kind": absent (or not a string), "text", "marker", "alt", or any other (a sequence).
  enum class Kind : std::uint8_t { Missing, Text, Marker, Alt, Seq };
  // "marker": "para", "section", or anything else or nothing (a break).
  enum class Marker : std::uint8_t { Break, Para, Section };

  // "name", "active" and "label": choice points and takes only, so kept apart. Also a "text"
  // naming a root container, which no layout writes.
  struct Names {
    std::optional<std::string> name;
    std::optional<std::string> active;
    std::optional<std::string> label;
    std::optional<zorl_common::ContainerID> root_text;
  };

  // "ulid" when it holds a ULID.
  std::optional<Ulid> ulid() const {
    return has_ulid ? std::optional<Ulid>(ulid_value) : std::nullopt;
  }
  // "level" when it is an integer from 0 to 255 (any other reads as none).
  std::optional<std::uint8_t> level() const {
    return has_level ? std::optional<std::uint8_t>(level_value) : std::nullopt;
  }
  // The rich-text container under "text", if any.
  std::optional<zorl_common::ContainerID> text() const {
    if (has_text) {
      return zorl_common::ContainerID(zorl_common::ContainerID::Normal{
          text_peer, text_counter, zorl_common::ContainerType::Text});
    }
    return names ? names->root_text : std::nullopt;
  }
  void set_text(const zorl_common::ContainerID& id);

  const std::optional<std::string>& name() const { return names ? names->name : kNone; }
  const std::optional<std::string>& active() const { return names ? names->active : kNone; }
  const std::optional<std::string>& label() const { return names ? names->label : kNone; }
  // The names, made on first use.
  Names& set_names() {
    if (!names) names = std::make_unique<Names>();
    return *names;
  }

  Ulid ulid_value;
  // The text container's peer and counter, when it is a child container.
  zorl_common::PeerID text_peer = 0;
  zorl_common::Counter text_counter = 0;
  Kind kind = Kind::Missing;
  Marker marker = Marker::Break;
  std::uint8_t level_value = 0;
  bool has_ulid : 1 = false;
  bool has_level : 1 = false;
  bool has_text : 1 = false;
  // Null while none of the names is set.
  std::unique_ptr<Names> names;

 private:
  static inline const std::optional<std::string> kNone;
};

// A text container that is a child container, by the peer and counter of its id: the tables of
// texts are keyed by it, far cheaper to hash and compare than the id. (A "text" naming a root
// container, which no layout writes, is read each time.)
struct TextKey {
  zorl_common::PeerID peer = 0;
  zorl_common::Counter counter = 0;

  // The key of `id`, none for a root container.
  static std::optional<TextKey> of(const zorl_common::ContainerID& id) {
    const auto* normal = id.as_normal();
    if (normal == nullptr) return std::nullopt;
    return TextKey{normal->peer, normal->counter};
  }
  friend bool operator==(const TextKey&, const TextKey&) = default;
};

inline void fx_hash_append(zorl_common::FxHasher& h, const TextKey& key) {
  h.write_u64(key.peer);
  h.write_i32(key.counter);
}

// A hash table cut into shards by the keys' hashes, so that several threads can fill one at
// once, each its own shards: a book's tables take tens of thousands of entries at its first
// reading.
template <class K, class V>
class ShardedMap {
 public:
  static constexpr std::size_t kShards = 8;

  // The shard `key` goes to (the hash's top bits: each shard's table indexes by its low ones).
  static std::size_t shard_of(const K& key) {
    return zorl_common::FxHash<K>{}(key) >> (8 * sizeof(std::size_t) - 3);
  }

  V* find(const K& key) {
    auto& shard = shards_[shard_of(key)];
    const auto it = shard.find(key);
    return it == shard.end() ? nullptr : &it->second;
  }
  const V* find(const K& key) const { return const_cast<ShardedMap*>(this)->find(key); }
  V& operator[](const K& key) { return shards_[shard_of(key)][key]; }
  void insert_or_assign(const K& key, V value) {
    shards_[shard_of(key)].insert_or_assign(key, std::move(value));
  }
  // Only into shard `shard` (as `shard_of` gives it): threads filling distinct shards may
  // insert at once.
  void insert_into(std::size_t shard, const K& key, V value) {
    shards_[shard].insert_or_assign(key, std::move(value));
  }
  void erase(const K& key) { shards_[shard_of(key)].erase(key); }
  void prefetch(const K& key) const { shards_[shard_of(key)].prefetch(key); }
  // Room for about `count` entries in all.
  void reserve(std::size_t count) {
    for (auto& shard : shards_) shard.reserve(count / kShards + count / (4 * kShards));
  }
  bool empty() const {
    for (const auto& shard : shards_) {
      if (!shard.empty()) return false;
    }
    return true;
  }
  std::size_t size() const {
    std::size_t out = 0;
    for (const auto& shard : shards_) out += shard.size();
    return out;
  }
  void clear() {
    for (auto& shard : shards_) shard.clear();
  }
  // Calls `visit(key, value)` for every entry, shard by shard.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& shard : shards_) {
      for (const auto& [key, value] : shard) visit(key, value);
    }
  }

 private:
  std::array<zorl_common::FxHashMap<K, V>, kShards> shards_;
};

class Projection {
 public:
  // Starts following the changes of `doc`. Call before the first write, so every change is seen.
  explicit Projection(const std::shared_ptr<EngineDoc>& doc);
  // A reader that follows no document: it reads only with `cached` false.
  Projection();
  ~Projection();

  // The document as `Peer::document` gives it, with the threads of `comments` whose marks
  // some run still carries.
  Result<document::Document> document(const TreeHandler& tree, const MapHandler& comments);
  // The same document, brought into `held` in place. `handed` names what `held` holds: the
  // value it had after an earlier call here means `held` is still the document that call gave,
  // and only what changed since is copied into it (the rest stays, unmoved); any other value
  // (0 for a document from elsewhere) has it replaced whole. Sets `handed` for the next call.
  Result<void> document_into(const TreeHandler& tree, const MapHandler& comments,
                             document::Document& held, std::uint64_t& handed);
  // Reads the subtree of `node` (its own level `depth`) into a `Node`; see `nodes::read_node`.
  // `cached` uses and fills what is kept; without it nothing kept is used or changed.
  Result<node::Node> read(const TreeHandler& tree, TreeID node, Configuration& configuration,
                          comment::Comments* comments, std::size_t depth, bool cached);
  // Forgets everything kept.
  void clear();
  // The comment records of the engine document, as reading them would give them, from the
  // writer of a document no reading has seen yet: the next whole reading takes these in place
  // of reading every record again, unless a change came first.
  void hold_threads(absl::btree_map<Ulid, comment::Comment> threads);
  // Whether the changes reported since the last `document` reach beyond the texts of runs:
  // nodes moved, made or deleted, or their records (their ids among them) written.
  bool beyond_texts() const;
  // When the last `document` differed from the one before it in the texts of runs alone: the
  // ids of those runs (empty when nothing changed). None after any other change, or when the
  // document was read whole.
  const std::optional<std::vector<Ulid>>& text_change() const { return text_change_; }
  // When the last `document` was the one before it with children of its root read again: which
  // children were kept, and the runs whose texts were put in. None after any other reading.
  std::optional<TopChange> top_change() const;
  // The nodes whose kept records carry the ULID `id`: every node the last projection read has
  // one, and so may deleted nodes whose metadata the engine held at hand. Empty when none does.
  std::vector<TreeID> nodes_with(const Ulid& id) const;
  // Fills `index` with every kept record's node by its ULID, leaving out the ULIDs several
  // records carry.
  void index_nodes(absl::flat_hash_map<Ulid, TreeID>& index) const;

 private:
  struct Changes;
  using TreeReader = zorl_internal::handler::TreeReader;
  Result<const NodeRecord*> record(const TreeReader& reader, TreeID node, bool cached,
                                   NodeRecord& scratch);
  Result<rope::Rope> text(const TreeReader& reader, const zorl_common::ContainerID& id,
                          bool cached);
  // Keeps the record and text of every node whose metadata map and text the engine's store
  // holds at hand, read in one pass (maps of other ids give records no walk asks for).
  void prefill(const TreeReader& reader);
  // A node a tree change created, moved or deleted, and where its first change since the last
  // reading found it: under node `was_under` (none: at the top level, deleted, or not yet made)
  // at about index `was_at` (later changes of its siblings may have moved it since).
  struct Moved {
    TreeID node;
    std::optional<TreeID> was_under;
    std::size_t was_at = 0;
  };
  // What the changes reported since the last call name: whether anything but text changed, and
  // which texts did. Drops the kept entries they name.
  struct Taken {
    bool structural = false;
    std::vector<zorl_common::ContainerID> texts;
    // Some changed text carried marks before, or its marks were never read.
    bool marked = false;
    // The nodes whose children the tree changes moved, and those whose records changed; `top`
    // when a change touched the top level. Other changed containers (neither texts nor node
    // records) set `other`.
    std::vector<TreeID> parents;
    std::vector<TreeID> records;
    bool top = false;
    bool other = false;
    // The comments' own containers changed (their root map, a thread's list of replies): they
    // hold no document structure, so only the comments are read again for them.
    bool threads = false;
    // The nodes the tree changes created, moved or deleted, each with where its first change
    // found it.
    std::vector<Moved> moved;
  };
  Taken take_changes();
  // Where the projection's lists of the root's children were last spliced: the children
  // `[first, past_was)` of the former root became `[first, past_now)`; those before stayed in
  // place, and those after moved by the difference.
  struct Splice {
    std::size_t first = 0;
    std::size_t past_was = 0;
    std::size_t past_now = 0;
  };
  // The document whole (`whole`) when it was read afresh, else with the last document patched
  // in place (`whole` none): the comments come with either. Bumps `generation_`.
  struct Reading {
    std::optional<document::Document> whole;
    comment::Comments comments;
  };
  Result<Reading> read_document(const TreeHandler& tree, const MapHandler& comments);
  // Puts the new characters of `texts` into the last document; false when one cannot be placed
  // (the last document is then partly patched and must be read again).
  bool patch(const TreeHandler& tree, const std::vector<zorl_common::ContainerID>& texts);
  // Reads again, into the last document, the root's children that `taken`'s structural changes
  // touched (those whose subtrees changed, and those the root's list of children gained where
  // it changed), keeping the rest and their runs' paths; false when they cannot be told apart
  // that way (the root's own record, a change neither of texts nor of nodes, a stretch of the
  // list too long to be worth it), and the last document must then be read whole. The last
  // document may be partly patched then.
  bool patch_tops(const TreeHandler& tree, TreeID root, const Taken& taken);
  // Brings the last document up to the changes `taken` names (texts patched, subtrees read
  // again); false when it must be read whole.
  bool patch_last(const TreeHandler& tree, const MapHandler& comments_map, TreeID root,
                  const Taken& taken);
  // One run's place in the last document.
  struct RunPlace {
    // Its path is `steps[first, first + count)` of `TextPaths`.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    // The run's id: a place kept for a run read again elsewhere (or gone) no longer leads to it.
    Ulid run;
  };
  // The reading of `read`, noting for every run read the child indexes from the root down to it.
  // A path's first step names the root's child it goes down by a slot rather than its index, so
  // that children read again before it move the paths in it without touching them.
  struct TextPaths {
    static constexpr std::uint32_t kGone = UINT32_MAX;
    // Per text container, its run's place.
    zorl_common::FxHashMap<TextKey, RunPlace> at;
    std::vector<std::uint32_t> steps;
    // Per slot, the index among the root's children of the child it names; `kGone` when none.
    std::vector<std::uint32_t> tops;
    // The child index slot `slot` names, or `kGone`.
    std::uint32_t top_of(std::uint32_t slot) const {
      return slot < tops.size() ? tops[slot] : kGone;
    }
    void clear() {
      at.clear();
      steps.clear();
      tops.clear();
    }
  };
  // A run read with a text container, and the index among the root's children of the child
  // it lies in.
  struct RunText {
    Ulid run;
    zorl_common::ContainerID id;
    std::uint32_t top = 0;
  };
  // Every run read with a text container, in reading order.
  using Runs = std::vector<RunText>;
  // With `copy`, a second copy of the result is put there as well.
  Result<node::Node> read_into(const TreeHandler& tree, TreeID node, Configuration& configuration,
                               std::size_t depth, bool cached, TextPaths* paths, Runs* runs,
                               std::optional<node::Node>* copy = nullptr);
  class Walk;
  friend class Walk;
  // `read_into` with the engine's state locked.
  Result<node::Node> walk(const TreeReader& reader, TreeID node, Configuration& configuration,
                          std::size_t depth, bool cached, TextPaths* paths, Runs* runs,
                          std::optional<node::Node>* copy);
  // `walk` of the whole tree below `root` (cached) with the root's children read in parts on
  // threads side by side; none when the tree is small, or anything keeps it from being read
  // this way (the reading in one go then reports what).
  std::optional<Result<node::Node>> walk_in_parts(const TreeReader& reader, TreeID root,
                                                  Configuration& configuration, std::size_t depth,
                                                  TextPaths* paths, Runs* runs,
                                                  std::optional<node::Node>* copy);
  // Adds the comment ranges of `runs` to `comments`.
  Result<void> cover(const std::shared_ptr<EngineDoc>& doc, const Runs& runs, bool cached,
                     comment::Comments& comments);
  // `cover` of `runs_` after a patched reading in which the texts `changed` changed, while
  // `covered_all_`: a run of a child of the root kept in place whose text did not change is
  // looked up only when its text carries marks.
  Result<void> cover_patched(const std::shared_ptr<EngineDoc>& doc,
                             const std::vector<zorl_common::ContainerID>& changed,
                             comment::Comments& comments);
  // The comment ranges of text `id`'s marks (kept with `cached`, else in `scratch`; a root
  // container's are never kept).
  Result<const std::vector<comment::CommentRange>*> ranges_of(
      const std::shared_ptr<EngineDoc>& doc, const zorl_common::ContainerID& id, bool cached,
      std::vector<comment::CommentRange>& scratch);
  // The comments of a document whose runs are `runs`: empty while `map` holds no record.
  // `changed`: the texts changed since the last call when none of them carried marks then;
  // the last cover is reused while they carry none now either. `patched`: the texts changed
  // when `runs` is `runs_` after a patched reading.
  Result<comment::Comments> comments(
      const TreeHandler& tree, const MapHandler& map, const Runs& runs, bool cached,
      const std::vector<zorl_common::ContainerID>* changed = nullptr,
      const std::vector<zorl_common::ContainerID>* patched = nullptr);

  std::weak_ptr<EngineDoc> doc_;
  std::shared_ptr<Changes> changes_;
  zorl_internal::utils::subscription::Subscription subscription_;
  ShardedMap<TreeID, NodeRecord> records_;
  // The nodes of the kept records by their ULIDs, so that `nodes_with` need not read every
  // record: made on its first call, then added to as records are read. An entry may name a node
  // whose record has gone or changed since; each is checked against `records_` when looked up.
  mutable std::optional<absl::flat_hash_map<Ulid, absl::InlinedVector<TreeID, 1>>> by_ulid_;
  // Adds `node`'s record to `by_ulid_`, when that is made.
  void index_record(TreeID node, const NodeRecord& record);
  ShardedMap<TextKey, rope::Rope> texts_;
  // The comment ranges each text's marks cover, dropped with its characters. Keyed as `texts_`
  // is: a cover looks up every run of the book after a change of structure.
  zorl_common::FxHashMap<TextKey, std::vector<comment::CommentRange>> ranges_;
  // The texts whose kept ranges are not empty: few, so that a cover after a patched reading
  // looks up only their runs among those it knows.
  zorl_common::FxHashSet<TextKey> marked_;
  // Every run of `runs_` had its ranges kept when the last cover was made, so that after a
  // patched reading only the runs read again and the texts changed can be unknown.
  bool covered_all_ = false;
  // The last `patch_tops` met a changed map that is no node of the tree: a comment's record.
  bool records_outside_tree_ = false;
  // The last document given, and where each of its runs' texts sits in it: a change of texts
  // alone is patched into it instead of reading the tree again. Its comments are left out:
  // each projection makes them afresh from the ones below.
  std::optional<document::Document> last_;
  std::optional<std::vector<Ulid>> text_change_;
  // The runs whose texts `patch` put in, in the order it put them, and their containers.
  std::vector<Ulid> patched_runs_;
  std::vector<TextKey> patched_texts_;
  // Counts the readings; the last document changed from the one of the reading before by
  // `patched_texts_` and, when set, `former_tops_`: for each of its root's children, the index
  // of the former child kept in its place, or `kReadAgain`.
  std::uint64_t generation_ = 0;
  std::optional<std::vector<std::uint32_t>> former_tops_;
  std::size_t former_count_ = 0;
  // With `former_tops_`: the stretch of children outside which every child stayed.
  Splice splice_;
  static constexpr std::uint32_t kReadAgain = TopChange::kReadAgain;
  TextPaths text_paths_;
  Runs runs_;
  // The tree node the last document was read from, and its children, one for each child of the
  // last document's root.
  std::optional<TreeID> last_root_;
  std::vector<TreeID> tops_;
  // Every readable comment record, before the unanchored ones are dropped: records change
  // only with structural changes, so a patched document reuses them.
  std::optional<absl::btree_map<Ulid, comment::Comment>> threads_;
  // Records handed over by `hold_threads`, for the next whole reading only.
  std::optional<absl::btree_map<Ulid, comment::Comment>> held_threads_;
  // The ranges the last full cover of the runs gave, before unanchored ones are dropped.
  std::optional<absl::btree_map<Ulid, std::vector<comment::CommentRange>>> covered_;
};

}  // namespace quenna::collaboration
