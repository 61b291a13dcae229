#pragma once

// The text system: fonts, resolution with fallback, and shaping of styled text into wrapped
// lines, on Pango (HarfBuzz and fontconfig beneath it).
//
// Positions in text are UTF-8 byte offsets, always; the caret's characters and the input
// method's UTF-16 units are converted by the callers. Lengths are logical pixels.
//
// A `ShapedLine` is one paragraph (text without line feeds) wrapped into visual rows. Its
// horizontal positions are given "unwrapped": as if the whole paragraph were one row, rows laid
// end to end. Row r begins at `row_x(r)` in that coordinate, so a position inside row r is
// `x_for_index(i) - row_x(r)` from the row's left edge.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.hpp"
#include "ui/scene.hpp"

namespace ui {

enum class FontStyle { Normal, Italic, Oblique };

// A font description: the family, OpenType feature settings ("liga=0", "calt"), families tried
// in order for characters the family lacks, the weight (100..900) and the style.
struct Font {
  std::string family;
  std::vector<std::string> features;
  std::vector<std::string> fallbacks;
  float weight = 400;
  FontStyle style = FontStyle::Normal;
  friend bool operator==(const Font&, const Font&) = default;
};

struct UnderlineStyle {
  float thickness = 1;
  std::optional<Hsla> color;  // the run's colour when absent
  bool wavy = false;
  friend bool operator==(const UnderlineStyle&, const UnderlineStyle&) = default;
};

struct StrikethroughStyle {
  float thickness = 1;
  std::optional<Hsla> color;  // the run's colour when absent
  friend bool operator==(const StrikethroughStyle&, const StrikethroughStyle&) = default;
};

// A stretch of `len` bytes of text in one font and colour, with optional decorations.
struct TextRun {
  std::size_t len = 0;
  Font font;
  Hsla color = Hsla::black();
  std::optional<Hsla> background;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

enum class TextError {
  InvalidUtf8,
  RunsDoNotCoverText,
  RunSplitsCharacter,
  FontUnreadable,
  FontNotWritten,
  NotFinite,
};

// The fixed sentence of an error.
std::string_view message(TextError error);

// A byte offset that either lies under the point asked about (`found`) or is the nearest one.
struct IndexHit {
  std::size_t index = 0;
  bool found = false;
  friend bool operator==(const IndexHit&, const IndexHit&) = default;
};

// One shaped glyph: its glyph id, the byte offset of the cluster it belongs to, its x in the
// unwrapped line, its advance and its vertical offset from the baseline (down is positive).
struct ShapedGlyph {
  std::uint32_t id = 0;
  std::size_t index = 0;
  float x = 0;
  float advance = 0;
  float y_offset = 0;
  bool paintable = true;  // false for empty or missing glyphs, which still take part in hits
};

// Consecutive glyphs of one row, one font and one text run (hence one colour and decoration).
struct ShapedRun {
  std::size_t row = 0;
  std::size_t text_run = 0;  // index into the runs the line was shaped with
  FontRef font;
  float font_size = 0;
  float underline_offset = 0;      // below the baseline
  float strikethrough_offset = 0;  // above the baseline
  std::vector<ShapedGlyph> glyphs;
};

// One paragraph shaped and wrapped. Immutable once built; share it as shared_ptr<const>.
class ShapedLine {
 public:
  // A line of no text: one row, zero width, no glyphs. Stands in for text that could not be
  // shaped.
  static std::shared_ptr<const ShapedLine> empty(float font_size);

  // The text it was shaped from (byte offsets refer to it).
  const std::string& text() const { return text_; }
  // Length of the text in bytes.
  std::size_t len() const { return text_.size(); }
  float font_size() const { return font_size_; }
  // Width of the unwrapped line.
  float width() const { return width_; }
  // The width the text was wrapped to; the unwrapped width when it was not wrapped. Never < 0.
  float wrap_width() const { return wrap_width_; }
  // Distance from the top of the line's box to the baseline, and from the baseline down.
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }
  // The byte offset at which each visual row after the first begins, ascending.
  const std::vector<std::size_t>& wrap_starts() const { return wrap_starts_; }
  std::size_t row_count() const { return wrap_starts_.size() + 1; }
  // Start and end byte of row r (r < row_count()).
  std::size_t row_start(std::size_t row) const;
  std::size_t row_end(std::size_t row) const;
  // Unwrapped x at which row r begins.
  float row_x(std::size_t row) const;
  // Width of row r.
  float row_width(std::size_t row) const;
  // The text runs the line was shaped with and its glyphs, row by row, in visual order.
  const std::vector<TextRun>& text_runs() const { return text_runs_; }
  const std::vector<ShapedRun>& runs() const { return runs_; }

