/*
 * Keeps one process-wide sink behind a mutex and mirrors its presence in an atomic flag. Emitters
 * copy the shared pointer under the lock and call the sink after releasing it, so a sink may
 * itself emit or replace the sink.
 */
#include "zorl-common/diagnostics.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace zorl_common::diagnostics {
namespace {

// Lock: the installed sink; a leaf lock, held only to swap or copy the pointer.
std::mutex sink_mutex;
std::shared_ptr<const Sink> installed;
std::atomic<bool> has_sink{false};

}  // namespace

Sink set_sink(Sink sink) {
  std::shared_ptr<const Sink> next;
  if (sink) next = std::make_shared<const Sink>(std::move(sink));
  std::shared_ptr<const Sink> previous;
  {
    std::lock_guard lock(sink_mutex);
    previous = std::exchange(installed, next);
    has_sink.store(next != nullptr, std::memory_order_release);
  }
  // Copies the old function instead of moving it, since another thread may still be running it.
  return previous ? *previous : Sink{};
}

bool enabled() { return has_sink.load(std::memory_order_acquire); }

void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields) {
  if (!enabled()) return;
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = installed;
  }
  if (sink) (*sink)(Event{level, target, message, fields});
}

}  // namespace zorl_common::diagnostics
