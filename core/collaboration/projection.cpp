#include "core/collaboration/projection.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/collaboration/comments.hpp"
#include "core/parallel.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::collaboration {

namespace {

using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;
using zorl_internal::delta::tree::TreeParentId;
using zorl_internal::handler::Handler;

// A tree whose root has this many children per part, or more, is read in parts side by side
// (the first reading of a book); a smaller one on the calling thread alone.
constexpr std::size_t kChildrenPerPart = 256;
// The same for the maps and texts read before it.
constexpr std::size_t kContainersPerPart = 1024;
// Parts for each thread at most: the threads take parts as they come free, so one that starts
// late or is held up leaves only a small part for the others to wait on.
constexpr std::size_t kPartsPerThread = 4;

// A section's level: 0 reads as 1, 7 to 255 as 6, anything else (or none) as 1.
HeadingLevel section_level(const std::optional<std::uint8_t>& level) {
  return HeadingLevel(level.value_or(1));
}

MarkerKind marker_kind(const NodeRecord& record) {
  switch (record.marker) {
    case NodeRecord::Marker::Para:
      return MarkerKind::para();
    case NodeRecord::Marker::Section:
      return MarkerKind::section(section_level(record.level()));
    case NodeRecord::Marker::Break:
      break;
  }
  return MarkerKind::line_break();
}

NodeRecord::Kind kind_named(std::string_view name) {
  if (name == "text") return NodeRecord::Kind::Text;
  if (name == "marker") return NodeRecord::Kind::Marker;
  if (name == "alt") return NodeRecord::Kind::Alt;
  return NodeRecord::Kind::Seq;
}

NodeRecord::Marker marker_named(std::string_view name) {
  if (name == "para") return NodeRecord::Marker::Para;
  if (name == "section") return NodeRecord::Marker::Section;
  return NodeRecord::Marker::Break;
}

// Fills `record` from one entry of its node's metadata map.
void note_entry(NodeRecord& record, std::string_view key, const ZorlValue& value) {
  if (key == "level") {
    const auto* level = value.get_if<std::int64_t>();
    record.has_level = level != nullptr && *level >= 0 && *level <= 255;
    if (record.has_level) record.level_value = static_cast<std::uint8_t>(*level);
    return;
  }
  if (key == "text") {
    const auto* id = value.get_if<ContainerID>();
    if (id != nullptr && id->container_type() == ContainerType::Text) record.set_text(*id);
    return;
  }
  const auto* text = value.get_if<zorl_common::ZorlStringValue>();
  if (text == nullptr) return;
  if (key == "ulid") {
    const auto ulid = Ulid::parse(text->as_str());
    record.has_ulid = ulid.has_value();
    if (ulid) record.ulid_value = *ulid;
  } else if (key == "kind") {
    record.kind = kind_named(text->as_str());
  } else if (key == "name") {
    record.set_names().name = text->get();
  } else if (key == "active") {
    record.set_names().active = text->get();
  } else if (key == "label") {
    record.set_names().label = text->get();
  } else if (key == "marker") {
    record.marker = marker_named(text->as_str());
  }
}

}  // namespace

void NodeRecord::set_text(const ContainerID& id) {
  if (const auto* normal = id.as_normal()) {
    has_text = true;
    text_peer = normal->peer;
    text_counter = normal->counter;
    if (names) names->root_text.reset();
    return;
  }
  has_text = false;
  set_names().root_text = id;
}

// What the change events reported since the projection last looked. Written by the engine's
// event delivery, read by the projection; both on the thread that edits, but guarded all the
// same since the engine may deliver on the thread that committed.
struct Projection::Changes {
  std::mutex mutex;  // guards the members below
  zorl_common::FxHashSet<ContainerID> containers;
  bool tree = false;
  // The nodes whose children the tree diffs changed; `top` when one was the top level.
  zorl_common::FxHashSet<TreeID> parents;
  bool top = false;
  // The nodes the tree diffs created, moved or deleted, each with where its first diff found it.
  zorl_common::FxHashMap<TreeID, Moved> moved;
};

namespace {

// Notes the parent `at` a tree diff names: a node, or the top level.
void note_parent(zorl_common::FxHashSet<TreeID>& parents, bool& top, const TreeParentId& at) {
  if (const TreeID* node = at.as_node()) {
    parents.insert(*node);
  } else if (at.is_root()) {
    top = true;
  }
}

}  // namespace

Projection::Projection(const std::shared_ptr<EngineDoc>& doc)
    : doc_(doc), changes_(std::make_shared<Changes>()) {
  std::weak_ptr<Changes> changes = changes_;
  subscription_ = doc->subscribe_root(
      std::make_shared<const std::function<void(const zorl_internal::event::DiffEvent&)>>(
          [changes](const zorl_internal::event::DiffEvent& event) {
            const auto held = changes.lock();
            if (!held) return;
            std::lock_guard<std::mutex> guard(held->mutex);
            for (const auto* diff : event.diffs) {
              if (const auto* tree = std::get_if<zorl_internal::event::TreeDiff>(&diff->diff.v)) {
                held->tree = true;
                for (const auto& item : tree->diff) {
                  Moved moved{item.target, std::nullopt, 0};
                  std::visit(
                      [&](const auto& action) {
                        if constexpr (requires { action.parent; }) {
                          note_parent(held->parents, held->top, action.parent);
                        }
                        if constexpr (requires { action.old_parent; }) {
                          note_parent(held->parents, held->top, action.old_parent);
                          if (const TreeID* was = action.old_parent.as_node()) {
                            moved.was_under = *was;
                            moved.was_at = action.old_index;
                          }
                        }
                      },
                      item.action.v);
                  // The first diff of a node tells where the last reading found it.
                  held->moved.try_emplace(item.target, moved);
                }
              }
              held->containers.insert(diff->id);
            }
          }));
}

Projection::Projection() : changes_(std::make_shared<Changes>()) {}

Projection::~Projection() = default;

void Projection::clear() {
  last_.reset();
  text_change_.reset();
  last_root_.reset();
  tops_.clear();
  text_paths_.clear();
  runs_.clear();
  threads_.reset();
  held_threads_.reset();
  covered_.reset();
  records_.clear();
  by_ulid_.reset();
  texts_.clear();
  ranges_.clear();
  marked_.clear();
  covered_all_ = false;
  std::lock_guard<std::mutex> guard(changes_->mutex);
  changes_->containers.clear();
  changes_->tree = false;
  changes_->parents.clear();
  changes_->top = false;
  changes_->moved.clear();
}

void Projection::hold_threads(absl::btree_map<Ulid, comment::Comment> threads) {
  held_threads_ = std::move(threads);
}

bool Projection::beyond_texts() const {
  std::lock_guard<std::mutex> guard(changes_->mutex);
  if (changes_->tree) return true;
  return std::any_of(
      changes_->containers.begin(), changes_->containers.end(),
      [](const ContainerID& id) { return id.container_type() != ContainerType::Text; });
}

