/*
 * Reads, makes, copies and moves the nodes of a document's tree, where a node's metadata map holds
 * its ULID, kind and other fields, and a run's text container. The helpers that make nodes write
 * that record key by key, and the reading helpers turn absent or ill-typed values into none.
 * `write_node` stores a whole model subtree and `read_node` reads one back through a `Projection`.
 * The `Peer` methods at the end find nodes by ULID through `node_index_`, a cache that is checked
 * against the tree at each hit, and make sure a node has a sequence around it. Nothing here
 * commits; that is left to the callers.
 */
#include "core/collaboration/nodes.hpp"

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/collaboration/comments.hpp"
#include "core/collaboration/projection.hpp"
#include "zorl-common/value.hpp"
#include "zorl/zorl.hpp"

namespace quenna::collaboration::nodes {

namespace {

using node::MarkerKind;
using node::Node;
using zorl_common::ZorlValue;
using zorl_internal::handler::Handler;
using zorl_internal::handler::TextPositionKind;
using zorl_internal::handler::ValueOrHandler;

// Comment ranges count Unicode scalar values too, so inserts, deletions and marks agree on
// positions.
constexpr TextPositionKind kUnicode = TextPositionKind::UnicodeChars;

Result<MapHandler> meta_of(const TreeHandler& tree, TreeID node) {
  auto meta = tree.get_meta(node);
  if (!meta) return std::unexpected(CollaborationError(std::move(meta.error())));
  return std::move(*meta);
}

// Writes over any value already held under `key`.
Result<void> put(const MapHandler& meta, std::string_view key, ZorlValue value) {
  if (auto ok = meta.insert(key, value); !ok) return std::unexpected(std::move(ok.error()));
  return {};
}

// A new node through the positional create, which refuses while the tree keeps no positions.
Result<TreeID> create_at(const TreeHandler& tree, const TreeParentId& parent, std::size_t index) {
  auto id = zorl::ZorlTree(tree).create_at(parent, index);
  if (!id) return std::unexpected(std::move(id.error()));
  return *id;
}

// A node without a child list gives an empty vector, so leaves need no special case in
// `copy_node`. `siblings` refuses the same answer.
Result<std::vector<TreeID>> children_of(const TreeHandler& tree, TreeID node) {
  auto children = tree.children(TreeParentId::node(node));
  if (!children) return std::unexpected(std::move(children.error()));
  if (!*children) return std::vector<TreeID>{};
  return std::move(**children);
}

// Attaches a new rich-text container under "text" of `meta`.
Result<TextHandler> attach_text(const MapHandler& meta) {
  // The detached container only serves as a template: text has to be written through the attached
  // handle that the insertion gives back.
  auto attached = meta.insert_container("text", Handler(TextHandler::new_detached()));
  if (!attached) return std::unexpected(std::move(attached.error()));
  const TextHandler* text = attached->get_if<TextHandler>();
  if (text == nullptr) return std::unexpected(CollaborationError::Malformed{"text"});
  return *text;
}

}  // namespace

// A failed read, an absent key and a value that is no string all give none, so a comparison such
// as `string(meta, "kind") == "text"` is simply false for them.
std::optional<std::string> string(const MapHandler& meta, std::string_view key) {
  auto value = meta.get(key);
  if (!value || !*value) return std::nullopt;
  const auto* text = (*value)->get_if<zorl_common::ZorlStringValue>();
  if (text == nullptr) return std::nullopt;
  return text->get();
}

// None removes the key. A key that is not held is left alone, so clearing it twice writes nothing
// the second time.
Result<void> set_string(const MapHandler& meta, std::string_view key,
                        const std::optional<std::string>& value) {
  if (value) return put(meta, key, ZorlValue(*value));
  auto held = meta.get(key);
  if (!held) return std::unexpected(std::move(held.error()));
  if (!*held) return {};
  if (auto ok = meta.delete_(key); !ok) return std::unexpected(std::move(ok.error()));
  return {};
}

std::optional<std::uint8_t> level(const MapHandler& meta) {
  auto value = meta.get("level");
  if (!value || !*value) return std::nullopt;
  const auto* number = (*value)->get_if<std::int64_t>();
  // The range is checked before the cast, which would otherwise turn 256 into 0 and -1 into 255.
  if (number == nullptr || *number < 0 || *number > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*number);
}

std::optional<TextHandler> text_of(const MapHandler& meta) {
  // `get_` gives the container's handler rather than its deep value. A plain string stored under
  // "text" is no container and gives none.
  auto value = meta.get_("text");
  if (!value || !*value) return std::nullopt;
  const Handler* handler = (*value)->as_handler();
  if (handler == nullptr) return std::nullopt;
  const TextHandler* text = handler->get_if<TextHandler>();
  if (text == nullptr) return std::nullopt;
  return *text;
}

// None for an absent text as well as for one that does not parse. Comparing the parsed values
// makes upper and lower case equal.
std::optional<Ulid> ulid(const MapHandler& meta) {
  auto text = string(meta, "ulid");
  if (!text) return std::nullopt;
  return Ulid::parse(*text);
}

// A scan over the siblings, linear in their number. A node missing from its parent's list is
// reported as malformed, so callers may use the index without a further check.
Result<std::size_t> child_index(const TreeHandler& tree, const TreeParentId& parent, TreeID node) {
  auto children = tree.children(parent);
  if (!children) return std::unexpected(std::move(children.error()));
  if (!*children) return std::unexpected(CollaborationError::Malformed{"siblings"});
  for (std::size_t i = 0; i < (*children)->size(); ++i) {
    if ((**children)[i] == node) return i;
  }
  return std::unexpected(CollaborationError::Malformed{"sibling order"});
}

// `node` itself counts, so a run gives itself. Nodes whose metadata or children cannot be read are
// passed over and the search goes on.
std::optional<TreeID> first_text(const TreeHandler& tree, TreeID node) {
  // Pre-order with an explicit stack: children pushed in reverse so the first is taken next.
  std::vector<TreeID> stack{node};
  while (!stack.empty()) {
    const TreeID id = stack.back();
    stack.pop_back();
    if (auto meta = tree.get_meta(id)) {
      if (string(*meta, "kind") == "text") return id;
    }
    auto children = tree.children(TreeParentId::node(id));
    if (!children || !*children) continue;
    stack.insert(stack.end(), (*children)->rbegin(), (*children)->rend());
  }
  return std::nullopt;
}

// Counted in levels: a leaf has height 1, a node with a child and a grandchild 3. Any height above
// `cap` comes out as `cap` + 1, which spares walking the rest of a deep subtree.
std::size_t height(const TreeHandler& tree, TreeID node, std::size_t cap) {
  struct Frame {
    TreeID id;
    std::size_t level;
  };
  std::vector<Frame> stack{{node, 1}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    const Frame top = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, top.level);
    if (deepest > cap) return cap + 1;
    auto children = tree.children(TreeParentId::node(top.id));
    if (!children || !*children) continue;
    for (const TreeID child : **children) stack.push_back({child, top.level + 1});
  }
  return deepest;
}

