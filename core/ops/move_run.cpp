/*
 * Moves a run of siblings by copying their parent's children into two lists, the run and the rest,
 * and splicing the run back into the rest. `move_run` first makes sure both ends stand in one
 * sequence and in order, then has `seat` locate the destination, then rebuilds that sequence
 * inside a new document. The checks run in a fixed order, so when several things are wrong the
 * earliest one decides the error. The input document is only read.
 */
#include "core/ops/move_run.hpp"

#include <iterator>
#include <utility>
#include <vector>

#include "core/tree.hpp"

namespace quenna::ops::move_run {

std::expected<Seat, MoveRunError> seat(const node::Node& root, const Ulid& seat) {
  if (const auto parent = tree::find_parent_recursive(root, seat)) {
    return Seat{parent->first, parent->second};
  }
  // Having no parent has two causes, which this second lookup tells apart: the id is absent, or it
  // is the root's.
  if (!tree::find_node(root, seat)) return std::unexpected(MoveRunError::NodeNotFound{seat});
  return std::unexpected(MoveRunError::NotSiblings{seat, seat});
}

std::expected<document::Document, MoveRunError> move_run(const document::Document& document,
                                                         const Ulid& first, const Ulid& last,
                                                         const std::optional<Ulid>& seat_id) {
  const node::Node& root = document.root;
  const auto first_at = tree::find_parent_recursive(root, first);
  if (!first_at) {
    if (!tree::find_node(root, first)) return std::unexpected(MoveRunError::NodeNotFound{first});
    return std::unexpected(MoveRunError::NotSiblings{first, last});
  }
  const auto last_at = tree::find_parent_recursive(root, last);
  if (!last_at) {
    if (!tree::find_node(root, last)) return std::unexpected(MoveRunError::NodeNotFound{last});
    return std::unexpected(MoveRunError::NotSiblings{first, last});
  }
  const Ulid& parent_id = first_at->first;
  const node::Node* parent = tree::find_node(root, parent_id);
  // Refuses ends under different parents, and also a shared parent that is not a sequence, such as
  // a choice point.
  if (last_at->first != parent_id || !parent || !parent->is<node::Seq>()) {
    return std::unexpected(MoveRunError::NotSiblings{first, last});
  }
  const std::size_t i = first_at->second;
  const std::size_t j = last_at->second;
  // Equal positions pass, so a run may be a single node.
  if (j < i) return std::unexpected(MoveRunError::Reversed{first, last});

  const auto children = parent->children();
  std::vector<node::Node> slice(children.begin() + static_cast<std::ptrdiff_t>(i),
                                children.begin() + static_cast<std::ptrdiff_t>(j + 1));
  std::vector<node::Node> rest(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(i));
  rest.insert(rest.end(), children.begin() + static_cast<std::ptrdiff_t>(j + 1), children.end());

  std::size_t at = rest.size();
  // Tested before the lookup: `first` stands at `i`, inside the run, and would be refused as
  // `InsideRun`. Inserting at `i` restores the old order.
  if (seat_id && *seat_id == first) {
    at = i;
  } else if (seat_id) {
    const auto found = seat(root, *seat_id);
    if (!found) {
      // `seat` names the root twice in this error; the caller is told of the run's first node and
      // the seat instead.
      if (found.error().get_if<MoveRunError::NotSiblings>()) {
        return std::unexpected(MoveRunError::NotSiblings{first, *seat_id});
      }
      return std::unexpected(found.error());
    }
    if (found->parent != parent_id) {
      return std::unexpected(MoveRunError::NotSiblings{first, *seat_id});
    }
    if (found->position >= i && found->position <= j) {
      return std::unexpected(MoveRunError::InsideRun{*seat_id});
    }
    // `at` indexes `rest`, so a seat behind the run drops by the run's length. With children a b c
    // d e, moving b to c (1 to 2) before e (4) gives 4 - 2 = 2, and a d e becomes a d b c e.
    at = found->position < i ? found->position : found->position - (j - i + 1);
  }

  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at),
              std::make_move_iterator(slice.begin()), std::make_move_iterator(slice.end()));
  // The rebuilt sequence keeps the parent's id, so references to it by id still hold.
  auto replaced = tree::replace_node(root, parent_id, node::Node::seq(parent_id, std::move(rest)));
  if (!replaced) return std::unexpected(MoveRunError::NodeNotFound{parent_id});
  return document::Document{std::move(*replaced), document.configuration,
                            document.comments.clone()};
}

fmt::appender MoveRunError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, NodeNotFound>) {
          return fmt::format_to(out, "Node not found: {}", e.node);
        } else if constexpr (std::is_same_v<Case, NotSiblings>) {
          return fmt::format_to(out, "Nodes {} and {} are not children of one sequence", e.first,
                                e.last);
        } else if constexpr (std::is_same_v<Case, Reversed>) {
          return fmt::format_to(out, "Node {} comes before node {}", e.last, e.first);
        } else {
          static_assert(std::is_same_v<Case, InsideRun>);
          return fmt::format_to(out, "Node {} is inside the run being moved", e.node);
        }
      },
      value_);
}

}  // namespace quenna::ops::move_run
