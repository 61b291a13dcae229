#include "zorl-internal/txn/commit_when_drop.hpp"

#include "zorl-internal/zorl.hpp"

namespace zorl_internal::txn {

CommitWhenDrop::~CommitWhenDrop() {
  {
    auto slot = doc_->txn().lock();
    if (slot->has_value()) {
      Transaction& open = **slot;
      CommitOptions merged;
      merged.origin = open.origin().as_str().empty() ? options_.origin.value_or(InternalString(""))
                                                     : open.origin();
      merged.commit_msg = open.commit_msg() != nullptr ? open.commit_msg() : options_.commit_msg;
      merged.timestamp = open.timestamp() ? open.timestamp() : options_.timestamp;
      open.set_options(merged);
    }
  }
  try {
    doc_->commit_then_renew();
  } catch (...) {
    // A subscriber threw: the change went in and the next transaction is open (the commit sees
    // to both before rethrowing). A destructor cannot pass the exception on without ending the
    // program.
  }
}

}  // namespace zorl_internal::txn