Projection::Taken Projection::take_changes() {
  Taken taken;
  static const ContainerID comments_root = ContainerID::new_root("comments", ContainerType::Map);
  std::lock_guard<std::mutex> guard(changes_->mutex);
  for (const ContainerID& id : changes_->containers) {
    const auto* normal = id.as_normal();
    if (normal != nullptr && normal->container_type == ContainerType::Text) {
      texts_.erase(TextKey{normal->peer, normal->counter});
      const auto marks = ranges_.find(TextKey{normal->peer, normal->counter});
      if (marks == ranges_.end() || !marks->second.empty()) taken.marked = true;
      if (marks != ranges_.end()) ranges_.erase(marks);
      marked_.erase(TextKey{normal->peer, normal->counter});
      taken.texts.push_back(id);
      continue;
    }
    taken.structural = true;
    if (normal != nullptr && normal->container_type == ContainerType::Map) {
      records_.erase(TreeID{normal->peer, normal->counter});
      taken.records.push_back(TreeID{normal->peer, normal->counter});
    } else if (id.container_type() == ContainerType::List || id == comments_root) {
      // Lists are only ever a thread's replies; nodes keep none.
      taken.threads = true;
    } else if (id.container_type() != ContainerType::Tree) {
      taken.other = true;
    }
  }
  if (changes_->tree) taken.structural = true;
  taken.parents.assign(changes_->parents.begin(), changes_->parents.end());
  taken.top = changes_->top;
  taken.moved.reserve(changes_->moved.size());
  for (const auto& [node, moved] : changes_->moved) taken.moved.push_back(moved);
  changes_->containers.clear();
  changes_->tree = false;
  changes_->parents.clear();
  changes_->top = false;
  changes_->moved.clear();
  return taken;
}

Result<const NodeRecord*> Projection::record(const TreeReader& reader, TreeID node, bool cached,
                                             NodeRecord& scratch) {
  if (cached) {
    if (const NodeRecord* kept = records_.find(node)) return kept;
  }
  // Filled in place: a kept record is not copied again.
  NodeRecord& record = cached ? records_[node] : scratch;
  if (!cached) record = NodeRecord{};
  auto read = reader.meta(
      node, [&](std::string_view key, const ZorlValue& value) { note_entry(record, key, value); });
  if (!read) {
    if (cached) records_.erase(node);
    return std::unexpected(CollaborationError(std::move(read.error())));
  }
  if (cached) index_record(node, record);
  return &record;
}

void Projection::index_record(TreeID node, const NodeRecord& record) {
  if (!by_ulid_ || !record.has_ulid) return;
  auto& nodes = (*by_ulid_)[record.ulid_value];
  if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
}

void Projection::prefill(const TreeReader& reader) {
  // Only into empty tables: the index is made again when next asked for.
  by_ulid_.reset();
  const TreeReader::LoadedList list = reader.list_loaded();
  // Sized once: growing tables of a whole book moves every entry several times.
  records_.reserve(list.maps());
  texts_.reserve(list.texts());
  // Read into lists first, in parts side by side, and put into the tables after, asking a few
  // entries ahead for their place: a book's tables are larger than the processor's caches, and
  // an entry put in as it is read waits for its place in turn. Each part's lists are cut by
  // the shard their entries go to, and each thread then fills shards of its own.
  constexpr std::size_t kShards = decltype(records_)::kShards;
  struct Read {
    std::array<std::vector<std::pair<TreeID, NodeRecord>>, kShards> records;
    std::array<std::vector<std::pair<TextKey, rope::Rope>>, kShards> texts;
  };
  const std::size_t parts = std::clamp<std::size_t>(list.size() / kContainersPerPart, 1,
                                                    kPartsPerThread * parallel::parts());
  std::vector<Read> read(parts);
  // Each part reads a share of the maps and a share of the texts: a text costs several times
  // what a map does.
  parallel::run(parts, [&](std::size_t part) {
    const auto share = [&](std::size_t count) {
      return std::pair{count * part / parts, count * (part + 1) / parts};
    };
    const auto [maps_begin, maps_end] = share(list.maps());
    const auto [texts_begin, texts_end] = share(list.texts());
    Read& out = read[part];
    // Room for a fair share of each, and a little over.
    const auto room = [](std::size_t count) { return count / kShards + count / (4 * kShards); };
    for (auto& shard : out.records) shard.reserve(room(maps_end - maps_begin));
    for (auto& shard : out.texts) shard.reserve(room(texts_end - texts_begin));
    NodeRecord* current = nullptr;
    const auto node = [&](TreeID id) {
      current = &out.records[records_.shard_of(id)].emplace_back(id, NodeRecord{}).second;
    };
    const auto visit = [&](std::string_view key, const ZorlValue& value) {
      note_entry(*current, key, value);
    };
    const auto text = [&](const ContainerID& id, std::string content) {
      if (const auto key = TextKey::of(id)) {
        out.texts[texts_.shard_of(*key)].emplace_back(*key, rope::Rope::owning(std::move(content)));
      }
    };
    reader.read_loaded(list, maps_begin, maps_end, node, visit, text);
    reader.read_loaded(list, list.maps() + texts_begin, list.maps() + texts_end, node, visit, text);
  });
  const auto fill = [](auto& table, std::size_t shard, auto& from) {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (i + kAhead < from.size()) table.prefetch(from[i + kAhead].first);
      table.insert_into(shard, from[i].first, std::move(from[i].second));
    }
  };
  const std::size_t fillers = std::min(parts, kShards);
  parallel::run(fillers, [&](std::size_t task) {
    for (std::size_t shard = task; shard < kShards; shard += fillers) {
      for (Read& part : read) fill(records_, shard, part.records[shard]);
      for (Read& part : read) fill(texts_, shard, part.texts[shard]);
    }
  });
}

Result<rope::Rope> Projection::text(const TreeReader& reader, const ContainerID& id, bool cached) {
  const std::optional<TextKey> key = TextKey::of(id);
  if (!key) cached = false;
  if (cached) {
    if (const rope::Rope* kept = texts_.find(*key)) return *kept;
  }
  auto content = reader.text(id);
  if (!content) return std::unexpected(CollaborationError(std::move(content.error())));
  rope::Rope rope = rope::Rope::owning(std::move(*content));
  if (cached) texts_.insert_or_assign(*key, rope);
  return rope;
}

