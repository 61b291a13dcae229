#include "ui/channel.hpp"

namespace ui::detail {

void Parked::wake() const {
  auto alive = life.lock();
  if (!alive) return;
  auto dispatcher = alive->dispatcher.lock();
  if (!dispatcher) return;
  // Resumed from the dispatcher's queue, never inside the sender's call: the sender may be
  // on another thread, or in the middle of an update the woken task would re-enter.
  dispatcher->post([weak = life, leaf = leaf] {
    if (auto chain = weak.lock()) resume_chain(chain, leaf);
  });
}

}  // namespace ui::detail
