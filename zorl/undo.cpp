/*
 * Sets the starting limit and adapts the push callback, converting each internal event on the
 * stack just before the caller sees it.
 */
#include "zorl/undo.hpp"

#include <utility>

namespace zorl {

UndoManager::UndoManager(std::shared_ptr<zorl_internal::zorl::ZorlDoc> doc)
    : inner_(std::move(doc)) {
  inner_.set_max_undo_steps(100);
}

void UndoManager::set_on_push(OnPush callback) {
  // Wrapping an empty function would install a callback that throws when called.
  if (!callback) {
    inner_.set_on_push(nullptr);
    return;
  }
  inner_.set_on_push(
      [callback = std::move(callback)](UndoOrRedo kind, CounterSpan span,
                                       const zorl_internal::event::DiffEvent* internal) {
        if (internal == nullptr) return callback(kind, span, nullptr);
        const event::DiffEvent converted = event::DiffEvent::from(*internal);
        return callback(kind, span, &converted);
      });
}

}  // namespace zorl
