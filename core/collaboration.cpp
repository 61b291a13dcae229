#include "core/collaboration.hpp"

#include <absl/container/btree_map.h>
#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <utility>

#include "core/clock.hpp"
#include "core/collaboration/comments.hpp"
#include "core/collaboration/entered.hpp"
#include "core/collaboration/nodes.hpp"
#include "core/collaboration/projection.hpp"
#include "zorl-common/bytes.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/container/richtext/config.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::collaboration {

namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;

template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

constexpr std::string_view kTreeMissing =
    "The container does not exist in the document. Use `try_get_tree` or `get_container` to "
    "check for existence.";
constexpr std::string_view kMapMissing =
    "The container does not exist in the document. Use `try_get_map` or `get_container` to "
    "check for existence.";

}  // namespace

// ---- CollaborationError ----

std::string CollaborationError::message() const {
  using E = CollaborationError;
  return std::visit(
      Overload{
          [](const E::NoDocument&) -> std::string { return "the peer holds no document"; },
          [](const E::NoSuchNode& e) { return fmt::format("no node carries the id {}", e.id); },
          [](const E::WrongKind& e) {
            return fmt::format("node {} is a {} node, not {}", e.id, e.found, e.wanted);
          },
          [](const E::Malformed& e) {
            return fmt::format("a tree node is missing its {}", e.part);
          },
          [](const E::OutOfRange& e) {
            return fmt::format("{}..{} is outside the {} characters of node {}", e.start, e.end,
                               e.len, e.id);
          },
          [](const E::EmptyAlt& e) { return fmt::format("alt {} has no children", e.alt); },
          [](const E::CannotDeleteRoot&) -> std::string {
            return "the document's root cannot be deleted";
          },
          [](const E::NotSiblings& e) {
            return fmt::format("nodes {} and {} are not siblings", e.first, e.second);
          },
          [](const E::Reversed& e) {
            return fmt::format("node {} comes before node {}", e.second, e.first);
          },
          [](const E::DestinationInRun& e) {
            return fmt::format("node {} is inside the run being moved", e.id);
          },
          [](const E::NotAnAlternative& e) {
            return fmt::format("node {} is not an alternative of alt {}", e.child, e.alt);
          },
          [](const E::Unreachable&) -> std::string {
            return "the quenna at that version is no longer kept";
          },
          [](const E::Zorl& e) { return e.error.message(); },
          [](const E::Encode& e) { return e.error.message(); },
          [](const E::Render& e) { return e.error.message(); },
          [](const E::Anchor& e) { return std::string(zorl_internal::cursor::message(e.reason)); },
          [](const E::TooDeep&) -> std::string {
            return fmt::format("the quenna is nested deeper than {} levels", kMaxDepth);
          },
      },
      v_);
}

std::string CollaborationError::debug() const {
  using E = CollaborationError;
  return std::visit(
      Overload{
          [](const E::NoDocument&) -> std::string { return "NoDocument"; },
          [](const E::NoSuchNode& e) { return fmt::format("NoSuchNode({})", e.id); },
          [](const E::WrongKind& e) {
            return fmt::format("WrongKind {{ id: {}, found: {:?}, wanted: {:?} }}", e.id, e.found,
                               e.wanted);
          },
          [](const E::Malformed& e) { return fmt::format("Malformed({:?})", e.part); },
          [](const E::OutOfRange& e) {
            return fmt::format("OutOfRange {{ id: {}, start: {}, end: {}, len: {} }}", e.id,
                               e.start, e.end, e.len);
          },
          [](const E::EmptyAlt& e) { return fmt::format("EmptyAlt({})", e.alt); },
          [](const E::CannotDeleteRoot&) -> std::string { return "CannotDeleteRoot"; },
          [](const E::NotSiblings& e) {
            return fmt::format("NotSiblings({}, {})", e.first, e.second);
          },
          [](const E::Reversed& e) { return fmt::format("Reversed({}, {})", e.first, e.second); },
          [](const E::DestinationInRun& e) { return fmt::format("DestinationInRun({})", e.id); },
          [](const E::NotAnAlternative& e) {
            return fmt::format("NotAnAlternative {{ alt: {}, child: {} }}", e.alt, e.child);
          },
          [](const E::Unreachable&) -> std::string { return "Unreachable"; },
          [](const E::Zorl& e) { return fmt::format("Zorl({})", e.error.message()); },
          [](const E::Encode& e) { return fmt::format("Encode({})", e.error.message()); },
          [](const E::Render& e) { return fmt::format("Render({})", e.error.debug()); },
          [](const E::Anchor& e) {
            return fmt::format("Anchor({})", zorl_internal::cursor::message(e.reason));
          },
          [](const E::TooDeep&) -> std::string { return "TooDeep"; },
      },
      v_);
}

