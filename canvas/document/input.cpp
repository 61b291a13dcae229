#include "canvas/document/input.hpp"

#include "canvas/document.hpp"

namespace quenna_canvas::document::input {

std::optional<std::string> ViewInput::text_for_range(ui::Utf16Range, std::optional<ui::Utf16Range>&,
                                                     ui::Window&, ui::App&) {
  return std::nullopt;
}

std::optional<ui::Utf16Selection> ViewInput::selected_text_range(bool, ui::Window&, ui::App&) {
  return std::nullopt;
}

std::optional<ui::Utf16Range> ViewInput::marked_text_range(ui::Window&, ui::App&) {
  return std::nullopt;
}

void ViewInput::unmark_text(ui::Window&, ui::App&) {}

void ViewInput::replace_text_in_range(std::optional<ui::Utf16Range>, std::string_view, ui::Window&,
                                      ui::App&) {}

void ViewInput::replace_and_mark_text_in_range(std::optional<ui::Utf16Range>, std::string_view,
                                               std::optional<ui::Utf16Range>, ui::Window&,
                                               ui::App&) {}

std::optional<ui::Bounds> ViewInput::bounds_for_range(ui::Utf16Range, ui::Window&, ui::App&) {
  return std::nullopt;
}

std::optional<std::size_t> ViewInput::character_index_for_point(ui::Point, ui::Window&, ui::App&) {
  return std::nullopt;
}

}  // namespace quenna_canvas::document::input
