/*
 * Passes the input method's questions and edits on to the document view through a weak handle.
 * Each callback enters an update of the view, calls the method that does the work and hands its
 * answer back, so no text or selection is kept here. Callbacks that edit text also pass on the
 * update's context, which the reading ones leave unused.
 */
#include "canvas/document/input.hpp"

#include "canvas/document.hpp"

namespace quenna_canvas::document::input {

// Each callback runs inside an update of the view and answers what the view answers; a view
// already dropped answers nothing.

std::optional<std::string> ViewInput::text_for_range(ui::Utf16Range range,
                                                     std::optional<ui::Utf16Range>& adjusted,
                                                     ui::Window&, ui::App& app) {
  // The lambda captures by reference, which holds because its answer is needed before this
  // function returns. `adjusted` is written inside it, so a dropped view leaves the caller's value
  // as it was.
  auto answer = view_.update(app, [&](DocumentView& view, ui::Context<DocumentView>&) {
    ui::Utf16Range snapped;
    std::string text = view.text_for_range(range, snapped);
    adjusted = snapped;
    return text;
  });
  if (!answer) return std::nullopt;
  // The string is moved out of the local answer, which saves copying the text.
  return std::move(*answer);
}

// The flag for ignoring disabled input has no influence on the answer, and the selection is
// reported as not reversed whichever way it was made.
std::optional<ui::Utf16Selection> ViewInput::selected_text_range(bool, ui::Window&,
                                                                 ui::App& app) {
  auto answer = view_.update(app, [](DocumentView& view, ui::Context<DocumentView>&) {
    return ui::Utf16Selection{view.selected_text_range(), false};
  });
  if (!answer) return std::nullopt;
  return *answer;
}

std::optional<ui::Utf16Range> ViewInput::marked_text_range(ui::Window&, ui::App& app) {
  auto answer = view_.update(app, [](DocumentView& view, ui::Context<DocumentView>&) {
    return view.marked_text_range();
  });
  if (!answer) return std::nullopt;
  return *answer;
}

// Forgets the mark without touching the text; unlike the two replacing callbacks it asks the view
// for nothing further.
void ViewInput::unmark_text(ui::Window&, ui::App& app) {
  (void)view_.update(app, [](DocumentView& view, ui::Context<DocumentView>&) {
    view.marked_text.reset();
  });
}

// A missing range is passed on as missing, so the view decides which text is replaced.
void ViewInput::replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      ui::Window&, ui::App& app) {
  (void)view_.update(app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
    view.replace_text_in_range(range, text, cx);
  });
}

void ViewInput::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range,
                                               std::string_view text,
                                               std::optional<ui::Utf16Range> new_selected_range,
                                               ui::Window&, ui::App& app) {
  (void)view_.update(app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
    view.replace_and_mark_text_in_range(range, text, new_selected_range, cx);
  });
}

// The answer comes from the view alone; the element bounds stored with this handler are not
// consulted.
std::optional<ui::Bounds> ViewInput::bounds_for_range(ui::Utf16Range range, ui::Window&,
                                                      ui::App& app) {
  auto answer = view_.update(app, [&](DocumentView& view, ui::Context<DocumentView>&) {
    return view.bounds_for_range(range);
  });
  if (!answer) return std::nullopt;
  return *answer;
}

// The point is handed on unconverted, so the view receives it in the coordinates the caller used.
std::optional<std::size_t> ViewInput::character_index_for_point(ui::Point point, ui::Window&,
                                                                ui::App& app) {
  auto answer = view_.update(app, [&](DocumentView& view, ui::Context<DocumentView>&) {
    return view.character_index_for_point(point);
  });
  if (!answer) return std::nullopt;
  return *answer;
}

}  // namespace quenna_canvas::document::input