// A node directly under the root has depth 1, its child 2. The climb ends after `cap` steps with
// `cap` + 1, and a parent that cannot be read ends it at the level reached so far.
std::size_t depth(const TreeHandler& tree, TreeID node, std::size_t cap) {
  std::size_t level = 1;
  TreeID at = node;
  while (level <= cap) {
    auto parent = tree.get_node_parent(at);
    if (!parent || !*parent) return level;
    const TreeID* up = (*parent)->as_node();
    if (up == nullptr) return level;
    at = *up;
    ++level;
  }
  return cap + 1;
}

namespace {

// A node made at child `index` of `parent`, with a fresh ULID and its kind written.
struct NewNode {
  TreeID node;
  Ulid id;
  MapHandler meta;
};

Result<NewNode> new_node(const TreeHandler& tree, const TreeParentId& parent, std::size_t index,
                         const char* kind) {
  // Callers get the node with "ulid" and "kind" already written, and the metadata map with it, so
  // they only add what is particular to the kind.
  auto node = create_at(tree, parent, index);
  if (!node) return std::unexpected(std::move(node.error()));
  const Ulid id = clock::ulid();
  auto meta = meta_of(tree, *node);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (auto ok = put(*meta, "ulid", ZorlValue(id.to_string())); !ok)
    return std::unexpected(ok.error());
  if (auto ok = put(*meta, "kind", ZorlValue(kind)); !ok) return std::unexpected(ok.error());
  return NewNode{*node, id, std::move(*meta)};
}

}  // namespace

