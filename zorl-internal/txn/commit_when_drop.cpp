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
  doc_->commit_then_renew();
}

}  // namespace zorl_internal::txn