Result<Node> Projection::read(const TreeHandler& tree, TreeID root, Configuration& configuration,
                              comment::Comments* comments, std::size_t depth, bool cached) {
  Runs runs;
  auto node = read_into(tree, root, configuration, depth, cached, nullptr,
                        comments == nullptr ? nullptr : &runs);
  if (!node || comments == nullptr) return node;
  const auto* attached = tree.inner().attached();
  if (attached == nullptr) return std::unexpected(CollaborationError::NoDocument{});
  if (auto ok = cover(attached->doc, runs, cached, *comments); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return node;
}

Result<Node> Projection::read_into(const TreeHandler& tree, TreeID root,
                                   Configuration& configuration, std::size_t depth, bool cached,
                                   TextPaths* paths, Runs* runs, std::optional<Node>* copy) {
  if (tree.inner().attached() == nullptr) {
    return std::unexpected(CollaborationError::NoDocument{});
  }
  // The whole walk reads under one lock of the engine's state.
  std::optional<Result<Node>> out;
  auto locked = tree.read_locked([&](const TreeReader& reader) {
    // With nothing kept, every node is read: reading what the store holds in one pass spares
    // a lookup for each of them.
    if (cached && records_.empty() && texts_.empty()) {
      prefill(reader);
      // About one run for each text kept.
      if (paths != nullptr) paths->at.reserve(texts_.size());
      if (runs != nullptr) runs->reserve(texts_.size());
    }
    out = walk(reader, root, configuration, depth, cached, paths, runs, copy);
  });
  if (!locked) return std::unexpected(CollaborationError(std::move(locked.error())));
  return std::move(*out);
}

Result<const std::vector<comment::CommentRange>*> Projection::ranges_of(
    const std::shared_ptr<EngineDoc>& doc, const ContainerID& id, bool cached,
    std::vector<comment::CommentRange>& scratch) {
  const std::optional<TextKey> key = TextKey::of(id);
  if (!key) cached = false;
  if (cached) {
    if (const auto it = ranges_.find(*key); it != ranges_.end()) return &it->second;
  }
  std::vector<comment::CommentRange> read;
  const Handler handler = Handler::new_attached(id, doc);
  if (const auto* text = handler.get_if<TextHandler>()) {
    auto ranges = comments::ranges(*text);
    if (!ranges) return std::unexpected(std::move(ranges.error()));
    read = std::move(*ranges);
  }
  if (cached) {
    if (read.empty()) {
      marked_.erase(*key);
    } else {
      marked_.insert(*key);
    }
    return &ranges_.insert_or_assign(*key, std::move(read)).first->second;
  }
  scratch = std::move(read);
  return &scratch;
}

Result<void> Projection::cover(const std::shared_ptr<EngineDoc>& doc, const Runs& runs, bool cached,
                               comment::Comments& comments) {
  if (cached) covered_all_ = false;
  std::vector<comment::CommentRange> scratch;
  for (const RunText& text : runs) {
    auto found = ranges_of(doc, text.id, cached, scratch);
    if (!found) return std::unexpected(std::move(found.error()));
    for (const comment::CommentRange& range : **found) comments.cover(text.run, range);
  }
  if (cached) covered_all_ = &runs == &runs_;
  return {};
}

Result<void> Projection::cover_patched(const std::shared_ptr<EngineDoc>& doc,
                                       const std::vector<ContainerID>& changed,
                                       comment::Comments& comments) {
  zorl_common::FxHashSet<TextKey> unknown;
  for (const ContainerID& id : changed) {
    if (const auto key = TextKey::of(id)) unknown.insert(*key);
  }
  covered_all_ = false;
  std::vector<comment::CommentRange> scratch;
  for (const RunText& text : runs_) {
    // Runs in the same order as a whole cover, so that a run shown twice gets its ranges in the
    // same order.
    const std::optional<TextKey> key = TextKey::of(text.id);
    const bool kept = key && (!former_tops_ || (text.top < former_tops_->size() &&
                                                (*former_tops_)[text.top] != kReadAgain));
    if (kept && !marked_.contains(*key) && !unknown.contains(*key)) continue;
    auto found = ranges_of(doc, text.id, true, scratch);
    if (!found) return std::unexpected(std::move(found.error()));
    for (const comment::CommentRange& range : **found) comments.cover(text.run, range);
  }
  covered_all_ = true;
  return {};
}

Result<comment::Comments> Projection::comments(const TreeHandler& tree, const MapHandler& map,
                                               const Runs& runs, bool cached,
                                               const std::vector<ContainerID>* changed,
                                               const std::vector<ContainerID>* patched) {
  comment::Comments out;
  auto records = map.len();
  if (!records) return std::unexpected(CollaborationError(std::move(records.error())));
  // Marks are scanned only while some record exists: without one, none would show.
  if (*records == 0) {
    if (cached) {
      covered_.reset();
      covered_all_ = false;
    }
    return out;
  }
  const auto* attached = tree.inner().attached();
  if (attached == nullptr) return std::unexpected(CollaborationError::NoDocument{});
  // The last cover still holds when the changed texts carry no marks, as before.
  bool reuse = cached && changed != nullptr && covered_.has_value();
  std::vector<comment::CommentRange> scratch;
  for (std::size_t i = 0; reuse && i < changed->size(); ++i) {
    auto found = ranges_of(attached->doc, (*changed)[i], true, scratch);
    if (!found) return std::unexpected(std::move(found.error()));
    reuse = (*found)->empty();
  }
  if (reuse) {
    out.ranges = *covered_;
  } else {
    const bool known = cached && patched != nullptr && &runs == &runs_ && covered_all_;
    if (auto ok = known ? cover_patched(attached->doc, *patched, out)
                        : cover(attached->doc, runs, cached, out);
        !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (cached) covered_ = out.ranges;
  }
  if (cached && threads_) {
    out.threads = *threads_;
  } else {
    if (auto ok = comments::read_records(map, out); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (cached) threads_ = out.threads;
  }
  comments::keep_anchored(out);
  return out;
}

// One reading of the tree below a node in tree order: records, texts, and the nodes built from
// them. A walk of one part of the root's children may run beside the walks of the other parts
// (`shared`): it then only looks up what is kept and what the engine holds at hand, keeps what
// it read for the tables in lists of its own, and gives up where reading would change the
// engine's store or a table.
class Projection::Walk {
 public:
  Walk(Projection& owner, const TreeReader& reader, bool cached, bool shared,
       Configuration& configuration, std::vector<std::uint32_t>* steps, Runs* runs)
      : owner_(owner),
        reader_(reader),
        cached_(cached),
        shared_(shared),
        configuration_(configuration),
        steps_(steps),
        runs_(runs) {}

  // Reads the subtree of `root` (its own level `depth`).
  Result<Node> whole(TreeID root, std::size_t depth) {
    depth_ = depth;
    if (auto ok = visit(root, depth, nullptr); !ok) return failed(std::move(ok.error()));
    if (auto ok = loop(); !ok) return failed(std::move(ok.error()));
    if (auto ok = fill(); !ok) return std::unexpected(std::move(ok.error()));
    return std::move(*result_);
  }

  // Reads `children`, the root's children from `base` on (the root at level `depth`), into
  // `built()`.
  Result<void> part(std::span<const TreeID> children, std::uint32_t base, std::size_t depth) {
    depth_ = depth;
    base_ = base;
    part_ = true;
    Frame frame;
    frame.end = children.size();
    frame.built.reserve(children.size());
    pending_.assign(children.begin(), children.end());
    stack_.push_back(std::move(frame));
    if (auto ok = loop(); !ok) return ok;
    return fill();
  }

  // The nodes a `part` read.
  std::vector<Node>& built() { return stack_.front().built; }
  // Records and texts a shared walk read that the tables did not hold.
  std::deque<std::pair<TreeID, NodeRecord>>& read_records() { return read_records_; }
  std::vector<std::pair<TextKey, rope::Rope>>& read_texts() { return read_texts_; }
  // Each run's text and where its path starts and how long it is in the walk's steps.
  std::vector<std::pair<TextKey, RunPlace>>& placed() { return placed_; }

 private:
  // One frame per sequence or choice point being read; leaves are made on the spot. An explicit
  // stack: the tree comes from peers and may be nested arbitrarily deep.
  struct Frame {
    std::uint32_t index = 0;  // its place among its parent's children
    Ulid id;
    bool alt = false;
    std::optional<std::string> name;
    std::optional<std::string> active;
    // Its children are `pending_[begin, end)`; those from `next` on are still to read.
    std::size_t begin = 0;
    std::size_t next = 0;
    std::size_t end = 0;
    std::vector<Node> built;
    std::vector<std::optional<std::string>> labels;
    bool labelled = false;
  };
  // A run whose characters are still to read. Its node stays put: it sits in its parent's list
  // of children, sized for them all before the first is added, and a list keeps its storage
  // when it moves into its node.
  struct Unfilled {
    Node* run;
    ContainerID id;
  };

  Result<const NodeRecord*> record(TreeID node) {
    if (!shared_) return owner_.record(reader_, node, cached_, scratch_);
    if (const NodeRecord* kept = owner_.records_.find(node)) return kept;
    NodeRecord read;
    if (!reader_.meta_at_hand(node, [&](std::string_view key, const ZorlValue& value) {
          note_entry(read, key, value);
        })) {
      return give_up();
    }
    return &read_records_.emplace_back(node, std::move(read)).second;
  }

  Result<rope::Rope> text(const ContainerID& id) {
    if (!shared_) return owner_.text(reader_, id, cached_);
    const std::optional<TextKey> key = TextKey::of(id);
    if (!key) return give_up();
    if (const rope::Rope* kept = owner_.texts_.find(*key)) return *kept;
    std::optional<std::string> content = reader_.text_at_hand(id);
    if (!content) return give_up();
    rope::Rope rope = rope::Rope::owning(std::move(*content));
    read_texts_.emplace_back(*key, rope);
    return rope;
  }

  // What a shared walk meets that it may not read: the tree is then read in one go, which
  // reports whatever is wrong with it.
  std::unexpected<CollaborationError> give_up() {
    return std::unexpected(CollaborationError(CollaborationError::NoDocument{}));
  }

  // The place of a new child of the top frame among its parent's children.
  std::uint32_t next_index() const {
    const std::size_t local = stack_.back().built.size();
    return static_cast<std::uint32_t>(stack_.size() == 1 ? base_ + local : local);
  }
  // The place among the root's children of the child a new leaf lies in (0 for the root).
  std::uint32_t top_index() const {
    if (stack_.empty()) return 0;
    return stack_.size() == 1 ? next_index() : stack_[1].index;
  }

  // Reads the characters of `unfilled_` into their runs in order, asking a few runs ahead for
  // the kept text and then its top node, as the walk does for records.
  Result<void> fill() {
    constexpr std::size_t kFirst = 8;
    constexpr std::size_t kSecond = 4;
    std::vector<std::optional<TextKey>> keys;
    keys.reserve(unfilled_.size());
    for (const Unfilled& at : unfilled_) keys.push_back(TextKey::of(at.id));
    auto& texts = owner_.texts_;
    for (std::size_t i = 0; i < unfilled_.size(); ++i) {
      if (cached_ && i + kFirst < keys.size() && keys[i + kFirst]) {
        texts.prefetch(*keys[i + kFirst]);
      }
      if (cached_ && i + kSecond < keys.size() && keys[i + kSecond]) {
        if (const rope::Rope* kept = texts.find(*keys[i + kSecond])) kept->prefetch();
      }
      auto read = text(unfilled_[i].id);
      if (!read) return std::unexpected(std::move(read.error()));
      unfilled_[i].run->get_if<node::Text>()->content = std::move(*read);
    }
    return {};
  }

  // A failure of a whole walk: a text before it in tree order that fails to read fails first.
  Result<Node> failed(CollaborationError error) {
    if (auto ok = fill(); !ok) return std::unexpected(std::move(ok.error()));
    return std::unexpected(std::move(error));
  }

  // A book's records, texts and child lists lie scattered over memory, and reading them one
  // after the other waits for each in turn. Asking a few siblings ahead, in stages (each once
  // what it needs has arrived), overlaps the waits: the record and the place of the child list
  // first, then the text and the list, then the records of the children.
  void ask_ahead(const Frame& top) {
    constexpr std::size_t kFirst = 8;
    constexpr std::size_t kSecond = 4;
    constexpr std::size_t kThird = 2;
    auto& records = owner_.records_;
    if (top.next + kFirst < top.end) {
      const TreeID later = pending_[top.next + kFirst];
      records.prefetch(later);
      reader_.prefetch_children(TreeParentId::node(later), false);
    }
    if (top.next + kSecond < top.end) {
      const TreeID later = pending_[top.next + kSecond];
      const NodeRecord* found = records.find(later);
      if (found != nullptr && found->has_text) {
        owner_.texts_.prefetch(TextKey{found->text_peer, found->text_counter});
      }
      reader_.prefetch_children(TreeParentId::node(later), true);
    }
    if (top.next + kThird < top.end) {
      reader_.children(TreeParentId::node(pending_[top.next + kThird]), ahead_);
      for (const TreeID grandchild : ahead_) records.prefetch(grandchild);
    }
  }

  // Reads `node` at `level`: a leaf is handed to its parent frame (or becomes the result), a
  // sequence or choice point becomes a new frame.
  // `known`: the node's record when the caller has read it already.
  Result<void> visit(TreeID node, std::size_t level, const NodeRecord* known) {
    if (level > kMaxDepth) return std::unexpected(CollaborationError::TooDeep{});
    if (known == nullptr) {
      auto found = record(node);
      if (!found) return std::unexpected(std::move(found.error()));
      known = *found;
    }
    const NodeRecord& rec = *known;
    const std::optional<Ulid> ulid = rec.ulid();
    if (!ulid) return std::unexpected(CollaborationError::Malformed{"ulid"});
    if (rec.kind == NodeRecord::Kind::Missing) {
      return std::unexpected(CollaborationError::Malformed{"kind"});
    }
    std::optional<Node> leaf;
    if (rec.kind == NodeRecord::Kind::Text) {
      const std::optional<ContainerID> text_id = rec.text();
      rope::Rope content;
      // A run below the root gets its characters after the walk (see `fill`).
      if (text_id && stack_.empty()) {
        auto read = text(*text_id);
        if (!read) return std::unexpected(std::move(read.error()));
        content = std::move(*read);
      }
      leaf = Node::text(*ulid, std::move(content));
      if (runs_ != nullptr && text_id) runs_->push_back(RunText{*ulid, *text_id, top_index()});
      const std::optional<TextKey> key = text_id ? TextKey::of(*text_id) : std::nullopt;
      if (steps_ != nullptr && key) {
        const auto first = static_cast<std::uint32_t>(steps_->size());
        for (std::size_t i = 1; i < stack_.size(); ++i) steps_->push_back(stack_[i].index);
        if (!stack_.empty()) steps_->push_back(next_index());
        placed_.emplace_back(
            *key, RunPlace{first, static_cast<std::uint32_t>(steps_->size()) - first, *ulid});
      }
    } else if (rec.kind == NodeRecord::Kind::Marker) {
      leaf = Node::marker(*ulid, marker_kind(rec));
    }
    if (leaf) {
      if (stack_.empty()) {
        result_ = std::move(*leaf);
      } else {
        stack_.back().built.push_back(std::move(*leaf));
        if (rec.kind == NodeRecord::Kind::Text) {
          if (std::optional<ContainerID> text_id = rec.text()) {
            unfilled_.push_back({&stack_.back().built.back(), std::move(*text_id)});
          }
        }
      }
      return {};
    }
    Frame frame;
    frame.index = stack_.empty() ? 0 : next_index();
    frame.id = *ulid;
    frame.alt = rec.kind == NodeRecord::Kind::Alt;
    if (frame.alt) {
      frame.name = rec.name();
      frame.active = rec.active();
    }
    reader_.children(TreeParentId::node(node), listed_);
    // The first children's records are asked for together rather than one after the other.
    if (cached_) {
      for (std::size_t i = 0; i < listed_.size() && i < 8; ++i)
        owner_.records_.prefetch(listed_[i]);
    }
    frame.begin = pending_.size();
    frame.next = frame.begin;
    pending_.insert(pending_.end(), listed_.begin(), listed_.end());
    frame.end = pending_.size();
    frame.built.reserve(listed_.size());
    stack_.push_back(std::move(frame));
    return {};
  }

  // Reads the frames on the stack to the end (a part's own frame stays, with what it read).
  Result<void> loop() {
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next < top.end) {
        const TreeID child = pending_[top.next++];
        if (cached_) ask_ahead(top);
        const NodeRecord* known = nullptr;
        if (top.alt) {
          auto found = record(child);
          if (!found) return std::unexpected(std::move(found.error()));
          known = *found;
          top.labels.push_back(known->label());
          top.labelled = top.labelled || known->label().has_value();
        }
        if (auto ok = visit(child, depth_ + stack_.size(), known); !ok) return ok;
        continue;
      }
      if (part_ && stack_.size() == 1) return {};
      Node done;
      if (top.alt) {
        if (const auto active = top.active ? Ulid::parse(*top.active) : std::nullopt) {
          for (const Node& take : top.built) {
            if (take.id() == *active) {
              configuration_[top.id] = *active;
              break;
            }
          }
        }
        if (!top.labelled) top.labels.clear();
        done = Node::alt(top.id, std::move(top.built), std::move(top.labels), std::move(top.name));
      } else {
        done = Node::seq(top.id, std::move(top.built));
      }
      pending_.resize(top.begin);
      stack_.pop_back();
      if (stack_.empty()) {
        result_ = std::move(done);
      } else {
        stack_.back().built.push_back(std::move(done));
      }
    }
    return {};
  }

  Projection& owner_;
  const TreeReader& reader_;
  const bool cached_;
  const bool shared_;
  Configuration& configuration_;
  // Where the runs' paths go (none: not noted), and the runs.
  std::vector<std::uint32_t>* steps_;
  Runs* runs_;
  std::size_t depth_ = 0;
  // A part: the index of its first child among the root's, whose frame it reads into.
  bool part_ = false;
  std::uint32_t base_ = 0;

  std::vector<Frame> stack_;
  // The child lists of every open frame, back to back (each above its parent's).
  std::vector<TreeID> pending_;
  std::vector<TreeID> listed_;
  std::vector<TreeID> ahead_;
  std::vector<Unfilled> unfilled_;
  std::vector<std::pair<TextKey, RunPlace>> placed_;
  std::optional<Node> result_;
  NodeRecord scratch_;
  std::deque<std::pair<TreeID, NodeRecord>> read_records_;
  std::vector<std::pair<TextKey, rope::Rope>> read_texts_;
};

namespace {

// Puts the runs' paths a walk noted into `at`, asking a few entries ahead for their place.
template <class Place>
void place_paths(const std::vector<std::pair<TextKey, Place>>& placed, std::uint32_t offset,
                 zorl_common::FxHashMap<TextKey, Place>& at) {
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (i + kAhead < placed.size()) at.prefetch(placed[i + kAhead].first);
    Place place = placed[i].second;
    place.first += offset;
    at.insert_or_assign(placed[i].first, place);
  }
}

}  // namespace