// ---- Peer ----

Result<void> check_text(std::string_view text, std::string_view what) {
  if (zorl_common::utf::is_ascii(text) || zorl_common::utf::is_valid_utf8(text)) return {};
  return std::unexpected(CollaborationError(
      zorl_common::ZorlError::ArgErr{fmt::format("The {} is not valid UTF-8", what)}));
}

Result<void> check_comment(const comment::Comment& comment) {
  if (auto ok = check_text(comment.author.name, "author's name"); !ok) return ok;
  if (auto ok = check_text(comment.body, "comment"); !ok) return ok;
  for (const comment::Reply& reply : comment.replies) {
    if (auto ok = check_text(reply.author.name, "author's name"); !ok) return ok;
    if (auto ok = check_text(reply.body, "reply"); !ok) return ok;
  }
  if (comment.resolved) return check_text(comment.resolved->by.name, "author's name");
  return {};
}

PeerID fresh_peer_id() {
  const std::uint64_t low = clock::ulid().lo;
  return low == ~std::uint64_t{0} ? 0 : low;
}

Peer::Peer(PeerID peer) : Peer(peer, true) {}

Peer::Peer(PeerID peer, bool listening) : doc_(EngineDoc::new_doc()) {
  doc_->start_auto_commit();
  if (!doc_->set_peer_id(peer)) zorl_common::die("a fresh doc accepts a peer id");
  if (!tree().enable_fractional_index(0)) zorl_common::die("a fresh doc takes tree positions");
  using zorl_internal::container::richtext::config::ExpandRule;
  using zorl_internal::container::richtext::config::StyleConfig;
  using zorl_internal::container::richtext::config::StyleConfigMap;
  StyleConfigMap styles;
  styles.insert("comment", StyleConfig{ExpandRule::Neither});
  doc_->config_text_style(std::move(styles));
  if (listening) projection_ = std::make_unique<Projection>(doc_);
}

Peer::Peer(Peer&&) noexcept = default;
Peer& Peer::operator=(Peer&&) noexcept = default;
Peer::~Peer() = default;

TreeHandler Peer::tree() const {
  auto handler = doc_->try_get_tree(ContainerID::new_root("quenna", ContainerType::Tree));
  if (!handler) zorl_common::die(kTreeMissing);
  return *handler->get_if<TreeHandler>();
}

MapHandler Peer::comments_map() const {
  auto handler = doc_->try_get_map(ContainerID::new_root("comments", ContainerType::Map));
  if (!handler) zorl_common::die(kMapMissing);
  return *handler->get_if<MapHandler>();
}

void Peer::commit() const { doc_->commit_then_renew(); }

namespace {

// The number of levels of `node` (1 for a leaf), counted up to `cap + 1` at most.
std::size_t node_height(const node::Node& root, std::size_t cap) {
  struct Frame {
    const node::Node* node;
    std::size_t level;
  };
  std::vector<Frame> stack{{&root, 1}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    const Frame top = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, top.level);
    if (deepest > cap) return cap + 1;
    for (const node::Node& child : top.node->children()) stack.push_back({&child, top.level + 1});
  }
  return deepest;
}

}  // namespace

namespace {

// Comment records written into a fresh document between two commits: a few thousand ops.
constexpr std::size_t kRecordsPerCommit = 1024;
// Ops written into a fresh document by its nodes before a commit: about five for a node, and
// one for each comment mark on its text. Counted in ops, not nodes: 1,024 paragraphs carrying
// a hundred comments each made a transaction of a hundred thousand ops, too large for its
// buffer to be kept for the next one, so every such commit grew a new one by doubling.
constexpr std::size_t kNodeOpsPerCommit = 8192;

// The ops waiting in `doc`'s open transaction.
std::size_t pending_ops(EngineDoc& doc) {
  auto slot = doc.txn().lock();
  return slot->has_value() ? (*slot)->local_ops().size() : 0;
}

// The engine containers writing the records of `comments` makes: the root map holding them,
// and for every thread its record, author and replies list, each reply and its author, and a
// resolution and its author.
std::size_t record_containers(const comment::Comments& comments) {
  std::size_t count = 1;
  for (const auto& [id, thread] : comments.threads) {
    count += 3 + 2 * thread.replies.size() + (thread.resolved ? 2 : 0);
  }
  return count;
}

}  // namespace

