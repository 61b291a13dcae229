/*
 * Divides the children of a sequence into blocks, each a run of markers with the content after it,
 * and works out how one block or a whole section can move. Blocks::of makes the division, moving
 * finds the children to carry, and plan joins these with a destination. Nothing here changes the
 * tree: a plan only names the nodes to move, delete or give a marker. movable answers whether a
 * block can be carried at all, before a destination is known.
 */
#include "core/blocks.hpp"

#include <algorithm>

#include "core/tree.hpp"

namespace quenna::blocks {

std::string MoveBlockError::message() const {
  switch (kind) {
    case Kind::NoBlock:
      return fmt::format("no block of this quenna holds node {}", id);
    case Kind::SharedTake:
      return fmt::format("the block shares take {} with its neighbour", id);
    case Kind::MarkerOutside:
      return fmt::format("marker {} is not a child of the sequence its block belongs to", id);
    case Kind::DestinationInside:
      return "the destination is a boundary inside the block being moved";
    case Kind::Session:
      return session ? session->message() : std::string();
  }
  return std::string();
}

// Walks the children once, in half-open index ranges. Text, marker, level 2 marker, text, marker
// give three entries: content [0,1) without markers; markers [1,3), content [3,4), heading 2;
// markers [4,5) with empty content [5,5). Only the first entry can lack markers, since content
// stops just at a marker or the end.
std::optional<Blocks> Blocks::of(const node::Node& root) {
  const auto* seq = root.get_if<node::Seq>();
  if (seq == nullptr) return std::nullopt;
  Blocks blocks;
  blocks.children = seq->children;
  const std::span<const node::Node> children = blocks.children;
  const std::size_t n = children.size();
  std::optional<Range> run;
  // Smallest section level of the current run, 0 for none (a plain byte keeps GCC's
  // uninitialised-value analysis quiet about an optional copied into each entry).
  std::uint8_t heading = 0;
  auto heading_of = [&]() -> std::optional<node::HeadingLevel> {
    if (heading == 0) return std::nullopt;
    return node::HeadingLevel(heading);
  };
  std::size_t i = 0;
  while (i < n) {
    if (const auto* first = children[i].get_if<node::Marker>(); first != nullptr) {
      std::size_t j = i;
      for (; j < n; ++j) {
        const auto* marker = children[j].get_if<node::Marker>();
        if (marker == nullptr) break;
        if (marker->kind.is_section() && (heading == 0 || marker->kind.level.get() < heading))
          heading = marker->kind.level.get();
      }
      run = Range{i, j};
      i = j;
      if (i == n) blocks.entries.push_back(BlockEntry{run, Range{n, n}, heading_of()});
      continue;
    }
    std::size_t j = i;
    while (j < n && !children[j].is<node::Marker>()) ++j;
    blocks.entries.push_back(BlockEntry{run, Range{i, j}, heading_of()});
    run.reset();
    // Left set, this level would pass to the next run, which can only lower it.
    heading = 0;
    i = j;
  }
  return blocks;
}

std::pair<Ulid, Ulid> Blocks::ends(std::span<const node::Node> children, std::size_t start,
                                   std::size_t end) {
  return {children[start].id(), children[end - 1].id()};
}

std::vector<Ulid> Blocks::markers(std::span<const node::Node> children, std::size_t start,
                                  std::size_t end) {
  std::vector<Ulid> ids;
  for (std::size_t i = start; i < end; ++i) ids.push_back(children[i].id());
  return ids;
}

// Searches depth first and stops at the first marker. The alt reported is the outermost on the
// path to it, not the nearest.
std::optional<FoundMarker> marker_in(const node::Node& node, bool inside_alt,
                                     std::optional<Ulid> outermost) {
  if (node.is<node::Marker>()) return FoundMarker{node.id(), inside_alt ? outermost : std::nullopt};
  if (node.is<node::Alt>()) {
    if (!outermost) outermost = node.id();
    inside_alt = true;
  }
  for (const node::Node& child : node.children()) {
    if (auto found = marker_in(child, inside_alt, outermost)) return found;
  }
  return std::nullopt;
}

namespace {

std::optional<std::size_t> child_holding(std::span<const node::Node> children, const Ulid& id) {
  for (std::size_t j = 0; j < children.size(); ++j) {
    if (tree::find_node(children[j], id) != nullptr) return j;
  }
  return std::nullopt;
}

std::optional<std::size_t> entry_holding(const std::vector<BlockEntry>& entries, std::size_t j) {
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].content.contains(j) || (entries[k].markers && entries[k].markers->contains(j)))
      return k;
  }
  return std::nullopt;
}

std::size_t entry_start(const BlockEntry& entry) {
  return entry.markers ? entry.markers->start : entry.content.start;
}

}  // namespace