Result<Node> Projection::walk(const TreeReader& reader, TreeID root, Configuration& configuration,
                              std::size_t depth, bool cached, TextPaths* paths, Runs* runs,
                              std::optional<Node>* copy) {
  if (cached) {
    if (auto done = walk_in_parts(reader, root, configuration, depth, paths, runs, copy)) {
      return std::move(*done);
    }
  }
  Walk walk(*this, reader, cached, false, configuration, paths == nullptr ? nullptr : &paths->steps,
            runs);
  auto node = walk.whole(root, depth);
  if (node && paths != nullptr) place_paths(walk.placed(), 0, paths->at);
  if (node && copy != nullptr) *copy = node->clone();
  return node;
}

std::optional<Result<Node>> Projection::walk_in_parts(const TreeReader& reader, TreeID root,
                                                      Configuration& configuration,
                                                      std::size_t depth, TextPaths* paths,
                                                      Runs* runs, std::optional<Node>* copy) {
  // Only a sequence at the root whose record reads is read in parts; anything else (and any
  // failure) is left to the reading of the whole tree, which reports it.
  if (depth > kMaxDepth) return std::nullopt;
  NodeRecord scratch;
  auto found = record(reader, root, true, scratch);
  if (!found || (*found)->kind != NodeRecord::Kind::Seq || !(*found)->ulid()) return std::nullopt;
  const Ulid id = *(*found)->ulid();
  std::vector<TreeID> children;
  reader.children(TreeParentId::node(root), children);
  const std::size_t parts =
      std::min(children.size() / kChildrenPerPart, kPartsPerThread * parallel::parts());
  if (parts < 2) return std::nullopt;

  struct Part {
    Configuration configuration;
    std::vector<std::uint32_t> steps;
    Runs runs;
    std::optional<Walk> walk;
    bool done = false;
    std::vector<Node> copies;
  };
  std::vector<Part> read(parts);
  for (Part& part : read) {
    part.walk.emplace(*this, reader, true, true, part.configuration,
                      paths == nullptr ? nullptr : &part.steps,
                      runs == nullptr ? nullptr : &part.runs);
  }
  parallel::run(parts, [&](std::size_t i) {
    const std::size_t begin = children.size() * i / parts;
    const std::size_t end = children.size() * (i + 1) / parts;
    Part& part = read[i];
    part.done = part.walk
                    ->part(std::span<const TreeID>(children).subspan(begin, end - begin),
                           static_cast<std::uint32_t>(begin), depth)
                    .has_value();
    // The copy is made in parts too, while what it copies is still in this processor's cache.
    if (part.done && copy != nullptr) part.copies = part.walk->built();
  });
  for (const Part& part : read) {
    if (!part.done) return std::nullopt;
  }

  std::vector<Node> nodes;
  nodes.reserve(children.size());
  // The runs' paths go into their table beside the rest of the merge.
  parallel::run(paths != nullptr ? 2 : 1, [&](std::size_t task) {
    if (task == 1) {
      for (Part& part : read) {
        place_paths(part.walk->placed(), static_cast<std::uint32_t>(paths->steps.size()),
                    paths->at);
        paths->steps.insert(paths->steps.end(), part.steps.begin(), part.steps.end());
      }
      return;
    }
    for (Part& part : read) {
      Walk& walk = *part.walk;
      for (auto& [node, record] : walk.read_records()) {
        index_record(node, record);
        records_.insert_or_assign(node, std::move(record));
      }
      for (auto& [key, text] : walk.read_texts()) texts_.insert_or_assign(key, std::move(text));
      // Later parts come later in tree order: their choices win, as they would read in one go.
      for (const auto& [alt, take] : part.configuration) configuration[alt] = take;
      if (runs != nullptr) runs->insert(runs->end(), part.runs.begin(), part.runs.end());
      for (Node& node : walk.built()) nodes.push_back(std::move(node));
    }
    if (copy != nullptr) {
      std::vector<Node> copies;
      copies.reserve(children.size());
      for (Part& part : read) {
        for (Node& node : part.copies) copies.push_back(std::move(node));
      }
      *copy = Node::seq(id, std::move(copies));
    }
  });
  return Result<Node>(Node::seq(id, std::move(nodes)));
}

