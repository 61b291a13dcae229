#pragma once

// What the take acts of the view share.

#include <memory>
#include <optional>
#include <string_view>

#include "canvas/spans/retake.hpp"
#include "core/cursor.hpp"
#include "core/session.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_canvas::document::takes {

// Writes `prefix`, the error's text and a line feed to standard error.
void report_failure(std::string_view prefix, const quenna::session::SessionError& error);

// Whether a span of `map` of the caret's run holds its offset, both ends included.
bool shows_caret(const quenna::cursor::RenderMap& map, const quenna::cursor::Cursor& caret);

// The page's rendering and the map it was made from.
struct Page {
  std::shared_ptr<const spans::Rendered> rendered;
  std::shared_ptr<const quenna::cursor::RenderMap> map;
};
// The page's, when made from the document as it is now under its own configuration; else none.
std::optional<Page> current_page(const DocumentView& view);

// The view's document read with choice point `alt` showing one take after another: from the
// page's own reading when it is current, else each rendered whole.
class TakeReader {
 public:
  TakeReader(const DocumentView& view, const quenna::Ulid& alt);
  // The document under `configuration`: its own configuration with `alt` mapped to a take.
  spans::retake::Reading read(const spans::retake::Configuration& configuration) const;

 private:
  const DocumentView* view_;
  std::optional<spans::retake::Retake> retake_;
};

}  // namespace quenna_canvas::document::takes
