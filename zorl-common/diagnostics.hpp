#pragma once

// The engine's diagnostics: structured events (level, target, message, named fields) handed
// to one installed sink. With no sink installed, emitting costs one atomic load and nothing is
// printed; the engine never writes diagnostics anywhere by itself.

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zorl_common::diagnostics {

enum class Level { Trace, Debug, Info, Warn, Error };

// One named field of an event, its value already rendered as text.
struct Field {
  std::string_view name;
  std::string value;
};

// One event as the sink sees it; the views are valid only during the call.
struct Event {
  Level level = Level::Trace;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

using Sink = std::function<void(const Event&)>;

// Installs `sink` for the whole process (an empty function removes it) and returns the one it
// replaces. The sink may be called from any thread, never while the sink lock is held.
Sink set_sink(Sink sink);

// Whether a sink is installed; callers may skip building fields when not.
bool enabled();

// Hands the event to the installed sink, if any.
void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields = {});

}  // namespace zorl_common::diagnostics