Result<Peer> Peer::from_document(PeerID peer, const document::Document& document) {
  // Refused before writing: a tree deeper than this would no longer project.
  if (node_height(document.root, kMaxDepth) > kMaxDepth) {
    return std::unexpected(CollaborationError::TooDeep{});
  }
  // Everything written here is new and the projection reads it afresh: with no listener until
  // the commit, the engine records no event naming every container and restating each
  // comment's marks over the text they cover.
  Peer out(peer, false);
  // Nodes go in by commits of a bounded size too: one transaction holding the ops of 100,000
  // paragraphs grows one buffer of half a million ops, copied again into the change log at
  // its commit. Ops, counters and lamports are the ones a single commit gives.
  const auto node_written = [&] {
    if (pending_ops(*out.doc_) >= kNodeOpsPerCommit) out.commit();
  };
  auto written = nodes::write_node(out.tree(), nodes::TreeParentId::root(), 0, document.root,
                                   document.configuration, document.comments, node_written);
  if (!written) return std::unexpected(std::move(written.error()));
  // The records go in by commits of a bounded size: one transaction holding every op of a
  // document with many comments keeps them all in one growing buffer until its commit, beside
  // the change log's copy of them made there (at 100,000 comments, about a hundred megabytes
  // more at the peak). The changes are the ones one commit would be cut into anyway.
  out.commit();
  // What reading the records back would give is known from what is written: the first
  // projection takes it rather than reading every record out of the engine again.
  absl::btree_map<Ulid, comment::Comment> read;
  out.doc_->reserve_containers(record_containers(document.comments));
  comments::Names names;
  std::size_t since_commit = 0;
  for (const auto& [id, thread] : document.comments.threads) {
    if (auto ok = comments::write_record(out, id, thread, &names); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (++since_commit == kRecordsPerCommit) {
      out.commit();
      since_commit = 0;
    }
    if (std::optional<comment::Comment> back = comments::as_read(thread)) {
      read.emplace_hint(read.end(), id, std::move(*back));
    }
  }
  out.commit();
  out.projection_ = std::make_unique<Projection>(out.doc_);
  out.projection_->hold_threads(std::move(read));
  return out;
}

Result<document::Document> Peer::document() const {
  return projection_->document(tree(), comments_map());
}

Result<void> Peer::document_into(document::Document& held, std::uint64_t& handed) const {
  return projection_->document_into(tree(), comments_map(), held, handed);
}

std::optional<std::vector<Ulid>> Peer::text_change() const { return projection_->text_change(); }

std::optional<TopChange> Peer::top_change() const { return projection_->top_change(); }

Result<void> Peer::apply(std::span<const std::uint8_t> bytes) {
  // Into an empty document, everything is new: the projection's listener is dropped for the
  // import, so the engine builds no event naming every container, and the next projection
  // reads afresh. Into a document already read, the import's events name what it changed (a
  // node it brings back names everything below it), and the projection patches from them as
  // it does after a local edit: another window's keystroke costs what one's own does.
  const bool empty = doc_->oplog_vv().empty();
  if (empty) projection_.reset();
  auto imported = doc_->with_barrier([&] {
    return doc_->_import_with(
        zorl_common::Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), "");
  });
  if (empty) {
    projection_ = std::make_unique<Projection>(doc_);
  } else if (!imported) {
    // A refused import is rolled back, though not every step of it sends an event.
    projection_->clear();
  }
  // Only a change of nodes or their records can bring a node whose id is already indexed.
  if (empty || !imported || projection_->beyond_texts()) node_index_.clear();
  if (!imported) return std::unexpected(CollaborationError(std::move(imported.error())));
  return {};
}

zorl_internal::version::VersionVector Peer::version() const { return doc_->oplog_vv(); }

}  // namespace quenna::collaboration