  // The x of the first glyph, in run and glyph order, whose byte index is at least `index`, in
  // the unwrapped line; the unwrapped width when there is none.
  float x_for_index(std::size_t index) const;
  // The byte under `point` (relative to the line's top-left corner, rows `line_height` apart),
  // found when the point lies over a glyph of a row; else the row's start (left of the row) or
  // the row's end (right of it), nearest. A point above the first row or below the last is
  // taken in that row, and is never found.
  IndexHit index_for_position(Point point, float line_height) const;
  // The character boundary closest to `point`: found when the point lies over a row's glyphs,
  // nearest otherwise, as above.
  IndexHit closest_index_for_position(Point point, float line_height) const;
  // The size the line takes: its wrap width by row_count() rows of `line_height`.
  Size size(float line_height) const;

  // Adds the line to `scene` with its top-left corner at `origin`, rows `line_height` apart,
  // each row's baseline centred in the row: backgrounds, then glyphs, then decorations.
  std::expected<void, TextError> paint(Scene& scene, const ContentMask& mask, Point origin,
                                       float line_height) const;

 private:
  friend class TextSystem;
  std::size_t row_of_point(float y, float line_height) const;
  bool within_rows(float y, float line_height) const;

  std::string text_;
  float font_size_ = 0;
  float width_ = 0;
  float wrap_width_ = 0;
  float ascent_ = 0;
  float descent_ = 0;
  std::vector<std::size_t> wrap_starts_;
  std::vector<float> row_x_;  // one per row, plus the unwrapped width at the end
  std::vector<TextRun> text_runs_;
  std::vector<ShapedRun> runs_;
  // Every glyph in run and glyph order, for x_for_index; `ordered_` when indices never fall.
  std::vector<std::pair<std::size_t, float>> index_x_;
  bool ordered_ = true;
};

using SharedLine = std::shared_ptr<const ShapedLine>;

// A font resolved by the text system: the family it actually gave, the face's file and index
// (two resolutions gave the same face exactly when these are equal), and whether the family
// asked for was not found, so that another face stands in.
struct ResolvedFont {
  std::string family;
  std::string file;
  int face_index = 0;
  bool fell_back = false;
  bool same_face(const ResolvedFont& other) const {
    return file == other.file && face_index == other.face_index;
  }
};

// Options of a shaping call beyond text, size and runs.
struct ShapeOptions {
  // Wrap the rows at this width; unwrapped when absent, negative or not finite.
  std::optional<float> wrap_width;
  // Cut a single row at this width and end it with an ellipsis; no wrapping then.
  std::optional<float> truncate_width;
};

// The text system. One instance serves a whole process; every call may come from any thread
// (calls are serialised by one internal lock). Lines it returns are plain values, safe to read
// and paint from any thread.
class TextSystem {
 public:
  // A text system over the fonts installed on this computer.
  TextSystem();
  ~TextSystem();
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  // Registers every face in a font file (TrueType, OpenType, collections).
  std::expected<void, TextError> add_font_file(const std::filesystem::path& path);
  // Registers the faces in a font file held in memory (kept in a private file while the text
  // system lives).
  std::expected<void, TextError> add_font_bytes(std::span<const std::uint8_t> bytes);
  // The families that fonts can be asked for by, sorted by name, without repeats.
  std::vector<std::string> families();
  // The face that `font` resolves to (weight and style taken into account).
  ResolvedFont resolve(const Font& font);
  // The advance width of `character` in `font` at `font_size`; none when the face has no glyph
  // for it or the size is not positive.
  std::optional<float> advance(const Font& font, float font_size, char32_t character);

  // Shapes `text`, split at line feeds into paragraphs, each wrapped as the options say; one
  // line per paragraph (a text with no line feed gives one). `runs` must cover the text exactly
  // and end on character boundaries.
  std::expected<std::vector<SharedLine>, TextError> shape_text(std::string_view text,
                                                               float font_size,
                                                               std::span<const TextRun> runs,
                                                               const ShapeOptions& options = {});
  // Shapes one paragraph; a line feed in it is shaped as a space.
  std::expected<SharedLine, TextError> shape_line(std::string_view text, float font_size,
                                                  std::span<const TextRun> runs,
                                                  const ShapeOptions& options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The text system that fonts are registered with at start; created on first use.
std::shared_ptr<TextSystem> shared_text_system();

}  // namespace ui