bool Projection::patch(const TreeHandler& tree, const std::vector<ContainerID>& texts) {
  patched_runs_.clear();
  patched_texts_.clear();
  if (tree.inner().attached() == nullptr) return false;
  bool placed = true;
  auto locked = tree.read_locked([&](const TreeReader& reader) {
    for (const ContainerID& id : texts) {
      const std::optional<TextKey> key = TextKey::of(id);
      const auto path = key ? text_paths_.at.find(*key) : text_paths_.at.end();
      if (path == text_paths_.at.end()) {
        placed = false;
        return;
      }
      auto content = text(reader, id, true);
      if (!content) {
        placed = false;
        return;
      }
      Node* at = &last_->root;
      const auto& [first, count, expected] = path->second;
      for (std::uint32_t step = first; step < first + count; ++step) {
        std::uint32_t index = text_paths_.steps[step];
        if (step == first) index = text_paths_.top_of(index);
        std::vector<Node>* children = at->mutable_children();
        if (children == nullptr || index >= children->size()) {
          placed = false;
          return;
        }
        at = &(*children)[index];
      }
      auto* run = at->get_if<node::Text>();
      if (run == nullptr || run->id != expected) {
        placed = false;
        return;
      }
      run->content = std::move(*content);
      patched_runs_.push_back(expected);
      patched_texts_.push_back(*key);
    }
  });
  return locked && placed;
}

