#pragma once

// The view as the input method's handler while the page holds the keyboard: the page's paint
// pass registers one for the element's bounds every frame.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/app.hpp"
#include "ui/geometry.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_canvas::document::input {

// Forwards the input method's callbacks to the view (document/editing); once the view is
// dropped each answers that there is nothing to read and changes nothing.
class ViewInput final : public ui::InputHandler {
 public:
  ViewInput(ui::WeakEntity<DocumentView> view, ui::Bounds bounds)
      : view_(std::move(view)), bounds_(bounds) {}

  const ui::WeakEntity<DocumentView>& view() const { return view_; }
  // The page element's bounds when it registered the handler.
  ui::Bounds bounds() const { return bounds_; }

  std::optional<std::string> text_for_range(ui::Utf16Range range,
                                            std::optional<ui::Utf16Range>& adjusted,
                                            ui::Window& window, ui::App& app) override;
  std::optional<ui::Utf16Selection> selected_text_range(bool ignore_disabled_input,
                                                        ui::Window& window, ui::App& app) override;
  std::optional<ui::Utf16Range> marked_text_range(ui::Window& window, ui::App& app) override;
  void unmark_text(ui::Window& window, ui::App& app) override;
  void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                             ui::Window& window, ui::App& app) override;
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      std::optional<ui::Utf16Range> new_selected_range,
                                      ui::Window& window, ui::App& app) override;
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range, ui::Window& window,
                                             ui::App& app) override;
  std::optional<std::size_t> character_index_for_point(ui::Point point, ui::Window& window,
                                                       ui::App& app) override;

 private:
  ui::WeakEntity<DocumentView> view_;
  ui::Bounds bounds_;
};

}  // namespace quenna_canvas::document::input
