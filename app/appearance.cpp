#include "app/appearance.hpp"

namespace quenna_app::appearance {

std::string_view debug_name(Preference preference) {
  switch (preference) {
    case Preference::Light:
      return "Light";
    case Preference::Dark:
      return "Dark";
    case Preference::System:
      break;
  }
  return "System";
}

}  // namespace quenna_app::appearance
