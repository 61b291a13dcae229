/*
 * Represents a pending restart purely by the presence of one application global, holding no state
 * here.
 */
#include "app/restart.hpp"

namespace quenna_app::restart {

void mark(ui::App& app) { app.set_global(Restarting{}); }

bool is_restarting(ui::App& app) { return app.has_global<Restarting>(); }

void abandon(ui::App& app) {
  if (app.has_global<Restarting>()) app.remove_global<Restarting>();
}

}  // namespace quenna_app::restart