std::expected<Moving, MoveBlockError> Blocks::moving(const Ulid& node, bool whole_section) const {
  const auto j = child_holding(children, node);
  if (!j) return std::unexpected(MoveBlockError::no_block(node));
  const auto k = entry_holding(entries, *j);
  if (!k) return std::unexpected(MoveBlockError::no_block(node));
  std::size_t i = *k;
  if (whole_section && entries[*k].heading) {
    // A section ends before the next heading of the same or a smaller level. A level 2 block
    // followed by plain, level 3 and level 2 blocks takes the plain and level 3 ones along.
    const node::HeadingLevel level = *entries[*k].heading;
    while (i + 1 < entries.size() && !(entries[i + 1].heading && *entries[i + 1].heading <= level))
      ++i;
  }
  const std::size_t start = entry_start(entries[*k]);
  const std::size_t end = entries[i].content.end;
  // Markers directly among these children are expected; one nested in a Seq or Alt refuses the
  // move, and the first found decides the error.
  for (std::size_t c = start; c < end; ++c) {
    const node::Node& child = children[c];
    if (!child.is<node::Seq>() && !child.is<node::Alt>()) continue;
    if (auto found = marker_in(child, false, std::nullopt)) {
      if (found->alt) return std::unexpected(MoveBlockError::shared_take(*found->alt));
      return std::unexpected(MoveBlockError::marker_outside(found->marker));
    }
  }
  return Moving{*k, i, start, end};
}

std::expected<std::optional<MovePlan>, MoveBlockError> plan(const node::Node& root,
                                                            const Ulid& node, bool whole_section,
                                                            std::optional<Ulid> destination) {
  const auto blocks = Blocks::of(root);
  if (!blocks) return std::unexpected(MoveBlockError::no_block(node));
  const auto moving = blocks->moving(node, whole_section);
  if (!moving) return std::unexpected(moving.error());
  const auto& entries = blocks->entries;
  const auto children = blocks->children;
  const std::size_t n = children.size();
  const BlockEntry& block = entries[moving->first_block];
  // A final run of markers with no content after it has nothing to carry; moving it alone
  // would leave no content child to anchor the plan.
  if (block.content.start == block.content.end)
    return std::unexpected(MoveBlockError::no_block(node));
  const std::size_t l = moving->start;
  const std::size_t m = moving->end;

  // With no destination the block goes to the end, n. Otherwise h is the start of the block
  // holding the destination, so it never falls between a run and its content.
  std::size_t h = n;
  if (destination) {
    const auto j = child_holding(children, *destination);
    const auto e = j ? entry_holding(entries, *j) : std::nullopt;
    if (!e) return std::unexpected(MoveBlockError::no_block(*destination));
    h = entry_start(entries[*e]);
  }
  // Only a section of several blocks can have h strictly inside it. At either edge the order would
  // stay the same, so the empty optional reports success with nothing to do.
  if (l < h && h < m) return std::unexpected(MoveBlockError::destination_inside());
  if (h == l || h == m) return std::optional<MovePlan>();

  MovePlan out;
  if (h < n) out.destination = children[h].id();
  out.first = children[l].id();
  out.last = children[m - 1].id();
  out.content_start = children[block.content.start].id();

  const std::size_t next_index = moving->last_block + 1;
  const BlockEntry* next = next_index < entries.size() ? &entries[next_index] : nullptr;
  // Once the first block leaves, the next one opens the sequence and can spare a plain run. A
  // heading's run stays, as it carries the level.
  const bool can_borrow = l == 0 && next != nullptr && !next->heading && next->markers;
  if (can_borrow) {
    if (block.markers) {
      out.delete_ids = Blocks::markers(children, next->markers->start, next->markers->end);
    } else {
      // For a, M, b with a moving to the end, M goes ahead of a, giving b, M, a. So first becomes
      // M while last stays a.
      out.borrowed_run = Blocks::ends(children, next->markers->start, next->markers->end);
      out.first = children[next->markers->start].id();
    }
  } else if (!block.markers) {
    // Reached only by an opening block without markers whose next block is a heading, so there is
    // no run to borrow.
    out.marker_before = out.content_start;
  }
  // Here l is above 0, so the borrowing above did not apply. For a, M, b with b moving to the
  // front, M becomes the trailing run, giving b, M, a. A heading keeps its run, so the old front
  // gets a marker instead.
  if (h == 0 && block.markers) {
    const BlockEntry& front = entries.front();
    if (!front.markers) {
      if (!block.heading)
        out.trailing_run = Blocks::ends(children, block.markers->start, block.markers->end);
      else
        out.marker_before = out.destination;
    } else if (!block.heading) {
      out.delete_ids = Blocks::markers(children, block.markers->start, block.markers->end);
    }
  }
  return std::optional<MovePlan>(std::move(out));
}

// Makes the checks of plan that need no destination; plan can still refuse one that is unknown or
// inside the block.
std::expected<void, MoveBlockError> movable(const node::Node& root, const Ulid& node,
                                            bool whole_section) {
  const auto blocks = Blocks::of(root);
  if (!blocks) return std::unexpected(MoveBlockError::no_block(node));
  const auto moving = blocks->moving(node, whole_section);
  if (!moving) return std::unexpected(moving.error());
  // As `plan` answers: a final run of markers with no content after it has nothing to carry.
  const BlockEntry& block = blocks->entries[moving->first_block];
  if (block.content.start == block.content.end)
    return std::unexpected(MoveBlockError::no_block(node));
  return {};
}

}  // namespace quenna::blocks
