#pragma once

// What the alternatives popup lists: one row per take of a choice point (its label and the
// start of its text), the misspellings marked in each row, how a row is drawn, and the popup's
// lifted box around the kit's list. The view's chooser state and its handling of the list's
// events are in document/alternatives.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/palette.hpp"
#include "canvas/spelling.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/geometry.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/list.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::alternatives {

// A row's text is cut to this many characters, the last an ellipsis.
inline constexpr std::size_t kRowCharacters = 56;
// The popup's box: width and the most its list takes before it scrolls (pixels).
inline constexpr float kPopupWidth = 340;
inline constexpr float kListMaxHeight = 208;

// One row: a take, the start of its text and its label.
struct Alternative {
  quenna::Ulid take;
  // The take rendered with white-space runs as single spaces, trimmed, at most 56 characters;
  // empty when the take cannot be rendered.
  std::string text;
  std::optional<std::string> label;
  friend bool operator==(const Alternative&, const Alternative&) = default;
};

// `text` with every run of White_Space as one space and none at the ends; over 56 characters,
// its first 55 followed by "…". Characters are Unicode scalar values.
std::string row_text(std::string_view text);

// The rows of choice point `alt` of `root` in take order, each take rendered under
// `configuration`; empty when `alt` names no node or no choice point.
std::vector<Alternative> alternatives_of(
    const quenna::node::Node& root,
    const absl::flat_hash_map<quenna::Ulid, quenna::Ulid>& configuration, const quenna::Ulid& alt);

// For each item, the byte ranges of its `text` that `misspelled` returns.
using Misspelled = std::function<std::vector<spelling::ByteRange>(std::string_view)>;
std::vector<std::vector<spelling::ByteRange>> check(const std::vector<Alternative>& items,
                                                    const Misspelled& misspelled);

// The list's delegate: the rows, their marks, and the row selected when the list opens.
class AlternativeList final : public ui::kit::ListDelegate {
 public:
  // Rows with no marks (as the no-op checker leaves them), drawn with `misspelling` as the
  // colour of the marks once there are some.
  AlternativeList(std::vector<Alternative> items, std::size_t selected, ui::Hsla misspelling);

  // The same list with every row's marks asked of `checker`.
  AlternativeList with_checker(const std::shared_ptr<spelling::SpellChecker>& checker) &&;

  // The styled runs of row `row`'s text in `style`: plain runs, and runs underlined 1 px in
  // `misspelling` over its marks. A mark is skipped when it starts before the end of the last
  // one kept, is empty, ends past the text or does not fall on character boundaries. No runs
  // for an empty text or a row past the end.
  std::vector<ui::TextRun> runs(std::size_t row, const ui::TextStyle& style,
                                ui::Hsla misspelling) const;

  // Row `row`'s element (id "alternative-" and the take's ULID): the label, muted at 0.75 of
  // the text size, when there is one; then the text, each on one truncated line. None past the
  // end.
  std::optional<ui::AnyElement> render_item(std::size_t row, ui::App& app) const;

  const std::vector<Alternative>& items() const { return items_; }
  const std::vector<std::vector<spelling::ByteRange>>& misspelled() const { return misspelled_; }
  std::size_t selected() const { return selected_; }

  std::size_t row_count() const override { return items_.size(); }
  ui::AnyElement render_row(std::size_t row, bool highlighted, ui::Window& window,
                            ui::App& app) override;

 private:
  std::vector<Alternative> items_;
  std::vector<std::vector<spelling::ByteRange>> misspelled_;
  std::size_t selected_ = 0;
  ui::Hsla misspelling_;
};

// The popup drawn for an open chooser: a lifted box 340 px wide, corners of 4 px, above the
// page at `anchor` (window coordinates) and kept inside the window, holding the list (at most
// 208 px high, padded 0.25 rem). It does not react to presses outside it.
class AlternativesPopup final : public ui::kit::Component {
 public:
  AlternativesPopup(ui::Entity<ui::kit::ListState> list, ui::Bounds anchor, palette::Lift lift)
      : list_(std::move(list)), anchor_(anchor), lift_(lift) {}

  // The box's element id.
  static constexpr std::string_view kId = "quenna-alternatives";

  // The popup as a deferred overlay, ready to be a child of the page's container.
  ui::AnyElement into_overlay() &&;

 protected:
  ui::AnyElement render(ui::Window& window, ui::App& app) override;

 private:
  ui::Entity<ui::kit::ListState> list_;
  ui::Bounds anchor_;
  palette::Lift lift_;
};

}  // namespace quenna_canvas::alternatives
