#include "core/collaboration/projection.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "core/collaboration/comments.hpp"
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
};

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
              if (diff->diff.kind() == zorl_internal::event::Diff::Kind::Tree) held->tree = true;
              held->containers.insert(diff->id);
            }
          }));
}

Projection::Projection() : changes_(std::make_shared<Changes>()) {}

Projection::~Projection() = default;

void Projection::clear() {
  last_.reset();
  text_paths_.clear();
  runs_.clear();
  threads_.reset();
  covered_.reset();
  records_.clear();
  texts_.clear();
  ranges_.clear();
  std::lock_guard<std::mutex> guard(changes_->mutex);
  changes_->containers.clear();
  changes_->tree = false;
}

Projection::Taken Projection::take_changes() {
  Taken taken;
  std::lock_guard<std::mutex> guard(changes_->mutex);
  for (const ContainerID& id : changes_->containers) {
    const auto* normal = id.as_normal();
    if (normal != nullptr && normal->container_type == ContainerType::Text) {
      texts_.erase(TextKey{normal->peer, normal->counter});
      const auto marks = ranges_.find(id);
      if (marks == ranges_.end() || !marks->second.empty()) taken.marked = true;
      if (marks != ranges_.end()) ranges_.erase(marks);
      taken.texts.push_back(id);
      continue;
    }
    taken.structural = true;
    if (normal != nullptr && normal->container_type == ContainerType::Map) {
      records_.erase(TreeID{normal->peer, normal->counter});
    }
  }
  if (changes_->tree) taken.structural = true;
  changes_->containers.clear();
  changes_->tree = false;
  return taken;
}

Result<const NodeRecord*> Projection::record(const TreeReader& reader, TreeID node, bool cached,
                                             NodeRecord& scratch) {
  if (cached) {
    if (const auto it = records_.find(node); it != records_.end()) return &it->second;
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
  return &record;
}

void Projection::prefill(const TreeReader& reader) {
  // Read into lists first and put into the tables after, asking a few entries ahead for their
  // place: a book's tables are larger than the processor's caches, and an entry put in as it is
  // read waits for its place in turn.
  std::vector<std::pair<TreeID, NodeRecord>> records;
  std::vector<std::pair<TextKey, rope::Rope>> texts;
  reader.loaded(
      [&](TreeID node) { records.emplace_back(node, NodeRecord{}); },
      [&](std::string_view key, const ZorlValue& value) {
        note_entry(records.back().second, key, value);
      },
      [&](const ContainerID& id, std::string content) {
        if (const auto key = TextKey::of(id)) {
          texts.emplace_back(*key, rope::Rope::owning(std::move(content)));
        }
      },
      [&](std::size_t maps, std::size_t text_count) {
        // Sized once: growing tables of a whole book moves every entry several times.
        records.reserve(maps);
        texts.reserve(text_count);
        records_.reserve(maps);
        texts_.reserve(text_count);
      });
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i + kAhead < records.size()) records_.prefetch(records[i + kAhead].first);
    records_.insert_or_assign(records[i].first, std::move(records[i].second));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i + kAhead < texts.size()) texts_.prefetch(texts[i + kAhead].first);
    texts_.insert_or_assign(texts[i].first, std::move(texts[i].second));
  }
}

Result<rope::Rope> Projection::text(const TreeReader& reader, const ContainerID& id, bool cached) {
  const std::optional<TextKey> key = TextKey::of(id);
  if (!key) cached = false;
  if (cached) {
    if (const auto it = texts_.find(*key); it != texts_.end()) return it->second;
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
                                   TextPaths* paths, Runs* runs) {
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
    out = walk(reader, root, configuration, depth, cached, paths, runs);
  });
  if (!locked) return std::unexpected(CollaborationError(std::move(locked.error())));
  return std::move(*out);
}

