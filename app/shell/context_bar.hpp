#pragma once

// The window's side of the context bar: whether the bar shows, what situation the page is in,
// how wide the canvas column was when last measured, and the bar's room there. Choosing the
// pieces and fitting them is `quenna_app::context_bar::fit_pieces`; `Shell::context_bar`
// (declared with the shell) puts the two together every frame.
//
// Runs on the UI thread.

#include <memory>
#include <optional>

#include "app/context_bar.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_app::shell::context_bar {

// The canvas column's width as last measured, in pixels; none before the first measure. A
// cell shared between the shell and the column's measuring canvas: copies share one value.
class ColumnWidth {
 public:
  std::optional<float> get() const { return *cell_; }
  void set(float width) { *cell_ = width; }
  friend bool operator==(const ColumnWidth& a, const ColumnWidth& b) { return a.cell_ == b.cell_; }

 private:
  std::shared_ptr<std::optional<float>> cell_ = std::make_shared<std::optional<float>>();
};

// Kept clear between the column's edges and the bar, in pixels.
inline constexpr float kSideMargin = 32;

// The room the bar may take: the measured width less `kSideMargin`, at least 0; none before
// the column was measured.
std::optional<float> room(const ColumnWidth& width);

// The page's situation, the first of: its takes stacked, a comparison, the caret inside a take,
// a selection whose ends differ. None when none applies, or when the choice point or the take
// the situation needs cannot be found among the document's takes.
std::optional<quenna_app::context_bar::Situation> situation_of(
    const quenna_canvas::document::DocumentView& page);

// Widths of texts as the bar draws them: one line in the theme's interface font, at 0.875 of
// the window's root font size, weight 400, rounded up to whole pixels.
quenna_app::context_bar::Measure interface_measure(ui::Window& window, ui::App& app);

}  // namespace quenna_app::shell::context_bar
