#pragma once

// The alternatives list of the scripted run: in the fork of "give or take" the list of the
// fork's takes is opened with "ctrl-space", one row down previews its take ghosted in the prose,
// "enter" takes it and an undo puts it back; the platform's completion key "alt-escape" opens
// it again, "escape" leaves it with the page as it was and the keyboard on the page; then the
// fork's second take is named "the cold one", shown named in the list, and the naming undone.
// One line per step.

#include <optional>
#include <span>
#include <string>

#include "app/tour/input.hpp"
#include "canvas/alternatives.hpp"
#include "canvas/document.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::alternatives_list {

using View = input::View;

// The stop message of a nested fork of one take, which the naming step cannot name.
inline constexpr std::string_view kNoSecondTake = "the orchard's nested fork has a second take";

// The rows as one text: each row's text in debug form, a named row as its name in debug
// form, " / " and its text in debug form; rows joined by ", ".
std::string listed(std::span<const quenna_canvas::alternatives::Alternative> rows);
// The open list's rows as above; the empty text with no list open.
std::string listed(const quenna_canvas::document::DocumentView& canvas);

// The scenario.
ui::Task<void> alternatives_list(ui::Duration pace, View canvas, ui::WindowHandle window,
                                 ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::alternatives_list