Result<const std::vector<comment::CommentRange>*> Projection::ranges_of(
    const std::shared_ptr<EngineDoc>& doc, const ContainerID& id, bool cached,
    std::vector<comment::CommentRange>& scratch) {
  if (cached) {
    if (const auto it = ranges_.find(id); it != ranges_.end()) return &it->second;
  }
  std::vector<comment::CommentRange> read;
  const Handler handler = Handler::new_attached(id, doc);
  if (const auto* text = handler.get_if<TextHandler>()) {
    auto ranges = comments::ranges(*text);
    if (!ranges) return std::unexpected(std::move(ranges.error()));
    read = std::move(*ranges);
  }
  if (cached) return &ranges_.insert_or_assign(id, std::move(read)).first->second;
  scratch = std::move(read);
  return &scratch;
}

Result<void> Projection::cover(const std::shared_ptr<EngineDoc>& doc, const Runs& runs, bool cached,
                               comment::Comments& comments) {
  std::vector<comment::CommentRange> scratch;
  for (const auto& [run, id] : runs) {
    auto found = ranges_of(doc, id, cached, scratch);
    if (!found) return std::unexpected(std::move(found.error()));
    for (const comment::CommentRange& range : **found) comments.cover(run, range);
  }
  return {};
}

Result<comment::Comments> Projection::comments(const TreeHandler& tree, const MapHandler& map,
                                               const Runs& runs, bool cached,
                                               const std::vector<ContainerID>* changed) {
  comment::Comments out;
  auto records = map.len();
  if (!records) return std::unexpected(CollaborationError(std::move(records.error())));
  // Marks are scanned only while some record exists: without one, none would show.
  if (*records == 0) {
    if (cached) covered_.reset();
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
    if (auto ok = cover(attached->doc, runs, cached, out); !ok) {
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

Result<Node> Projection::walk(const TreeReader& reader, TreeID root, Configuration& configuration,
                              std::size_t depth, bool cached, TextPaths* paths, Runs* runs) {
  // One frame per sequence or choice point being read; leaves are made on the spot. An explicit
  // stack: the tree comes from peers and may be nested arbitrarily deep.
  struct Frame {
    std::uint32_t index = 0;  // its place among its parent's children
    Ulid id;
    bool alt = false;
    std::optional<std::string> name;
    std::optional<std::string> active;
    // Its children are `pending[begin, end)`; those from `next` on are still to read.
    std::size_t begin = 0;
    std::size_t next = 0;
    std::size_t end = 0;
    std::vector<Node> built;
    std::vector<std::optional<std::string>> labels;
    bool labelled = false;
  };
  std::vector<Frame> stack;
  // The child lists of every open frame, back to back (each above its parent's).
  std::vector<TreeID> pending;
  std::vector<TreeID> listed;
  std::optional<Node> result;
  NodeRecord scratch;

  // A book's records, texts and child lists lie scattered over memory, and reading them one
  // after the other waits for each in turn. Asking a few siblings ahead, in stages (each once
  // what it needs has arrived), overlaps the waits: the record and the place of the child list
  // first, then the text and the list, then the records of the children.
  std::vector<TreeID> ahead;

  // The runs below the root, read in tree order, whose characters are still to read. Their
  // nodes stay put: each sits in its parent's list of children, sized for them all before the
  // first is added, and a list keeps its storage when it moves into its node.
  struct Unfilled {
    Node* run;
    ContainerID id;
  };
  std::vector<Unfilled> unfilled;
  // The paths of the runs read, put into `paths` after the walk (see `prefill`).
  std::vector<std::pair<TextKey, std::pair<std::uint32_t, std::uint32_t>>> placed;
  if (paths != nullptr) placed.reserve(paths->at.capacity());
  // Reads the characters of `unfilled` into their runs in order, asking a few runs ahead for
  // the kept text and then its top node, as the walk does for records.
  const auto fill = [&]() -> Result<void> {
    constexpr std::size_t kFirst = 8;
    constexpr std::size_t kSecond = 4;
    std::vector<std::optional<TextKey>> keys;
    keys.reserve(unfilled.size());
    for (const Unfilled& at : unfilled) keys.push_back(TextKey::of(at.id));
    for (std::size_t i = 0; i < unfilled.size(); ++i) {
      if (cached && i + kFirst < keys.size() && keys[i + kFirst]) {
        texts_.prefetch(*keys[i + kFirst]);
      }
      if (cached && i + kSecond < keys.size() && keys[i + kSecond]) {
        if (const auto kept = texts_.find(*keys[i + kSecond]); kept != texts_.end()) {
          kept->second.prefetch();
        }
      }
      auto read = text(reader, unfilled[i].id, cached);
      if (!read) return std::unexpected(std::move(read.error()));
      unfilled[i].run->get_if<node::Text>()->content = std::move(*read);
    }
    return {};
  };
  // A failure of the walk: a text before it in tree order that fails to read fails first.
  const auto failed = [&](CollaborationError error) -> Result<Node> {
    if (auto ok = fill(); !ok) return std::unexpected(std::move(ok.error()));
    return std::unexpected(std::move(error));
  };
  const auto ask_ahead = [&](const Frame& top) {
    constexpr std::size_t kFirst = 8;
    constexpr std::size_t kSecond = 4;
    constexpr std::size_t kThird = 2;
    if (top.next + kFirst < top.end) {
      const TreeID later = pending[top.next + kFirst];
      records_.prefetch(later);
      reader.prefetch_children(TreeParentId::node(later), false);
    }
    if (top.next + kSecond < top.end) {
      const TreeID later = pending[top.next + kSecond];
      const auto found = records_.find(later);
      if (found != records_.end() && found->second.has_text) {
        texts_.prefetch(TextKey{found->second.text_peer, found->second.text_counter});
      }
      reader.prefetch_children(TreeParentId::node(later), true);
    }
    if (top.next + kThird < top.end) {
      reader.children(TreeParentId::node(pending[top.next + kThird]), ahead);
      for (const TreeID grandchild : ahead) records_.prefetch(grandchild);
    }
  };

  // Reads `node` at `level`: a leaf is handed to its parent frame (or becomes the result), a
  // sequence or choice point becomes a new frame.
  // `known`: the node's record when the caller has read it already.
  const auto visit = [&](TreeID node, std::size_t level, const NodeRecord* known) -> Result<void> {
    if (level > kMaxDepth) return std::unexpected(CollaborationError::TooDeep{});
    if (known == nullptr) {
      auto found = record(reader, node, cached, scratch);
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
      if (text_id && stack.empty()) {
        auto read = text(reader, *text_id, cached);
        if (!read) return std::unexpected(std::move(read.error()));
        content = std::move(*read);
      }
      leaf = Node::text(*ulid, std::move(content));
      if (runs != nullptr && text_id) runs->emplace_back(*ulid, *text_id);
      const std::optional<TextKey> key = text_id ? TextKey::of(*text_id) : std::nullopt;
      if (paths != nullptr && key) {
        const auto first = static_cast<std::uint32_t>(paths->steps.size());
        for (std::size_t i = 1; i < stack.size(); ++i) paths->steps.push_back(stack[i].index);
        if (!stack.empty()) {
          paths->steps.push_back(static_cast<std::uint32_t>(stack.back().built.size()));
        }
        placed.emplace_back(
            *key, std::pair{first, static_cast<std::uint32_t>(paths->steps.size()) - first});
      }
    } else if (rec.kind == NodeRecord::Kind::Marker) {
      leaf = Node::marker(*ulid, marker_kind(rec));
    }
    if (leaf) {
      if (stack.empty()) {
        result = std::move(*leaf);
      } else {
        stack.back().built.push_back(std::move(*leaf));
        if (rec.kind == NodeRecord::Kind::Text) {
          if (std::optional<ContainerID> text_id = rec.text()) {
            unfilled.push_back({&stack.back().built.back(), std::move(*text_id)});
          }
        }
      }
      return {};
    }
    Frame frame;
    frame.index = stack.empty() ? 0 : static_cast<std::uint32_t>(stack.back().built.size());
    frame.id = *ulid;
    frame.alt = rec.kind == NodeRecord::Kind::Alt;
    if (frame.alt) {
      frame.name = rec.name();
      frame.active = rec.active();
    }
    reader.children(TreeParentId::node(node), listed);
    // The first children's records are asked for together rather than one after the other.
    if (cached) {
      for (std::size_t i = 0; i < listed.size() && i < 8; ++i) records_.prefetch(listed[i]);
    }
    frame.begin = pending.size();
    frame.next = frame.begin;
    pending.insert(pending.end(), listed.begin(), listed.end());
    frame.end = pending.size();
    frame.built.reserve(listed.size());
    stack.push_back(std::move(frame));
    return {};
  };

  if (auto ok = visit(root, depth, nullptr); !ok) return failed(std::move(ok.error()));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.end) {
      const TreeID child = pending[top.next++];
      if (cached) ask_ahead(top);
      const NodeRecord* known = nullptr;
      if (top.alt) {
        auto found = record(reader, child, cached, scratch);
        if (!found) return failed(std::move(found.error()));
        known = *found;
        top.labels.push_back(known->label());
        top.labelled = top.labelled || known->label().has_value();
      }
      if (auto ok = visit(child, depth + stack.size(), known); !ok) {
        return failed(std::move(ok.error()));
      }
      continue;
    }
    Node done;
    if (top.alt) {
      if (const auto active = top.active ? Ulid::parse(*top.active) : std::nullopt) {
        for (const Node& take : top.built) {
          if (take.id() == *active) {
            configuration[top.id] = *active;
            break;
          }
        }
      }
      if (!top.labelled) top.labels.clear();
      done = Node::alt(top.id, std::move(top.built), std::move(top.labels), std::move(top.name));
    } else {
      done = Node::seq(top.id, std::move(top.built));
    }
    pending.resize(top.begin);
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(done);
    } else {
      stack.back().built.push_back(std::move(done));
    }
  }
  if (paths != nullptr) {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      if (i + kAhead < placed.size()) paths->at.prefetch(placed[i + kAhead].first);
      paths->at.insert_or_assign(placed[i].first, placed[i].second);
    }
  }
  if (auto ok = fill(); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*result);
}