namespace {

// Puts `with` in place of the entries `[first, past)` of `list`: what lies after them moves
// only when the counts differ. `with` is left moved from.
template <class T>
void splice_into(std::vector<T>& list, std::size_t first, std::size_t past, std::vector<T>& with) {
  const std::size_t common = std::min(past - first, with.size());
  const auto at = [&](std::size_t i) { return list.begin() + static_cast<std::ptrdiff_t>(i); };
  std::move(with.begin(), with.begin() + static_cast<std::ptrdiff_t>(common), at(first));
  if (with.size() > common) {
    list.insert(at(past),
                std::make_move_iterator(with.begin() + static_cast<std::ptrdiff_t>(common)),
                std::make_move_iterator(with.end()));
  } else {
    list.erase(at(first + common), at(past));
  }
}

// The ids of the choice points in `root`, its own included.
void alts_in(const Node& root, std::vector<Ulid>& out) {
  std::vector<const Node*> pending{&root};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (node->is<node::Alt>()) out.push_back(node->id());
    for (const Node& child : node->children()) pending.push_back(&child);
  }
}

}  // namespace

std::optional<TopChange> Projection::top_change() const {
  if (!former_tops_) return std::nullopt;
  return TopChange{*former_tops_, former_count_, patched_runs_};
}

std::vector<TreeID> Projection::nodes_with(const Ulid& id) const {
  if (!by_ulid_) {
    by_ulid_.emplace();
    by_ulid_->reserve(records_.size());
    records_.for_each([&](const TreeID& node, const NodeRecord& record) {
      if (record.has_ulid) (*by_ulid_)[record.ulid_value].push_back(node);
    });
  }
  std::vector<TreeID> out;
  const auto entry = by_ulid_->find(id);
  if (entry == by_ulid_->end()) return out;
  // Entries whose records have gone or carry another id since are dropped on the way.
  auto& nodes = entry->second;
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [&](const TreeID& node) {
                               const NodeRecord* record = records_.find(node);
                               return record == nullptr || !record->has_ulid ||
                                      record->ulid_value != id;
                             }),
              nodes.end());
  out.assign(nodes.begin(), nodes.end());
  if (nodes.empty()) by_ulid_->erase(entry);
  return out;
}

void Projection::index_nodes(absl::flat_hash_map<Ulid, TreeID>& index) const {
  index.clear();
  index.reserve(records_.size());
  std::vector<Ulid> shared;
  records_.for_each([&](const TreeID& node, const NodeRecord& record) {
    if (record.has_ulid && !index.try_emplace(record.ulid_value, node).second) {
      shared.push_back(record.ulid_value);
    }
  });
  for (const Ulid& id : shared) index.erase(id);
}