Result<Ulid> new_marker(const TreeHandler& tree, const TreeParentId& parent, std::size_t index,
                        MarkerKind kind) {
  auto made = new_node(tree, parent, index, "marker");
  if (!made) return std::unexpected(std::move(made.error()));
  if (auto ok = put(made->meta, "marker", ZorlValue(kind.name())); !ok) {
    return std::unexpected(ok.error());
  }
  // Only sections have a level. It is stored as a 64-bit integer because `level` accepts no other
  // type.
  if (kind.is_section()) {
    if (auto ok = put(made->meta, "level", ZorlValue(std::int64_t{kind.level.get()})); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return made->id;
}

// Makes a run of a node that exists but has no record yet, which lets `new_text` and `new_text_at`
// differ only in how they create the node.
Result<Ulid> fill_text(const TreeHandler& tree, TreeID node, std::span<const TextDelta> delta) {
  const Ulid id = clock::ulid();
  auto meta = meta_of(tree, node);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (auto ok = put(*meta, "ulid", ZorlValue(id.to_string())); !ok)
    return std::unexpected(ok.error());
  if (auto ok = put(*meta, "kind", ZorlValue("text")); !ok) return std::unexpected(ok.error());
  auto text = attach_text(*meta);
  if (!text) return std::unexpected(std::move(text.error()));
  // The delta is applied only if some insert holds characters. Otherwise the empty container
  // attached above remains, and `text_of` still finds a text in the run.
  bool inserts = false;
  for (const TextDelta& item : delta) {
    const auto* insert = std::get_if<TextDelta::Insert>(&item.v);
    inserts = inserts || (insert != nullptr && !insert->insert.empty());
  }
  if (inserts) {
    if (auto ok = text->apply_delta(delta); !ok) return std::unexpected(std::move(ok.error()));
  }
  return id;
}

Result<Ulid> new_text(const TreeHandler& tree, const TreeParentId& parent,
                      std::span<const TextDelta> delta) {
  // Without an index the node goes behind the existing children; the order of calls is then the
  // order of siblings.
  auto node = tree.create(parent);
  if (!node) return std::unexpected(std::move(node.error()));
  return fill_text(tree, *node, delta);
}

Result<Ulid> new_text_at(const TreeHandler& tree, const TreeParentId& parent, std::size_t index,
                         std::span<const TextDelta> delta) {
  auto node = create_at(tree, parent, index);
  if (!node) return std::unexpected(std::move(node.error()));
  return fill_text(tree, *node, delta);
}

namespace {

// Copies one node's own record (not its children) to a new node at child `index` of `parent`.
// Gives the new node, its ULID and the source's "active", if any.
struct CopiedRecord {
  TreeID node;
  Ulid id;
  // Parsed, as the projection reads it: a take's "ulid" and its choice point's "active" may be
  // written in different case.
  std::optional<Ulid> active;
};

// The copy gets a fresh ULID, as two live nodes with the same one could not be told apart by
// `Peer::tree_id`. "active" is handed back rather than written: it names a take of the source, and
// the copy's takes will have other ULIDs.
Result<CopiedRecord> copy_record(const TreeHandler& tree, TreeID source, const TreeParentId& parent,
                                 std::size_t index, bool drop_label) {
  auto from = meta_of(tree, source);
  if (!from) return std::unexpected(std::move(from.error()));
  auto node = create_at(tree, parent, index);
  if (!node) return std::unexpected(std::move(node.error()));
  const Ulid id = clock::ulid();
  auto to = meta_of(tree, *node);
  if (!to) return std::unexpected(std::move(to.error()));
  if (auto ok = put(*to, "ulid", ZorlValue(id.to_string())); !ok)
    return std::unexpected(ok.error());
  const auto kind = string(*from, "kind");
  if (!kind) return std::unexpected(CollaborationError::Malformed{"kind"});
  if (auto ok = put(*to, "kind", ZorlValue(*kind)); !ok) return std::unexpected(ok.error());
  // Plain text only: marks would carry comments into the copy.
  if (const auto text = text_of(*from)) {
    auto content = text->to_string();
    if (!content) return std::unexpected(std::move(content.error()));
    auto copy = attach_text(*to);
    if (!copy) return std::unexpected(std::move(copy.error()));
    if (auto ok = copy->insert(0, *content, kUnicode); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  for (const std::string_view key : {"marker", "name", "label"}) {
    // "label" is what a node is called as a take of its choice point, so a copy that becomes
    // another take can leave it out.
    if (key == "label" && drop_label) continue;
    if (const auto value = string(*from, key)) {
      if (auto ok = put(*to, key, ZorlValue(*value)); !ok) return std::unexpected(ok.error());
    }
  }
  // Read through `level`, so a stored number outside 0 to 255 is not carried over.
  if (const auto lvl = level(*from)) {
    if (auto ok = put(*to, "level", ZorlValue(std::int64_t{*lvl})); !ok) {
      return std::unexpected(ok.error());
    }
  }
  const auto active = string(*from, "active");
  return CopiedRecord{*node, id, active ? Ulid::parse(*active) : std::nullopt};
}

}  // namespace

// Suppose a choice point's "active" names its child 1, X, and the copy of X gets the ULID Y. The
// copied choice point then gets "active" = Y, so it shows the same take as the source.
// `drop_label` concerns the top node only; labels further down are copied.
Result<Ulid> copy_node(const TreeHandler& tree, TreeID source, const TreeParentId& parent,
                       std::size_t index, bool drop_label) {
  // Each frame copies one source node's children in order; "active" is re-pointed once they
  // are all copied. An explicit stack: the source may be nested arbitrarily deep.
  struct Frame {
    // `copy` is the node already made for this frame's source, `children` are the source's
    // children, `next` is the one to copy next, and `active_copy` is the ULID of the copied active
    // take once that has been reached.
    CopiedRecord copy;
    std::vector<TreeID> children;
    std::size_t next = 0;
    std::optional<Ulid> active_copy;
  };
  auto top_record = copy_record(tree, source, parent, index, drop_label);
  if (!top_record) return std::unexpected(std::move(top_record.error()));
  auto top_children = children_of(tree, source);
  if (!top_children) return std::unexpected(std::move(top_children.error()));
  // Kept aside because the record is moved into the first frame, which is gone by the time the
  // loop ends.
  const Ulid result = top_record->id;
  std::vector<Frame> stack;
  stack.push_back({std::move(*top_record), std::move(*top_children), 0, std::nullopt});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      // An "active" that matches none of the source's children is left out of the copy.
      if (top.copy.active && top.active_copy) {
        auto meta = meta_of(tree, top.copy.node);
        if (!meta) return std::unexpected(std::move(meta.error()));
        if (auto ok = put(*meta, "active", ZorlValue(top.active_copy->to_string())); !ok) {
          return std::unexpected(ok.error());
        }
      }
      stack.pop_back();
      continue;
    }
    // The source index serves as the target index too: children are made in order, so the copy has
    // exactly `at` children when this one is added.
    const std::size_t at = top.next++;
    const TreeID child = top.children[at];
    auto child_meta = meta_of(tree, child);
    if (!child_meta) return std::unexpected(std::move(child_meta.error()));
    // Taken from the source child, since the frame's "active" still speaks of the source's ULIDs.
    const std::optional<Ulid> child_ulid = ulid(*child_meta);
    auto record = copy_record(tree, child, TreeParentId::node(top.copy.node), at, false);
    if (!record) return std::unexpected(std::move(record.error()));
    // The first test keeps a child without a ULID from matching a parent without "active", as two
    // empty optionals compare equal.
    if (top.copy.active && child_ulid == top.copy.active) top.active_copy = record->id;
    auto grandchildren = children_of(tree, child);
    if (!grandchildren) return std::unexpected(std::move(grandchildren.error()));
    // `top` may move when the stack grows.
    stack.push_back({std::move(*record), std::move(*grandchildren), 0, std::nullopt});
  }
  return result;
}

// Clears the run's characters but keeps node, text container and ULID, so references to the run
// still hold. A node without a text container or a readable ULID is refused as malformed.
Result<Ulid> empty(const TreeHandler& tree, TreeID node) {
  auto meta = meta_of(tree, node);
  if (!meta) return std::unexpected(std::move(meta.error()));
  const auto text = text_of(*meta);
  if (!text) return std::unexpected(CollaborationError::Malformed{"text"});
  auto length = text->len_unicode();
  if (!length) return std::unexpected(std::move(length.error()));
  if (auto ok = text->delete_(0, *length, kUnicode); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto id = ulid(*meta);
  if (!id) return std::unexpected(CollaborationError::Malformed{"ulid"});
  return *id;
}

// Replaces a choice point by one of its takes. The label goes first, because it only has meaning
// among takes.
Result<void> promote(const TreeHandler& tree, TreeID take, TreeID alt) {
  auto meta = meta_of(tree, take);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (string(*meta, "label")) {
    if (auto ok = meta->delete_("label"); !ok) return std::unexpected(std::move(ok.error()));
  }
  // The take has to leave before the choice point is deleted, or it would go with it. Moved in
  // front, it has the choice point's place once that is gone; the other takes are deleted with
  // their parent.
  if (auto ok = zorl::ZorlTree(tree).mov_before(take, alt); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = tree.delete_(alt); !ok) return std::unexpected(std::move(ok.error()));
  return {};
}

// ---- whole nodes ----

namespace {

// Up to this many children, each is appended after the one before. A key made after the last
// sibling's grows by a byte every 127 siblings, so past it the keys of a long list (100,000
// lines of a poem) would average hundreds of bytes, each kept in the tree, in its op and in
// every comparison of siblings.
constexpr std::size_t kAppendedChildren = 127;

// The order in which to create `count` children so that each goes between siblings already
// made, halving the gaps: the middle child first, then the middles of both halves, and so on.
// Keys made between two siblings split the gap between them, so they stay a few bytes long.
std::vector<std::size_t> creation_order(std::size_t count) {
  std::vector<std::size_t> order;
  order.reserve(count);
  // Short lists are made front to back, where each new child simply goes to the end.
  if (count <= kAppendedChildren) {
    for (std::size_t i = 0; i < count; ++i) order.push_back(i);
    return order;
  }
  // A queue works through the gaps level by level. For 200 children the order starts 100, 50, 150,
  // 25, 75: [0, 200) gives 100, then [0, 100) gives 50 and [101, 200) gives 150.
  std::deque<std::pair<std::size_t, std::size_t>> ranges{{0, count}};
  while (!ranges.empty()) {
    const auto [low, high] = ranges.front();
    ranges.pop_front();
    // Empty ranges end the halving. The two parts leave out `middle`, so each index from 0 to
    // `count` - 1 comes out exactly once.
    if (low >= high) continue;
    const std::size_t middle = low + (high - low) / 2;
    order.push_back(middle);
    ranges.emplace_back(low, middle);
    ranges.emplace_back(middle + 1, high);
  }
  return order;
}

// Which of `count` children are made so far, counting those before a child in logarithmic
// time (a Fenwick tree): a child's index among its siblings when it is made.
class MadeChildren {
 public:
  // Slots are numbered from 1, hence the extra one; slot 0 is not used.
  explicit MadeChildren(std::size_t count) : counts_(count + 1, 0) {}
  void add(std::size_t child) {
    // `i & (~i + 1)` is the lowest set bit of i. With 8 children, adding child 4 raises slots 5, 6
    // and 8, the ones whose sums cover it.
    for (std::size_t i = child + 1; i < counts_.size(); i += i & (~i + 1)) ++counts_[i];
  }
  // Child c has slot c + 1, so starting at slot c leaves the child itself out. After child 4 was
  // added to 8, `before(6)` sums slots 6 and 4, which hold 1 and 0, and gives 1.
  std::size_t before(std::size_t child) const {
    std::size_t out = 0;
    for (std::size_t i = child; i > 0; i -= i & (~i + 1)) out += counts_[i];
    return out;
  }

 private:
  std::vector<std::size_t> counts_;
};

// The engine containers writing `node` creates: a metadata map for each node of its subtree
// and a text for each run. Walked with a stack: the subtree may be nested arbitrarily deep.
std::size_t containers_written(const Node& node) {
  std::size_t count = 0;
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node* at = stack.back();
    stack.pop_back();
    // A run counts twice, for its metadata map and its text container; other kinds have the map
    // alone.
    count += at->is<node::Text>() ? 2 : 1;
    for (const Node& child : at->children()) stack.push_back(&child);
  }
  return count;
}

Result<TreeID> write_subtree(const TreeHandler& tree, const TreeParentId& parent, std::size_t index,
                             const Node& node, const Configuration& configuration,
                             const comment::Comments& ranges, const std::function<void()>& written);

}  // namespace

Result<TreeID> write_node(const TreeHandler& tree, const TreeParentId& parent, std::size_t index,
                          const Node& node, const Configuration& configuration,
                          const comment::Comments& ranges, const std::function<void()>& written) {
  // A whole document written at once would otherwise grow the engine's container tables by
  // doubling, each time moving every entry. Only a write that at least doubles them reserves:
  // an exact reservation for each of many small pastes would move the tables at every one.
  if (const auto* attached = tree.inner().attached(); attached != nullptr && attached->doc) {
    const std::size_t more = containers_written(node);
    if (more >= attached->doc->arena().container_count()) {
      attached->doc->reserve_containers(more);
    }
  }
  return write_subtree(tree, parent, index, node, configuration, ranges, written);
}

namespace {

Result<TreeID> write_subtree(const TreeHandler& tree, const TreeParentId& parent, std::size_t index,
                             const Node& node, const Configuration& configuration,
                             const comment::Comments& ranges,
                             const std::function<void()>& written) {
  // The recursion goes as deep as the model is nested. The node keeps the ULID it has in the
  // model, unlike the nodes made by `new_node`, so comment ranges and "active" entries that refer
  // to it still fit.
  auto created = create_at(tree, parent, index);
  if (!created) return std::unexpected(std::move(created.error()));
  auto meta = meta_of(tree, *created);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (auto ok = put(*meta, "ulid", ZorlValue(node.id().to_string())); !ok) {
    return std::unexpected(ok.error());
  }
  const TreeParentId here = TreeParentId::node(*created);
  if (const auto* seq = node.get_if<node::Seq>()) {
    if (auto ok = put(*meta, "kind", ZorlValue("seq")); !ok) return std::unexpected(ok.error());
    MadeChildren made(seq->children.size());
    // Children may be made out of order, so a child's index on creation is the number of earlier
    // siblings already there, not i. With 200 children, child 100 is made at 0, child 50 at 0, and
    // child 150 at 2, behind those two.
    for (const std::size_t i : creation_order(seq->children.size())) {
      auto child = write_subtree(tree, here, made.before(i), seq->children[i], configuration,
                                 ranges, written);
      if (!child) return child;
      // Marked only after the child exists, so that `before` counts real siblings.
      made.add(i);
    }
  } else if (const auto* alt = node.get_if<node::Alt>()) {
    if (auto ok = put(*meta, "kind", ZorlValue("alt")); !ok) return std::unexpected(ok.error());
    if (alt->name) {
      if (auto ok = put(*meta, "name", ZorlValue(*alt->name)); !ok) {
        return std::unexpected(ok.error());
      }
    }
    // Unchecked against the takes: the reading side ignores an "active" naming none of them.
    if (const auto active = configuration.find(alt->id); active != configuration.end()) {
      if (auto ok = put(*meta, "active", ZorlValue(active->second.to_string())); !ok) {
        return std::unexpected(ok.error());
      }
    }
    MadeChildren made(alt->children.size());
    for (const std::size_t i : creation_order(alt->children.size())) {
      auto child = write_subtree(tree, here, made.before(i), alt->children[i], configuration,
                                 ranges, written);
      if (!child) return child;
      made.add(i);
      // `labels` may be shorter than `children`. It is indexed by i, the child's place in the
      // model, whatever the order of creation, and the label is kept in the take's own map.
      if (i < alt->labels.size() && alt->labels[i]) {
        auto child_meta = meta_of(tree, *child);
        if (!child_meta) return std::unexpected(std::move(child_meta.error()));
        if (auto ok = put(*child_meta, "label", ZorlValue(*alt->labels[i])); !ok) {
          return std::unexpected(ok.error());
        }
      }
    }
  } else if (const auto* run = node.get_if<node::Text>()) {
    if (auto ok = put(*meta, "kind", ZorlValue("text")); !ok) return std::unexpected(ok.error());
    auto text = attach_text(*meta);
    if (!text) return std::unexpected(std::move(text.error()));
    // The text has to be in place before the marks: `comments::mark` cuts a range at the text's
    // length, so on an empty text it would mark nothing.
    if (auto ok = text->insert(0, run->content.to_string(), kUnicode); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (const auto covered = ranges.ranges.find(run->id); covered != ranges.ranges.end()) {
      // The number of ranges is known up front, so room for all the marks is made once.
      if (auto ok = text->reserve_marks(covered->second.size()); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      for (const comment::CommentRange& range : covered->second) {
        if (auto ok = comments::mark(*text, range.comment, range.start, range.end); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
      }
    }
  } else if (const auto* marker = node.get_if<node::Marker>()) {
    if (auto ok = put(*meta, "kind", ZorlValue("marker")); !ok) return std::unexpected(ok.error());
    if (auto ok = put(*meta, "marker", ZorlValue(marker->kind.name())); !ok) {
      return std::unexpected(ok.error());
    }
    if (marker->kind.is_section()) {
      if (auto ok = put(*meta, "level", ZorlValue(std::int64_t{marker->kind.level.get()})); !ok) {
        return std::unexpected(ok.error());
      }
    }
  }
  // Called once for each node, after its children, so the subtree's top node is reported last. An
  // empty function is allowed and skipped.
  if (written) written();
  return *created;
}

}  // namespace

Result<Node> read_node(const TreeHandler& tree, TreeID node, Configuration& configuration,
                       comment::Comments* comments, std::size_t depth) {
  // A local reader, separate from the `projection_` that a peer keeps, so a subtree can be read
  // without a peer.
  Projection reader;
  return reader.read(tree, node, configuration, comments, depth, false);
}

}  // namespace quenna::collaboration::nodes

namespace quenna::collaboration {

using nodes::child_index;
using nodes::create_at;
using nodes::depth;
using nodes::height;
using nodes::meta_of;
using nodes::put;
using nodes::string;
using nodes::TreeParentId;
using zorl_common::ZorlValue;

// ---- finding and wrapping nodes ----

std::vector<TreeID> Peer::live(const TreeHandler& tree) {
  // The engine's list also holds deleted nodes, so each is asked for its state. One whose state
  // cannot be read is left out, and a failed listing gives an empty result.
  std::vector<TreeID> out;
  auto all = tree.nodes();
  if (!all) return out;
  out.reserve(all->size());
  for (const TreeID id : *all) {
    auto deleted = tree.is_node_deleted(id);
    if (deleted && !*deleted) out.push_back(id);
  }
  return out;
}

namespace {

// Whether `node` is live and its "ulid" reads as `id`.
bool holds(const TreeHandler& tree, TreeID node, const Ulid& id) {
  // The deletion check is needed besides the ULID, because an indexed tree id can outlive the
  // node's place in the document.
  auto deleted = tree.is_node_deleted(node);
  if (!deleted || *deleted) return false;
  auto meta = tree.get_meta(node);
  // Compared as parsed values: another peer may write the text in lower case.
  return meta && nodes::ulid(*meta) == id;
}

}  // namespace

// Looks in three places, cheapest first: the index, the projection's records, then all live nodes.
// An answer from the first two counts only after `holds` has confirmed it in the tree. If several
// live nodes carry the ULID, the answer is the first in `live` order.
std::optional<TreeID> Peer::tree_id(const Ulid& id) const {
  const TreeHandler handle = tree();
  // The entry may be stale (the node deleted since); it counts only while it still holds.
  if (const auto it = node_index_.find(id); it != node_index_.end()) {
    if (holds(handle, it->second, id)) return it->second;
  }
  // The projection's records know every node it read (new ones included) without reading the
  // engine's maps again. Only a single live node with the id is sure to be the first in `live`
  // order.
  if (node_index_.empty()) projection_->index_nodes(node_index_);
  // The index may just have been filled, so it is asked once more; a stale entry falls through to
  // the records.
  if (const auto it = node_index_.find(id); it != node_index_.end()) {
    if (holds(handle, it->second, id)) return it->second;
  }
  std::optional<TreeID> found;
  for (const TreeID node : projection_->nodes_with(id)) {
    if (!holds(handle, node, id)) continue;
    // A second live match leaves open which of them comes first, and only the full read settles
    // that.
    if (found) return tree_id_by_reading(id);
    found = node;
  }
  if (found) {
    // Overwrites a stale entry under this ULID, so the next lookup ends at the index.
    node_index_.insert_or_assign(id, *found);
    return found;
  }
  return tree_id_by_reading(id);
}

// Rebuilds the whole index on the way, at the cost of reading the metadata of all live nodes.
std::optional<TreeID> Peer::tree_id_by_reading(const Ulid& id) const {
  const TreeHandler handle = tree();
  std::optional<TreeID> found;
  node_index_.clear();
  absl::flat_hash_set<Ulid> shared;
  for (const TreeID node : live(handle)) {
    auto meta = handle.get_meta(node);
    if (!meta) continue;
    // Read as the projection reads it, in either case.
    const std::optional<Ulid> ulid = nodes::ulid(*meta);
    if (!ulid) continue;
    // The first match in `live` order is kept and later ones are passed over.
    if (!found && *ulid == id) found = node;
    // A failed insertion means the ULID was seen before. Such ULIDs are collected and erased after
    // the loop; erasing them at once would let a third node with the same ULID back in.
    if (!node_index_.try_emplace(*ulid, node).second) shared.insert(*ulid);
  }
  // A shared ULID must not stay indexed, or `tree_id` would answer from the index without noticing
  // the second node.
  for (const Ulid& ulid : shared) node_index_.erase(ulid);
  return found;
}

Result<MapHandler> Peer::alt_meta(const Ulid& id) const {
  const auto node = tree_id(id);
  if (!node) return std::unexpected(CollaborationError::NoSuchNode{id});
  auto meta = meta_of(tree(), *node);
  if (!meta) return meta;
  // A node without a readable kind is refused like one of another kind, and named "kindless" in
  // the error.
  const auto kind = string(*meta, "kind");
  if (kind != "alt") {
    return std::unexpected(CollaborationError::WrongKind{id, kind.value_or("kindless"), "an alt"});
  }
  return meta;
}

namespace nodes {

Result<std::pair<TreeID, Ulid>> new_seq(const TreeHandler& tree, const TreeParentId& parent,
                                        std::size_t index) {
  auto made = new_node(tree, parent, index, "seq");
  if (!made) return std::unexpected(std::move(made.error()));
  return std::pair{made->node, made->id};
}

Result<MapHandler> meta(const TreeHandler& tree, TreeID node) { return meta_of(tree, node); }

// Checks that both nodes exist and have the same parent, but not which comes first;
// `Peer::fork_run` finds that out from the sibling list.
Result<RunEnds> run_ends(const Peer& peer, const Ulid& first, const Ulid& last) {
  const TreeHandler handle = peer.tree();
  const auto from = peer.tree_id(first);
  if (!from) return std::unexpected(CollaborationError::NoSuchNode{first});
  const auto to = peer.tree_id(last);
  if (!to) return std::unexpected(CollaborationError::NoSuchNode{last});
  auto shared = parent(handle, *from);
  if (!shared) return std::unexpected(std::move(shared.error()));
  auto last_parent = handle.get_node_parent(*to);
  if (!last_parent) return std::unexpected(CollaborationError(std::move(last_parent.error())));
  if (!*last_parent || **last_parent != *shared) {
    return std::unexpected(CollaborationError::NotSiblings{first, last});
  }
  return RunEnds{*from, *to, *shared};
}

// For callers that hold a node from this list: a parent without one then contradicts the tree and
// is reported as malformed, not as empty.
Result<std::vector<TreeID>> siblings(const TreeHandler& tree, const TreeParentId& parent) {
  auto children = tree.children(parent);
  if (!children) return std::unexpected(std::move(children.error()));
  if (!*children) return std::unexpected(CollaborationError::Malformed{"siblings"});
  return std::move(**children);
}

Result<TreeParentId> parent(const TreeHandler& tree, TreeID node) {
  auto up = tree.get_node_parent(node);
  if (!up) return std::unexpected(std::move(up.error()));
  if (!*up) return std::unexpected(CollaborationError::Malformed{"parent"});
  return **up;
}

}  // namespace nodes

// Gives a sequence that new siblings of `node` can go into. Under a parent that is no choice
// point, that parent is returned and nothing is written. A take, or a node at the top level, is
// wrapped in a new sequence, so callers must look up its index afterwards.
Result<TreeID> Peer::seq_for(TreeID node) const {
  const TreeHandler handle = tree();
  auto parent = handle.get_node_parent(node);
  if (!parent) return std::unexpected(CollaborationError(std::move(parent.error())));
  if (!*parent) return std::unexpected(CollaborationError::Malformed{"parent"});
  const TreeID* parent_node = (*parent)->as_node();
  if (parent_node != nullptr) {
    auto parent_meta = meta_of(handle, *parent_node);
    if (!parent_meta) return std::unexpected(std::move(parent_meta.error()));
    if (string(*parent_meta, "kind") != "alt") return *parent_node;
    // The node is a take: a sequence takes its place and puts it one level deeper.
    if (depth(handle, node, kMaxDepth) + height(handle, node, kMaxDepth) > kMaxDepth) {
      // Depth plus height is the level the deepest node would reach. A take on level 4 with height
      // 2 reaches down to level 5, and the wrapping sequence pushes that to 6. The check comes
      // before the first write, so a refusal leaves the tree as it was.
      return std::unexpected(CollaborationError::TooDeep{});
    }
    auto index = child_index(handle, **parent, node);
    if (!index) return std::unexpected(std::move(index.error()));
    // The sequence is made at the take's own index, which keeps the takes in order once the node
    // has moved into it.
    auto seq = nodes::new_seq(handle, **parent, *index);
    if (!seq) return std::unexpected(std::move(seq.error()));
    if (auto ok = handle.mov(node, TreeParentId::node(seq->first)); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto meta = meta_of(handle, node);
    if (!meta) return std::unexpected(std::move(meta.error()));
    const std::optional<Ulid> own = nodes::ulid(*meta);
    const auto active = string(*parent_meta, "active");
    // "active" must follow to the sequence, since it would otherwise name a node that is no longer
    // a take. Parsed values are compared, so the case of the stored text does not matter.
    if (own && active && Ulid::parse(*active) == own) {
      if (auto ok = put(*parent_meta, "active", ZorlValue(seq->second.to_string())); !ok) {
        return std::unexpected(ok.error());
      }
    }
    // The label describes the take, which is now the sequence, so it moves there and is removed
    // from the node.
    if (const auto label = string(*meta, "label")) {
      auto seq_meta = meta_of(handle, seq->first);
      if (!seq_meta) return std::unexpected(std::move(seq_meta.error()));
      if (auto ok = put(*seq_meta, "label", ZorlValue(*label)); !ok) {
        return std::unexpected(ok.error());
      }
      if (auto ok = meta->delete_("label"); !ok) return std::unexpected(std::move(ok.error()));
    }
    return seq->first;
  }
  // At the top level: the new sequence becomes the root, one level above the old one.
  if (height(handle, node, kMaxDepth) + 1 > kMaxDepth) {
    // At the top level the depth is 1, so the height plus the new level is the whole depth of the
    // tree.
    return std::unexpected(CollaborationError::TooDeep{});
  }
  auto seq = nodes::new_seq(handle, TreeParentId::root(), 0);
  if (!seq) return std::unexpected(std::move(seq.error()));
  // The node had been a root beside the new sequence for a moment; after the move the sequence
  // stands in its stead and the node is its only child.
  if (auto ok = handle.mov(node, TreeParentId::node(seq->first)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return seq->first;
}

}  // namespace quenna::collaboration