bool Projection::patch(const TreeHandler& tree, const std::vector<ContainerID>& texts) {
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
      const auto [first, count] = path->second;
      for (std::uint32_t step = first; step < first + count; ++step) {
        const std::uint32_t index = text_paths_.steps[step];
        std::vector<Node>* children = at->mutable_children();
        if (children == nullptr || index >= children->size()) {
          placed = false;
          return;
        }
        at = &(*children)[index];
      }
      auto* run = at->get_if<node::Text>();
      if (run == nullptr) {
        placed = false;
        return;
      }
      run->content = std::move(*content);
    }
  });
  return locked && placed;
}

Result<document::Document> Projection::document(const TreeHandler& tree,
                                                const MapHandler& comments_map) {
  auto top = tree.children(TreeParentId::root());
  if (!top) return std::unexpected(CollaborationError(std::move(top.error())));
  if (!*top || (*top)->empty()) return std::unexpected(CollaborationError::NoDocument{});
  const TreeID root = (**top)[0];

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
    return out;
  }
  const Taken taken = take_changes();
  if (last_ && !taken.structural && patch(tree, taken.texts)) {
    // Marks change only with the texts that carry them; records only with structural changes.
    auto found = comments(tree, comments_map, runs_, true, taken.marked ? nullptr : &taken.texts);
    if (!found) return std::unexpected(std::move(found.error()));
    return document::Document{last_->root.clone(), last_->configuration, std::move(*found)};
  }

  last_.reset();
  text_paths_.clear();
  runs_.clear();
  threads_.reset();
  covered_.reset();
  document::Document out;
  auto read_root = read_into(tree, root, out.configuration, 1, true, &text_paths_, &runs_);
  if (!read_root) return std::unexpected(std::move(read_root.error()));
  out.root = std::move(*read_root);
  auto found = comments(tree, comments_map, runs_, true);
  if (!found) return std::unexpected(std::move(found.error()));
  out.comments = std::move(*found);
  last_ = document::Document{out.root.clone(), out.configuration, {}};
  return out;
}

}  // namespace quenna::collaboration
