#pragma once

// The history search behind `ZorlDoc::query_pos` for a cursor whose element was deleted: which
// deletion of the element counts as its last one.

#include <optional>

#include "zorl-common/id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/oplog.hpp"

namespace zorl_internal::zorl::query_pos {

// A deletion op of the anchored element and its lamport.
struct Deletion {
  zorl_common::ID op;
  zorl_common::Lamport lamport = 0;
  // Greatest lamport first; on equal lamports the greater peer.
  bool wins_over(const Deletion& other) const {
    return lamport != other.lamport ? lamport > other.lamport : op.peer > other.op.peer;
  }
  friend bool operator==(const Deletion&, const Deletion&) = default;
};

// The last deletion of the element `anchor` in `container`, read from the changes the
// element's insertion had not seen (the whole history after the trimmed start when the
// insertion is gone from it); none when nothing deleted it.
std::optional<Deletion> find_last_deletion(const oplog::OpLog& oplog,
                                           container::idx::ContainerIdx container,
                                           zorl_common::ID anchor);

}  // namespace zorl_internal::zorl::query_pos
