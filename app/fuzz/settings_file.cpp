// Feeds arbitrary bytes to the settings reader; whenever it accepts a text, setting one key
// must give a text that reads back with that key changed and every other key as before.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings/file.hpp"
#include "zorl-common/die.hpp"

// Takes the first byte as the choice of edit and the rest as the settings text. The edit is made
// twice, by `set` on the text and by hand on the parsed settings, and the edited text must read
// back equal to the latter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quenna_app::appearance::Preference;
  namespace file = quenna_app::settings::file;
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto before = file::parse(text);
  if (!before) {
    // `set` has to refuse whatever `parse` refuses.
    if (file::set(text, "telemetry", true))
      zorl_common::die("a faulty settings text was rewritten");
    return 0;
  }
  quenna_app::settings::Settings expected = *before;
  std::expected<std::string, std::string> after;
  // A first byte of 7 gives 7 % 5 = 2, the telemetry edit; 4, 9 and so on reach the default.
  switch (choice % 5) {
    case 0:
      after = file::set(text, "appearance", "dark");
      expected.appearance = Preference::Dark;
      break;
    case 1:
      // Outer spaces, quotes and a backslash must survive being written and read back.
      after = file::set(text, "composer_font_family", " \"odd\\ face\" ");
      expected.composer_font_family = " \"odd\\ face\" ";
      break;
    case 2:
      after = file::set(text, "telemetry", false);
      expected.telemetry = false;
      break;
    case 3:
      after = file::set(text, "show_welcome", true);
      expected.show_welcome = true;
      break;
    default:
      after = file::set(text, "show_context_bar", false);
      expected.show_context_bar = false;
      break;
  }
  if (!after) zorl_common::die("set refused a text that parse accepted");
  if (after->empty() || after->back() != '\n') zorl_common::die("set left no final line feed");
  auto reread = file::parse(*after);
  if (!reread) zorl_common::die("set made a text that does not read");
  if (*reread != expected) zorl_common::die("set changed another key or missed its own");
  return 0;
}
