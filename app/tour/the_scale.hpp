#pragma once

// A scenario of the scripted run: the page's heading scale shown on the scale fixture (a
// heading at each of the first four levels, each followed by prose), with a line for every
// block the page placed: its type size, the row height the frame placed it with, the air above
// it and its top. The fixture stays in the window; its file is deleted.

#include <string>

#include "app/tour/headings.hpp"
#include "canvas/typography.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::the_scale {

// The shot's label.
inline constexpr std::string_view kShot =
    "the scale: a heading at each of the first four levels, with prose between them to read "
    "them against";

// The scale line of one placed block: "h{level}" or "prose", the type size (the heading scale
// for levels 1 to 3, else the body size of `typography`), the block's own row height, `air`
// and its top, each rounded to whole pixels and never cut.
std::string scale_line(const headings::Placed& block,
                       const quenna_canvas::typography::Typography& typography, float air);

// The scenario.
ui::Task<void> the_scale(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                         ui::WindowHandle window, ui::AsyncApp async, bool screenshot);

}  // namespace quenna_app::tour::the_scale
