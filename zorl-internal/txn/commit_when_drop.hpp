#pragma once

// `CommitWhenDrop`: a guard that commits the document's open transaction when it goes out of
// scope, with its own options filling what the transaction leaves unset. Undo and redo wrap the
// edits of one step in it.

#include <memory>

#include "zorl-internal/txn.hpp"

namespace zorl_internal::zorl {
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace zorl_internal::txn {

// On drop: the guard's origin is used when the transaction's origin is empty (an unset origin
// giving the empty one), its message when the transaction has none, its timestamp when the
// transaction has none. Then the transaction is committed and the next one opened at once. An
// exception of a subscriber is dropped: the change is committed all the same.
class CommitWhenDrop {
 public:
  CommitWhenDrop(std::shared_ptr<zorl::ZorlDoc> doc, CommitOptions options)
      : doc_(std::move(doc)), options_(std::move(options)) {}
  CommitWhenDrop(const CommitWhenDrop&) = delete;
  CommitWhenDrop& operator=(const CommitWhenDrop&) = delete;
  ~CommitWhenDrop();

 private:
  std::shared_ptr<zorl::ZorlDoc> doc_;
  CommitOptions options_;
};

}  // namespace zorl_internal::txn