bool Projection::patch_tops(const TreeHandler& tree, TreeID root, const Taken& taken) {
  records_outside_tree_ = false;
  // A change at the level above the root may have put another document there.
  if (taken.top || taken.other || !last_ || !last_root_ || *last_root_ != root) return false;
  std::vector<Node>* kept = last_->root.mutable_children();
  if (kept == nullptr || kept->size() != tops_.size()) return false;
  // A node whose children changed is read again, and so are a node whose record changed and
  // its parent: the node is rebuilt from its record, and a take's label is read with its
  // choice point.
  zorl_common::FxHashSet<TreeID> dirty(taken.parents.begin(), taken.parents.end());
  for (const TreeID node : taken.records) {
    auto parent = tree.get_node_parent(node);
    if (!parent) return false;
    // A map that is no node of the tree: a comment's, left to the comments' reading.
    if (!*parent) {
      records_outside_tree_ = true;
      continue;
    }
    if (const TreeID* above = (*parent)->as_node()) {
      dirty.insert(node);
      dirty.insert(*above);
    } else if ((*parent)->is_root()) {
      return false;
    }
  }
  // The root's children under which something changed. A changed node not under the root
  // (deleted, or under another document's root) shows nowhere, and its removal shows where it
  // was, which is changed too.
  zorl_common::FxHashSet<TreeID> changed;
  for (const TreeID node : dirty) {
    if (node == root) continue;
    TreeID at = node;
    bool shown = false;
    for (std::size_t depth = 0; depth <= kMaxDepth; ++depth) {
      auto parent = tree.get_node_parent(at);
      if (!parent) return false;
      const TreeID* above = *parent ? (*parent)->as_node() : nullptr;
      if (above == nullptr) break;
      if (*above == root) {
        shown = true;
        break;
      }
      at = *above;
    }
    if (shown) changed.insert(at);
  }

  // The root's list of children now, told by the tree's changes rather than read whole: a
  // book's root has hundreds of thousands of children. The nodes the changes moved out of the
  // list, into it or within it bound the stretch that differs; every other child keeps its
  // order, so the children before and after the stretch are the former ones.
  const std::size_t was = tops_.size();
  const TreeParentId under_root = TreeParentId::node(root);
  std::size_t count = was;
  std::size_t head = was;  // children [0, head) and the last `tail` are the former ones
  std::size_t tail = 0;
  std::vector<TreeID> middle;  // children [head, count - tail)
  const bool listed =
      std::find(taken.parents.begin(), taken.parents.end(), root) != taken.parents.end();
  if (listed) {
    auto number = tree.children_num(under_root);
    if (!number || !*number) return false;
    count = **number;
    // Where a former child stood: near the index its first change gave, unless its siblings'
    // changes moved it far. Past the first such miss every former child is indexed once: a
    // change that empties a book deletes its children front to back, each found at the same
    // small index, and a search of the whole list for each would be quadratic.
    std::optional<zorl_common::FxHashMap<TreeID, std::size_t>> everywhere;
    const auto former_index = [&](TreeID node, std::size_t near) -> std::optional<std::size_t> {
      constexpr std::size_t kNear = 64;
      for (std::size_t i = near > kNear ? near - kNear : 0; i < was && i <= near + kNear; ++i) {
        if (tops_[i] == node) return i;
      }
      if (!everywhere) {
        everywhere.emplace();
        everywhere->reserve(was);
        for (std::size_t i = 0; i < was; ++i) everywhere->emplace(tops_[i], i);
      }
      const auto it = everywhere->find(node);
      if (it == everywhere->end()) return std::nullopt;
      return it->second;
    };
    std::vector<std::size_t> left;                     // former indexes of moved children
    std::vector<std::pair<std::size_t, TreeID>> came;  // indexes now of moved children
    for (const Moved& moved : taken.moved) {
      if (moved.was_under == root) {
        if (const auto at = former_index(moved.node, moved.was_at)) left.push_back(*at);
      }
      auto parent = tree.get_node_parent(moved.node);
      if (!parent) return false;
      const TreeID* above = *parent ? (*parent)->as_node() : nullptr;
      if (above == nullptr || *above != root) continue;
      auto index = tree.get_index_by_tree_id(moved.node);
      if (!index || !*index) return false;
      came.emplace_back(**index, moved.node);
    }
    std::sort(left.begin(), left.end());
    std::sort(came.begin(), came.end());
    head = std::min(was, count);
    if (!left.empty()) head = std::min(head, left.front());
    if (!came.empty()) head = std::min(head, came.front().first);
    tail = std::min(left.empty() ? was - head : was - 1 - left.back(),
                    came.empty() ? count - head : count - 1 - came.back().first);
    middle.assign(tops_.begin() + static_cast<std::ptrdiff_t>(head),
                  tops_.begin() + static_cast<std::ptrdiff_t>(was - tail));
    for (auto at = left.rbegin(); at != left.rend(); ++at) {
      middle.erase(middle.begin() + static_cast<std::ptrdiff_t>(*at - head));
    }
    // In the order of their places now, so that each goes in among those before it.
    for (const auto& [index, node] : came) {
      if (index - head > middle.size()) return false;
      middle.insert(middle.begin() + static_cast<std::ptrdiff_t>(index - head), node);
    }
    if (middle.size() != count - head - tail) return false;
  }
  // The children kept in place whose subtrees changed, by their indexes now.
  std::vector<std::size_t> redo;
  redo.reserve(changed.size());
  for (const TreeID node : changed) {
    auto index = tree.get_index_by_tree_id(node);
    if (!index || !*index || **index >= count) return false;
    redo.push_back(**index);
  }
  constexpr std::size_t kMostReadAgain = 512;
  if (middle.size() + redo.size() > kMostReadAgain) return false;
  // The stretch of children spliced: the rest stay as they are, those after it moved along.
  // Without a change of the list, only the children read again bound it.
  std::size_t first = listed ? head : count;
  std::size_t past_now = listed ? count - tail : 0;
  for (const std::size_t j : redo) {
    first = std::min(first, j);
    past_now = std::max(past_now, j + 1);
  }
  if (first > past_now) first = past_now = 0;
  const std::size_t past_was = was - (count - past_now);
  const auto delta = static_cast<std::ptrdiff_t>(count) - static_cast<std::ptrdiff_t>(was);
  constexpr std::uint32_t kGone = UINT32_MAX;
  // Per child of the stretch now, the former child kept in its place, or none; and per former
  // child of the stretch, where it went.
  std::vector<std::uint32_t> former_of(past_now - first, kGone);
  std::vector<std::uint32_t> moved_to(past_was - first, kGone);
  std::vector<TreeID> now(past_now - first);
  for (std::size_t j = first; j < past_now; ++j) {
    if (j < head) {
      former_of[j - first] = static_cast<std::uint32_t>(j);
      now[j - first] = tops_[j];
    } else if (j >= count - tail) {
      former_of[j - first] = static_cast<std::uint32_t>(j + was - count);
      now[j - first] = tops_[j + was - count];
    } else {
      now[j - first] = middle[j - head];
    }
  }
  for (const std::size_t j : redo) former_of[j - first] = kGone;
  for (std::size_t j = first; j < past_now; ++j) {
    if (former_of[j - first] != kGone) {
      moved_to[former_of[j - first] - first] = static_cast<std::uint32_t>(j);
    }
  }

  // The runs of the former children of the stretch, by child: `runs_` lists them in order.
  const auto runs_at = [&](std::size_t i) {
    return static_cast<std::size_t>(
        std::lower_bound(runs_.begin(), runs_.end(), i,
                         [](const RunText& text, std::size_t at) { return text.top < at; }) -
        runs_.begin());
  };
  std::vector<std::size_t> runs_from(past_was - first + 1);
  runs_from[0] = runs_at(first);
  for (std::size_t i = first, r = runs_from[0]; i < past_was; ++i) {
    while (r < runs_.size() && runs_[r].top == i) ++r;
    runs_from[i + 1 - first] = r;
  }

  // The former children leaving take their choices with them, and the paths of their runs go
  // (read before the kept runs move).
  std::vector<Ulid> gone;
  std::vector<TextKey> dropped;
  for (std::size_t i = first; i < past_was; ++i) {
    if (moved_to[i - first] != kGone) continue;
    alts_in((*kept)[i], gone);
    for (std::size_t r = runs_from[i - first]; r < runs_from[i + 1 - first]; ++r) {
      if (const auto key = TextKey::of(runs_[r].id)) dropped.push_back(*key);
    }
  }

  bool placed = true;
  auto locked = tree.read_locked([&](const TreeReader& reader) {
    std::vector<Node> children;
    children.reserve(past_now - first);
    Runs runs;
    std::vector<std::pair<TextKey, RunPlace>> fresh;
    std::vector<std::uint32_t> fresh_steps;
    std::vector<std::uint32_t> fresh_slots;
    Configuration configuration;
    for (std::size_t j = first; j < past_now; ++j) {
      const auto top = static_cast<std::uint32_t>(j);
      if (const std::uint32_t i = former_of[j - first]; i != kGone) {
        children.push_back(std::move((*kept)[i]));
        for (std::size_t r = runs_from[i - first]; r < runs_from[i + 1 - first]; ++r) {
          // Moved, as the children are: a reading that fails on the way is made whole again.
          runs.push_back(RunText{runs_[r].run, std::move(runs_[r].id), top});
        }
        continue;
      }
      TextPaths paths;
      Runs read_runs;
      auto read = walk(reader, now[j - first], configuration, 2, true, &paths, &read_runs, nullptr);
      if (!read) {
        placed = false;
        return;
      }
      children.push_back(std::move(*read));
      for (RunText& text : read_runs) {
        text.top = top;
        runs.push_back(std::move(text));
      }
      const auto slot = static_cast<std::uint32_t>(text_paths_.tops.size() + fresh_slots.size());
      fresh_slots.push_back(top);
      for (const auto& [key, place] : paths.at) {
        const auto at = static_cast<std::uint32_t>(fresh_steps.size());
        fresh_steps.push_back(slot);
        fresh_steps.insert(fresh_steps.end(), paths.steps.begin() + place.first,
                           paths.steps.begin() + place.first + place.count);
        fresh.emplace_back(key, RunPlace{at, place.count + 1, place.run});
      }
    }

    for (const Ulid& alt : gone) last_->configuration.erase(alt);
    // The kept children's slots name their new indexes; the paths of runs no longer kept go
    // (unless their text is shown by a kept run as well, whose path it then is), and those read
    // again come in with slots of their own.
    for (std::uint32_t& top : text_paths_.tops) {
      if (top == kGone || top < first) continue;
      if (top < past_was) {
        top = moved_to[top - first];
      } else {
        top = top < was ? static_cast<std::uint32_t>(top + delta) : kGone;
      }
    }
    for (const TextKey& key : dropped) {
      const auto it = text_paths_.at.find(key);
      if (it == text_paths_.at.end()) continue;
      const RunPlace& place = it->second;
      if (place.count == 0 || text_paths_.top_of(text_paths_.steps[place.first]) == kGone) {
        text_paths_.at.erase(it);
      }
    }
    text_paths_.tops.insert(text_paths_.tops.end(), fresh_slots.begin(), fresh_slots.end());
    const auto offset = static_cast<std::uint32_t>(text_paths_.steps.size());
    text_paths_.steps.insert(text_paths_.steps.end(), fresh_steps.begin(), fresh_steps.end());
    for (auto& [key, place] : fresh) {
      place.first += offset;
      text_paths_.at.insert_or_assign(key, place);
    }
    for (const auto& [alt, take] : configuration) last_->configuration[alt] = take;

    const std::size_t runs_first = runs_from.front();
    const std::size_t runs_past = runs_from.back();
    const std::size_t runs_count = runs.size();
    splice_into(*kept, first, past_was, children);
    splice_into(runs_, runs_first, runs_past, runs);
    if (delta != 0) {
      for (std::size_t r = runs_first + runs_count; r < runs_.size(); ++r) {
        runs_[r].top = static_cast<std::uint32_t>(runs_[r].top + delta);
      }
    }
    splice_into(tops_, first, past_was, now);
    std::vector<std::uint32_t> former(count);
    for (std::size_t j = 0; j < count; ++j) {
      if (j < first) {
        former[j] = static_cast<std::uint32_t>(j);
      } else if (j < past_now) {
        former[j] = former_of[j - first];
      } else {
        former[j] = static_cast<std::uint32_t>(j + was - count);
      }
    }
    former_tops_ = std::move(former);
    former_count_ = was;
    splice_ = Splice{first, past_was, past_now};
  });
  return locked && placed;
}

bool Projection::patch_last(const TreeHandler& tree, const MapHandler& comments_map, TreeID root,
                            const Taken& taken) {
  (void)comments_map;
  if (taken.structural && !patch_tops(tree, root, taken)) return false;
  return patch(tree, taken.texts);
}

Result<Projection::Reading> Projection::read_document(const TreeHandler& tree,
                                                      const MapHandler& comments_map) {
  // Drawn from one count for every projection, so that a number handed out by one is never
  // taken for a reading of another (a peer replaces its projection on some imports).
  static std::atomic<std::uint64_t> readings{0};
  generation_ = ++readings;
  former_tops_.reset();
  patched_texts_.clear();
  auto top = tree.children(TreeParentId::root());
  if (!top) return std::unexpected(CollaborationError(std::move(top.error())));
  if (!*top || (*top)->empty()) return std::unexpected(CollaborationError::NoDocument{});
  const TreeID root = (**top)[0];
  text_change_.reset();
  // Good for this reading only, and only with nothing changed since they were handed over.
  std::optional<absl::btree_map<Ulid, comment::Comment>> held = std::exchange(held_threads_, {});

  // Writes of a failed operation wait in the open transaction and have sent no event yet.
  bool pending = false;
  if (const auto doc = doc_.lock()) {
    auto slot = doc->txn().lock();
    pending = slot->has_value() && !(*slot)->local_ops().empty();
  }
  if (pending) {
    last_.reset();
    document::Document out;
    Runs runs;
    auto read_root = read_into(tree, root, out.configuration, 1, false, nullptr, &runs);
    if (!read_root) return std::unexpected(std::move(read_root.error()));
    out.root = std::move(*read_root);
    auto found = comments(tree, comments_map, runs, false);
    if (!found) return std::unexpected(std::move(found.error()));
    out.comments = std::move(*found);
    return Reading{std::move(out), {}};
  }
  const Taken taken = take_changes();
  if (last_ && patch_last(tree, comments_map, root, taken)) {
    // Marks change only with the texts that carry them; records only with structural changes,
    // which may also take runs away or bring them back, and their marks with them.
    if (taken.structural && (taken.other || taken.threads || records_outside_tree_)) {
      threads_.reset();
    }
    auto found = comments(tree, comments_map, runs_, true,
                          taken.marked || taken.structural ? nullptr : &taken.texts, &taken.texts);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!taken.structural) text_change_ = patched_runs_;
    return Reading{std::nullopt, std::move(*found)};
  }

  last_.reset();
  last_root_.reset();
  tops_.clear();
  text_paths_.clear();
  runs_.clear();
  threads_.reset();
  if (held && !taken.structural && taken.texts.empty()) threads_ = std::move(held);
  covered_.reset();
  former_tops_.reset();
  patched_texts_.clear();
  document::Document out;
  std::optional<Node> copy;
  auto read_root = read_into(tree, root, out.configuration, 1, true, &text_paths_, &runs_, &copy);
  if (!read_root) return std::unexpected(std::move(read_root.error()));
  out.root = std::move(*read_root);
  // A whole reading's paths start at the children's own indexes: each its own slot.
  text_paths_.tops.resize(out.root.children().size());
  for (std::size_t i = 0; i < text_paths_.tops.size(); ++i) {
    text_paths_.tops[i] = static_cast<std::uint32_t>(i);
  }
  auto found = comments(tree, comments_map, runs_, true);
  if (!found) return std::unexpected(std::move(found.error()));
  out.comments = std::move(*found);
  auto tops = tree.children(TreeParentId::node(root));
  if (tops && *tops && (*tops)->size() == out.root.children().size()) {
    tops_ = **tops;
    last_ = document::Document{std::move(*copy), out.configuration, {}};
    last_root_ = root;
  }
  return Reading{std::move(out), {}};
}

Result<document::Document> Projection::document(const TreeHandler& tree,
                                                const MapHandler& comments_map) {
  auto reading = read_document(tree, comments_map);
  if (!reading) return std::unexpected(std::move(reading.error()));
  if (reading->whole) return std::move(*reading->whole);
  return document::Document{last_->root.clone(), last_->configuration,
                            std::move(reading->comments)};
}

namespace {

// The node `steps` lead to from `root`, or null where the steps leave the tree.
Node* follow(Node& root, std::span<const std::uint32_t> steps) {
  Node* at = &root;
  for (const std::uint32_t index : steps) {
    std::vector<Node>* children = at->mutable_children();
    if (children == nullptr || index >= children->size()) return nullptr;
    at = &(*children)[index];
  }
  return at;
}

}  // namespace

Result<void> Projection::document_into(const TreeHandler& tree, const MapHandler& comments_map,
                                       document::Document& held, std::uint64_t& handed) {
  const bool in_step = handed != 0 && handed == generation_ && last_.has_value();
  auto reading = read_document(tree, comments_map);
  if (!reading) {
    handed = 0;
    return std::unexpected(std::move(reading.error()));
  }
  handed = last_ ? generation_ : 0;
  if (reading->whole) {
    held = std::move(*reading->whole);
    return {};
  }
  std::vector<Node>* children = held.root.mutable_children();
  const bool same_root = in_step && children != nullptr && held.root.id() == last_->root.id() &&
                         children->size() == (former_tops_ ? former_count_ : tops_.size());
  if (!same_root) {
    held =
        document::Document{last_->root.clone(), last_->configuration, std::move(reading->comments)};
    return {};
  }
  // The root's children kept in place are moved over, and only those read again copied: a
  // structural edit copies (and frees) what it touched, not the book.
  const std::span<const Node> now = last_->root.children();
  if (former_tops_) {
    // Only the spliced stretch changes; the children after it move along.
    std::vector<Node> placed;
    placed.reserve(splice_.past_now - splice_.first);
    for (std::size_t j = splice_.first; j < splice_.past_now; ++j) {
      const std::uint32_t former = (*former_tops_)[j];
      placed.push_back(former == kReadAgain ? now[j].clone() : std::move((*children)[former]));
    }
    splice_into(*children, splice_.first, splice_.past_was, placed);
  }
  for (const TextKey& key : patched_texts_) {
    const auto place = text_paths_.at.find(key);
    if (place == text_paths_.at.end()) continue;
    const std::span<const std::uint32_t> kept(text_paths_.steps.data() + place->second.first,
                                              place->second.count);
    std::vector<std::uint32_t> steps(kept.begin(), kept.end());
    if (!steps.empty()) steps.front() = text_paths_.top_of(steps.front());
    Node* from = follow(last_->root, steps);
    Node* to = follow(held.root, steps);
    auto* source = from != nullptr ? from->get_if<node::Text>() : nullptr;
    auto* target = to != nullptr ? to->get_if<node::Text>() : nullptr;
    if (source == nullptr || target == nullptr || source->id != target->id) {
      // Not where the last document has it: `held` was not what it claimed; copied whole.
      held = document::Document{last_->root.clone(), last_->configuration,
                                std::move(reading->comments)};
      return {};
    }
    target->content = source->content;
  }
  held.configuration = last_->configuration;
  held.comments = std::move(reading->comments);
  return {};
}

}  // namespace quenna::collaboration
