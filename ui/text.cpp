/*
 * Shapes text into measured lines with Pango and Fontconfig, answers position queries on those
 * lines and paints them into a scene. TextSystem checks the text runs, takes one lock and goes
 * through a cache keyed by the full input; a miss lays the text out with Pango and copies the
 * result into a ShapedLine. Glyph positions are kept unwrapped, with the rows laid end to end on
 * one x axis, and row_x_ turns them back into positions within a row. A finished line is shared as
 * a constant, so hit testing and painting read it without the lock. Adding a font empties the
 * cache, because known text may then resolve to other faces.
 */
#include "ui/text.hpp"

#include <absl/container/flat_hash_map.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <pango/pango.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "zorl-common/utf.hpp"

namespace ui {

namespace {

// Pango counts in units of 1/1024 of a pixel here, so 12.5 pixels are 12800 units.
constexpr float kScale = PANGO_SCALE;

float from_pango(int units) { return static_cast<float>(units) / kScale; }

// Negative lengths become 0, and the upper bound of 1.0e9 keeps the rounded value inside the range
// of int.
int to_pango(float pixels) {
  double v = std::round(static_cast<double>(pixels) * kScale);
  return static_cast<int>(std::clamp(v, 0.0, 1.0e9));
}

// Folds ASCII letters only; other bytes, including those of UTF-8 sequences, must match exactly.
// This keeps the result independent of the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

PangoStyle style_of(FontStyle style) {
  switch (style) {
    case FontStyle::Italic:
      return PANGO_STYLE_ITALIC;
    case FontStyle::Oblique:
      return PANGO_STYLE_OBLIQUE;
    case FontStyle::Normal:
      break;
  }
  return PANGO_STYLE_NORMAL;
}

struct DescriptionDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using Description = std::unique_ptr<PangoFontDescription, DescriptionDeleter>;

// The family list Pango reads is comma separated, so the family comes first and the fallbacks
// follow in order.
Description description_of(const Font& font, float font_size) {
  std::string families = font.family;
  for (const std::string& f : font.fallbacks) {
    // An empty name would leave an empty entry between two commas in the list.
    if (f.empty()) continue;
    families += ',';
    families += f;
  }
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, families.c_str());
  // A weight that is not finite becomes the normal 400 before the cast, and others are held to 100
  // through 1000, so lround gets a value it can represent.
  float weight = std::isfinite(font.weight) ? std::clamp(font.weight, 100.0f, 1000.0f) : 400.0f;
  pango_font_description_set_weight(d, static_cast<PangoWeight>(std::lround(weight)));
  pango_font_description_set_style(d, style_of(font.style));
  // An absolute size is in device units rather than points, so 16 pixels become 16384 units
  // whatever the resolution is. The minimum of one unit keeps a zero or tiny size from reaching
  // Pango as 0.
  pango_font_description_set_absolute_size(d, std::max(to_pango(font_size), 1));
  return Description(d);
}

// Pango takes the features as one comma separated string. The result is empty when there are none,
// which the caller uses to leave the attribute out.
std::string joined_features(const Font& font) {
  std::string out;
  for (const std::string& f : font.features) {
    if (!out.empty()) out += ',';
    out += f;
  }
  return out;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole program. The last return
// serves values outside the enumeration.
std::string_view message(TextError error) {
  switch (error) {
    case TextError::InvalidUtf8:
      return "the text is not valid UTF-8";
    case TextError::RunsDoNotCoverText:
      return "the text runs do not cover the text exactly";
    case TextError::RunSplitsCharacter:
      return "a text run ends inside a character";
    case TextError::FontUnreadable:
      return "the font could not be read";
    case TextError::FontNotWritten:
      return "the font could not be stored for loading";
    case TextError::NotFinite:
      return "the line cannot be painted at a position that is not a finite number";
  }
  return "the text could not be shaped";
}

// ---------------------------------------------------------------------------------------------
// ShapedLine

std::shared_ptr<const ShapedLine> ShapedLine::empty(float font_size) {
  auto line = std::make_shared<ShapedLine>();
  line->font_size_ = font_size;
  line->row_x_ = {0, 0};  // the one row's start, then the unwrapped width
  return line;
}

// Row 0 has no entry in wrap_starts_, so row n starts at entry n - 1. A row past the end is
// clamped to the last one. With wrap_starts_ {6, 11}, rows 0, 1 and 2 start at 0, 6 and 11.
std::size_t ShapedLine::row_start(std::size_t row) const {
  return row == 0 ? 0 : wrap_starts_[std::min(row, wrap_starts_.size()) - 1];
}

// A row ends where the next one starts, and the last row ends with the text. The range is half
// open, so the end is also the caret position after the row.
std::size_t ShapedLine::row_end(std::size_t row) const {
  return row < wrap_starts_.size() ? wrap_starts_[row] : text_.size();
}

float ShapedLine::row_x(std::size_t row) const { return row_x_[std::min(row, row_x_.size() - 1)]; }

// Works for the last row too, because row_x_ holds one entry more than there are rows: the total
// width. With row_x_ {0, 100, 160} the rows are 100 and 60 wide.
float ShapedLine::row_width(std::size_t row) const { return row_x(row + 1) - row_x(row); }

// The result is on the unwrapped axis; subtract row_x of the row to get a position inside it. An
// index inside a cluster takes the x of the next glyph with an index at least as large, and an
// index past the last glyph gives the full width.
float ShapedLine::x_for_index(std::size_t index) const {
  // Binary search needs the indices in ascending order, which mixed writing directions can break,
  // so other lines are scanned in visual order.
  if (ordered_) {
    auto it = std::lower_bound(index_x_.begin(), index_x_.end(), index,
                               [](const auto& g, std::size_t i) { return g.first < i; });
    return it == index_x_.end() ? width_ : it->second;
  }
  for (const auto& [i, x] : index_x_) {
    if (i >= index) return x;
  }
  return width_;
}

// Clamps to an existing row: with a line height of 20 and two rows, y = 45 gives floor(2.25) = 2
// and is held to row 1. The negated comparisons also send NaN to row 0, and the minimum is taken
// in double so that a huge y never reaches the integer cast.
std::size_t ShapedLine::row_of_point(float y, float line_height) const {
  if (!(line_height > 0) || !(y > 0)) return 0;
  double row = std::floor(static_cast<double>(y) / line_height);
  double last = static_cast<double>(row_count() - 1);
  return static_cast<std::size_t>(std::min(row, last));
}

namespace {

// The glyphs of one row in visual order, as (index, left, advance) relative to the row.
struct RowGlyph {
  std::size_t index;
  float left;
  float advance;
};

// Subtracts the start of the row, because the stored x values run on across rows while a point's x
// starts at 0 in each row.
std::vector<RowGlyph> row_glyphs(const ShapedLine& line, std::size_t row) {
  std::vector<RowGlyph> out;
  float base = line.row_x(row);
  for (const ShapedRun& run : line.runs()) {
    if (run.row != row) continue;
    for (const ShapedGlyph& g : run.glyphs) out.push_back({g.index, g.x - base, g.advance});
  }
  return out;
}

}  // namespace

// Tells a point truly over the rows from one that row_of_point clamped to the first or last row.
// The lower edge is excluded.
bool ShapedLine::within_rows(float y, float line_height) const {
  return y >= 0 && y < line_height * static_cast<float>(row_count());
}

// Finds the glyph whose box contains the point. Left of the row gives the row's start and beyond
// its glyphs the row's end, both with the flag false; a point above or below the rows still gets
// an index, but also with false.
IndexHit ShapedLine::index_for_position(Point point, float line_height) const {
  std::size_t row = row_of_point(point.y, line_height);
  if (!(point.x >= 0)) return {row_start(row), false};
  bool over_rows = within_rows(point.y, line_height);
  for (const RowGlyph& g : row_glyphs(*this, row)) {
    // The box is half open, so an edge shared by two glyphs belongs to the one on the right.
    if (point.x >= g.left && point.x < g.left + g.advance) return {g.index, over_rows};
  }
  return {row_end(row), false};
}

// Rounds to the nearer caret boundary, where index_for_position names the glyph under the point.
// For a glyph at left 10 with advance 8 the middle is 14: x = 13 gives the glyph's own index, x =
// 15 the index after its cluster.
IndexHit ShapedLine::closest_index_for_position(Point point, float line_height) const {
  std::size_t row = row_of_point(point.y, line_height);
  if (!(point.x >= 0)) return {row_start(row), false};
  std::vector<RowGlyph> glyphs = row_glyphs(*this, row);
  for (const RowGlyph& g : glyphs) {
    if (!(point.x >= g.left && point.x < g.left + g.advance)) continue;
    bool over_rows = within_rows(point.y, line_height);
    if (point.x < g.left + g.advance / 2) return {g.index, over_rows};
    // The boundary after this glyph's cluster: the next larger index in the row, or the row's
    // end.
    std::size_t next = row_end(row);
    // Looks through the whole row, since visual order need not be text order and several glyphs
    // can share one index. With indices 0, 0, 3, 4 the boundary after index 0 is 3.
    for (const RowGlyph& other : glyphs) {
      if (other.index > g.index && other.index < next) next = other.index;
    }
    return {next, over_rows};
  }
  return {row_end(row), false};
}

// The width was settled during shaping: the requested wrap width for wrapped text, otherwise the
// measured width. Only the height depends on the line height given here.
Size ShapedLine::size(float line_height) const {
  return {wrap_width_, line_height * static_cast<float>(row_count())};
}

// Paints in three passes: backgrounds, glyphs, then underlines and strikethroughs. Were each run
// painted completely in turn, the background of one run could cover glyphs of its neighbour that
// reach over the edge.
std::expected<void, TextError> ShapedLine::paint(Scene& scene, const ContentMask& mask,
                                                 Point origin, float line_height) const {
  // Checked before anything is added, so a failed call leaves the scene unchanged.
  if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(line_height)) {
    return std::unexpected(TextError::NotFinite);
  }
  // Centres the ascent and descent in the line height. With a line height of 20, ascent 12 and
  // descent 4, the baseline lies (20 + 12 - 4) / 2 = 14 below the row's top, leaving 2 above and 2
  // below the text.
  auto baseline_of = [&](std::size_t row) {
    return origin.y + line_height * static_cast<float>(row) +
           (line_height + ascent_ - descent_) / 2;
  };
  // The horizontal span of a run, taken from its glyphs and moved to scene coordinates. Without
  // glyphs the starting values would give a negative width, which becomes 0.
  auto extent = [&](const ShapedRun& run) {
    float left = 1e30f, right = -1e30f;
    for (const ShapedGlyph& g : run.glyphs) {
      left = std::min(left, g.x);
      right = std::max(right, g.x + g.advance);
    }
    float base = row_x(run.row);
    return std::pair{origin.x + left - base, std::max(right - left, 0.0f)};
  };
  for (const ShapedRun& run : runs_) {
    const TextRun& style = text_runs_[run.text_run];
    if (!style.background || run.glyphs.empty()) continue;
    auto [x, w] = extent(run);
    Quad q;
    q.bounds = {x, origin.y + line_height * static_cast<float>(run.row), w, line_height};
    q.mask = mask;
    q.background = *style.background;
    scene.primitives.emplace_back(q);
  }
  for (const ShapedRun& run : runs_) {
    const TextRun& style = text_runs_[run.text_run];
    GlyphRun out;
    out.font = run.font;
    out.font_size = run.font_size;
    out.color = style.color;
    out.mask = mask;
    float base = row_x(run.row);
    float baseline = baseline_of(run.row);
    std::size_t first = text_.size(), last = 0;
    for (const ShapedGlyph& g : run.glyphs) {
      first = std::min(first, g.index);
      last = std::max(last, g.index);
      // The index range above already includes this glyph, so characters without a drawable glyph
      // still count in the run's text.
      if (!g.paintable) continue;
      out.glyphs.push_back({g.id, {origin.x + g.x - base, baseline + g.y_offset}});
    }
    // A run with nothing to draw adds no glyph primitive, but its background and decorations are
    // handled by the other two passes.
    if (out.glyphs.empty()) continue;
    // The run's text reaches to the next cluster after its last glyph.
    std::size_t end = row_end(run.row);
    std::size_t stop = end;
    for (std::size_t i = last + 1; i <= end; ++i) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are stepped over. If the last
      // glyph is at index 4 and its character has three bytes, bytes 5 and 6 are skipped and stop
      // is 7.
      if (i == end || (text_[i] & 0xC0) != 0x80) {
        stop = i;
        break;
      }
    }
    if (first < stop) out.text = text_.substr(first, stop - first);
    auto [x, w] = extent(run);
    out.bounds = {x, origin.y + line_height * static_cast<float>(run.row), w, line_height};
    scene.primitives.emplace_back(std::move(out));
  }
  for (const ShapedRun& run : runs_) {
    const TextRun& style = text_runs_[run.text_run];
    if (run.glyphs.empty() || (!style.underline && !style.strikethrough)) continue;
    auto [x, w] = extent(run);
    float baseline = baseline_of(run.row);
    if (style.underline) {
      Underline u;
      // Scene y grows downwards, so the underline offset is added to the baseline, while the
      // strikethrough offset below is a height above it and is subtracted.
      u.origin = {x, baseline + run.underline_offset};
      u.mask = mask;
      u.width = w;
      u.thickness = style.underline->thickness;
      // A decoration without its own colour takes the colour of the text.
      u.color = style.underline->color.value_or(style.color);
      u.wavy = style.underline->wavy;
      scene.primitives.emplace_back(u);
    }
    if (style.strikethrough) {
      Underline u;
      u.origin = {x, baseline - run.strikethrough_offset};
      u.mask = mask;
      u.width = w;
      u.thickness = style.strikethrough->thickness;
      u.color = style.strikethrough->color.value_or(style.color);
      scene.primitives.emplace_back(u);
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// TextSystem

struct TextSystem::Impl {
  // Here, not in the anonymous namespace: GCC warns when fields of Impl, which has linkage,
  // hold such types in a file compiled together with others.
  struct ObjectDeleter {
    // Gives up one GObject reference, so an Object must be built from a reference that its holder
    // owns.
    void operator()(gpointer p) const { g_object_unref(p); }
  };
  template <typename T>
  using Object = std::unique_ptr<T, ObjectDeleter>;

  // `mutex` guards every member below: Pango's font map and context are not thread-safe. It is
  // the only lock of the text system and is never held while calling out of it.
  std::mutex mutex;
  // A configuration of its own, separate from Fontconfig's current one, so fonts added by the
  // application are registered only in it.
  FcConfig* config = nullptr;
  Object<PangoFontMap> font_map;
  Object<PangoContext> context;
  std::filesystem::path private_dir;  // where fonts given as bytes are kept; empty until needed
  int next_private = 0;

  // The context goes before its font map, and both before the configuration they read. Stored
  // fonts are deleted last, when nothing here loads from them any more; a failure to delete is
  // ignored because a destructor cannot report it.
  ~Impl() {
    context.reset();
    font_map.reset();
    if (config != nullptr) FcConfigDestroy(config);
    if (!private_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(private_dir, ignored);
    }
  }

  // Must run with the mutex held after each change to the configuration, or Pango goes on using
  // its old view of the fonts.
  void refresh() {
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(font_map.get()));
    // New faces can change what a family resolves to.
    forget_shapes();
  }

  // Returns an owned font, or null when Pango finds none to load.
  Object<PangoFont> load(const Font& font, float size) {
    Description d = description_of(font, size);
    return Object<PangoFont>(pango_font_map_load_font(font_map.get(), context.get(), d.get()));
  }

  // Lines shaped lately, by everything that decides their shape. The interface lays out
  // every text of a window on every frame and shaping is the costliest part of it, while the
  // texts seldom change. Two generations bound it: when the newer fills up it becomes the
  // older and the older goes, so a line unused for a whole generation is shaped again.
  absl::flat_hash_map<std::string, SharedLine> shaped;
  // Together the two maps hold at most 2 * 16384 lines. Lines dropped here stay alive for as long
  // as a caller holds them, since the maps share ownership.
  absl::flat_hash_map<std::string, SharedLine> shaped_before;
  static constexpr std::size_t kShapedGeneration = 16384;

  // Both generations have to go, because a line left in the older one would be found and promoted
  // again.
  void forget_shapes() {
    shaped.clear();
    shaped_before.clear();
  }

  // Through the cache.
  std::expected<SharedLine, TextError> shape(std::string_view text, float font_size,
                                             std::span<const TextRun> runs,
                                             const ShapeOptions& options);
  // Lays the text out without looking at the cache. Like shape, it expects the caller to hold the
  // mutex and to have checked the text and runs.
  std::expected<SharedLine, TextError> shape_anew(std::string_view text, float font_size,
                                                  std::span<const TextRun> runs,
                                                  const ShapeOptions& options);
};

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {
  impl_->config = FcInitLoadConfigAndFonts();
  // The FreeType backend is asked for by name because the Fontconfig calls below need a font map
  // of that kind.
  impl_->font_map.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  if (!impl_->font_map) impl_->font_map.reset(pango_cairo_font_map_new());
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(impl_->font_map.get()), impl_->config);
  impl_->context.reset(pango_font_map_create_context(impl_->font_map.get()));
  // Layout works in fractional logical pixels: unhinted metrics, unrounded positions.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(impl_->context.get(), options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(impl_->context.get(), 96);
  // With rounding on, Pango would move advances to whole pixels and undo the fractional metrics
  // chosen above.
  pango_context_set_round_glyph_positions(impl_->context.get(), FALSE);
}

TextSystem::~TextSystem() = default;

// Takes the lock itself, so it must not be called with the mutex held. The cached lines are
// dropped only when the font was really added.
std::expected<void, TextError> TextSystem::add_font_file(const std::filesystem::path& path) {
  std::lock_guard lock(impl_->mutex);
  const auto* file = reinterpret_cast<const FcChar8*>(path.c_str());
  if (!FcConfigAppFontAddFile(impl_->config, file)) {
    return std::unexpected(TextError::FontUnreadable);
  }
  impl_->refresh();
  return {};
}

// Fontconfig loads application fonts by path, so the bytes are written to a file first and then
// added like any other. The file must remain after success, because the face is read from it
// later; the destructor of Impl removes it with its directory.
std::expected<void, TextError> TextSystem::add_font_bytes(std::span<const std::uint8_t> bytes) {
  std::filesystem::path file;
  {
    // The lock covers only the choice of directory and file name. It is released before the write,
    // which may be slow, and before add_font_file, which locks the same non-recursive mutex.
    std::lock_guard lock(impl_->mutex);
    if (impl_->private_dir.empty()) {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      std::string base = (runtime != nullptr && *runtime != '\0') ? runtime : "/tmp";
      std::string pattern = base + "/quenna-fonts-XXXXXX";
      // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
      // private_dir is set only on success, which lets a later call try again.
      if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(TextError::FontNotWritten);
      impl_->private_dir = pattern;
    }
    file = impl_->private_dir / ("font-" + std::to_string(impl_->next_private++));
  }
  // O_EXCL makes the call fail if the name already exists, and mode 0600 limits the file to its
  // owner.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(TextError::FontNotWritten);
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    // A signal can interrupt the write before any byte is taken; that is retried. A short write is
    // no error either: the loop goes on with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  // close comes first in the expression so that the descriptor is released even after a failed
  // write. Its result counts too, as some file systems report a write error only then.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(file.c_str());
    return std::unexpected(TextError::FontNotWritten);
  }
  auto added = add_font_file(file);
  if (!added) ::unlink(file.c_str());
  return added;
}

std::vector<std::string> TextSystem::families() {
  std::lock_guard lock(impl_->mutex);
  PangoFontFamily** list = nullptr;
  int count = 0;
  pango_font_map_list_families(impl_->font_map.get(), &list, &count);
  // The set sorts the names and drops duplicates.
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) names.insert(pango_font_family_get_name(list[i]));
  // Only the array belongs to the caller; the families in it are owned by the font map.
  g_free(list);
  return {names.begin(), names.end()};
}

// Reports which face Pango really picks for a font. Since Pango substitutes another family when
// the wanted one is absent, fell_back is found by comparing names, not by whether loading worked.
ResolvedFont TextSystem::resolve(const Font& font) {
  std::lock_guard lock(impl_->mutex);
  ResolvedFont out;
  Impl::Object<PangoFont> loaded = impl_->load(font, 16);
  if (!loaded) {
    out.fell_back = true;
    return out;
  }
  if (PANGO_IS_FC_FONT(loaded.get())) {
    // The pattern and the strings read from it belong to the loaded font, so they are copied into
    // out and not freed.
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(loaded.get()));
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &value) == FcResultMatch) {
      out.family = reinterpret_cast<const char*>(value);
    }
    if (FcPatternGetString(pattern, FC_FILE, 0, &value) == FcResultMatch) {
      out.file = reinterpret_cast<const char*>(value);
    }
    int index = 0;
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) == FcResultMatch) {
      out.face_index = index;
    }
    // A face answers to every family name it carries (a family and its localised or styled
    // names), so any match counts as found.
    bool matched = false;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
      if (equal_ignoring_case(reinterpret_cast<const char*>(value), font.family)) matched = true;
    }
    out.fell_back = !matched;
  } else {
    Description d(pango_font_describe(loaded.get()));
    const char* family = pango_font_description_get_family(d.get());
    out.family = family != nullptr ? family : "";
    out.fell_back = !equal_ignoring_case(out.family, font.family);
  }
  return out;
}

// Measures one character by shaping it as a one-run line, which also puts it in the cache. The
// result is empty for a size that is not positive and finite, for a value that has no valid UTF-8
// form, and when no font has a glyph for it.
std::optional<float> TextSystem::advance(const Font& font, float font_size, char32_t character) {
  if (!(font_size > 0) || !std::isfinite(font_size)) return std::nullopt;
  std::string text;
  zorl_common::utf::append_utf8(text, character);
  if (!zorl_common::utf::is_valid_utf8(text)) return std::nullopt;
  TextRun run;
  run.len = text.size();
  run.font = font;
  // Impl::shape is used instead of shape_line because the lock is already held here and the text
  // has been checked.
  std::lock_guard lock(impl_->mutex);
  auto line = impl_->shape(text, font_size, std::span(&run, 1), {});
  if (!line) return std::nullopt;
  bool has_glyph = false;
  for (const ShapedRun& r : (*line)->runs()) {
    for (const ShapedGlyph& g : r.glyphs) has_glyph = has_glyph || g.paintable;
  }
  if (!has_glyph) return std::nullopt;
  return (*line)->width();
}

namespace {

// Requires the runs to cover the text exactly and to end on character boundaries; runs of length 0
// are allowed. For a text of one two-byte character, runs of 1 and 1 bytes fail at the first
// boundary, and a single run of 1 fails there as well.
std::expected<void, TextError> check_runs(std::string_view text, std::span<const TextRun> runs) {
  if (!zorl_common::utf::is_valid_utf8(text)) return std::unexpected(TextError::InvalidUtf8);
  std::size_t at = 0;
  for (const TextRun& run : runs) {
    // Compares with the bytes left instead of adding first, so a huge length cannot overflow the
    // sum. at never exceeds the text size, so the subtraction cannot wrap either.
    if (run.len > text.size() - at) return std::unexpected(TextError::RunsDoNotCoverText);
    at += run.len;
    if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
      return std::unexpected(TextError::RunSplitsCharacter);
    }
  }
  if (at != text.size()) return std::unexpected(TextError::RunsDoNotCoverText);
  return {};
}

}  // namespace

namespace {

template <typename T>
void put_bytes(std::string& key, const T& value) {
  // The raw bytes become part of the key, so a type passed here must hold its whole value in
  // itself, without pointers, and without padding, whose bytes could differ between equal values.
  static_assert(std::is_trivially_copyable_v<T>);
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The length goes first so that neighbouring strings cannot run together: "ab" then "c" gives
// another key than "a" then "bc".
void put_string(std::string& key, std::string_view text) {
  put_bytes(key, text.size());
  key.append(text);
}

void put_color(std::string& key, const std::optional<Hsla>& color) {
  // The flag tells a missing colour from one whose components are all 0.
  put_bytes(key, color.has_value());
  if (color) put_bytes(key, std::array<float, 4>{color->h, color->s, color->l, color->a});
}

// Everything that decides a shaped line, written out so that equal inputs give equal keys.
std::string shape_key(std::string_view text, float font_size, std::span<const TextRun> runs,
                      const ShapeOptions& options) {
  std::string key;
  key.reserve(text.size() + 64 + 48 * runs.size());
  put_string(key, text);
  put_bytes(key, font_size);
  put_bytes(key, options.wrap_width.has_value());
  put_bytes(key, options.wrap_width.value_or(0));
  put_bytes(key, options.truncate_width.has_value());
  put_bytes(key, options.truncate_width.value_or(0));
  // Counts are written before each list, so the end of one list cannot be read as the start of the
  // next.
  put_bytes(key, runs.size());
  for (const TextRun& run : runs) {
    put_bytes(key, run.len);
    put_string(key, run.font.family);
    put_bytes(key, run.font.features.size());
    for (const std::string& f : run.font.features) put_string(key, f);
    put_bytes(key, run.font.fallbacks.size());
    for (const std::string& f : run.font.fallbacks) put_string(key, f);
    put_bytes(key, run.font.weight);
    put_bytes(key, run.font.style);
    // Colours and decorations do not move glyphs, but paint reads them from the runs stored in the
    // line. Without them here, text that differs only in colour would get the cached line of the
    // other colour.
    put_color(key, run.color);
    put_color(key, run.background);
    put_bytes(key, run.underline.has_value());
    if (run.underline) {
      put_bytes(key, run.underline->thickness);
      put_color(key, run.underline->color);
      put_bytes(key, run.underline->wavy);
    }
    put_bytes(key, run.strikethrough.has_value());
    if (run.strikethrough) {
      put_bytes(key, run.strikethrough->thickness);
      put_color(key, run.strikethrough->color);
    }
  }
  return key;
}

}  // namespace

// Looks in the newer generation, then the older, and shapes only when both miss. A line found in
// the older one is entered in the newer too, so lines in steady use survive the change of
// generation. Errors are not cached.
std::expected<SharedLine, TextError> TextSystem::Impl::shape(std::string_view text, float font_size,
                                                             std::span<const TextRun> runs,
                                                             const ShapeOptions& options) {
  std::string key = shape_key(text, font_size, runs, options);
  if (auto found = shaped.find(key); found != shaped.end()) return found->second;
  SharedLine line;
  if (auto older = shaped_before.find(key); older != shaped_before.end()) {
    line = older->second;
  } else {
    auto made = shape_anew(text, font_size, runs, options);
    if (!made) return made;
    line = std::move(*made);
  }
  if (shaped.size() >= kShapedGeneration) {
    shaped_before = std::move(shaped);
    // A moved-from map has an unspecified content, so it is cleared before it is used again.
    shaped.clear();
  }
  shaped.emplace(std::move(key), line);
  return line;
}

std::expected<SharedLine, TextError> TextSystem::Impl::shape_anew(std::string_view text,
                                                                  float font_size,
                                                                  std::span<const TextRun> runs,
                                                                  const ShapeOptions& options) {
  auto line = std::make_shared<ShapedLine>();
  line->text_.assign(text);
  // A paragraph is one line: a line feed would start a new Pango paragraph.
  for (char& c : line->text_) {
    // One byte replaces one byte, so the run lengths and glyph indices still fit the text.
    if (c == '\n' || c == '\r') c = ' ';
  }
  line->text_runs_.assign(runs.begin(), runs.end());
  line->font_size_ = font_size;

  Object<PangoLayout> layout(pango_layout_new(context.get()));
  pango_layout_set_text(layout.get(), line->text_.data(), static_cast<int>(line->text_.size()));
  // The base font decides the height of a line without text, so even an empty text should come
  // with a run that carries its font.
  Font base = runs.empty() ? Font{"Sans", {}, {}, 400, FontStyle::Normal} : runs.front().font;
  Description base_description = description_of(base, font_size);
  pango_layout_set_font_description(layout.get(), base_description.get());
  PangoAttrList* attrs = pango_attr_list_new();
  // Starts of the runs that hold text, with their indices, to find a glyph's run.
  std::vector<std::size_t> run_starts;
  std::vector<std::size_t> run_indices;
  std::size_t at = 0;
  for (const TextRun& run : runs) {
    // Runs of length 0 are left out because they share their start with the next run. Lengths 3,
    // 0, 2 give starts {0, 3} and indices {0, 2}.
    if (run.len > 0) {
      run_starts.push_back(at);
      run_indices.push_back(static_cast<std::size_t>(&run - runs.data()));
    }
    Description d = description_of(run.font, font_size);
    PangoAttribute* a = pango_attr_font_desc_new(d.get());
    a->start_index = static_cast<guint>(at);
    a->end_index = static_cast<guint>(at + run.len);
    // The list takes ownership of the attribute, which has its own copy of the description, so d
    // may be freed at the end of the iteration.
    pango_attr_list_insert(attrs, a);
    std::string features = joined_features(run.font);
    if (!features.empty()) {
      PangoAttribute* f = pango_attr_font_features_new(features.c_str());
      f->start_index = static_cast<guint>(at);
      f->end_index = static_cast<guint>(at + run.len);
      pango_attr_list_insert(attrs, f);
    }
    at += run.len;
  }
  pango_layout_set_attributes(layout.get(), attrs);
  // The layout keeps its own reference to the list.
  pango_attr_list_unref(attrs);

  bool wrapped = false;
  // Truncation wins when both widths are given. A negative or infinite width is passed over, and
  // with neither width usable the text stays on one row.
  if (options.truncate_width && *options.truncate_width >= 0 &&
      std::isfinite(*options.truncate_width)) {
    pango_layout_set_width(layout.get(), to_pango(*options.truncate_width));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  } else if (options.wrap_width && *options.wrap_width >= 0 && std::isfinite(*options.wrap_width)) {
    pango_layout_set_width(layout.get(), to_pango(*options.wrap_width));
    // Breaks between words where possible, and inside a word only when it does not fit on a row by
    // itself.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    wrapped = true;
  }

  // Finds the last run that starts at or before the byte. With starts {0, 3} and indices {0, 2},
  // byte 2 belongs to run 0 and byte 3 to run 2.
  auto run_of = [&](std::size_t byte) -> std::size_t {
    if (run_starts.empty()) return 0;
    auto it = std::upper_bound(run_starts.begin(), run_starts.end(), byte);
    auto at = std::max<std::ptrdiff_t>(it - run_starts.begin() - 1, 0);
    return run_indices[static_cast<std::size_t>(at)];
  };

  float offset = 0;  // unwrapped x of the current row
  std::size_t row = 0;
  bool first_line = true;
  for (GSList* l = pango_layout_get_lines_readonly(layout.get()); l != nullptr; l = l->next) {
    auto* pl = static_cast<PangoLayoutLine*>(l->data);
    PangoRectangle logical;
    pango_layout_line_get_extents(pl, nullptr, &logical);
    if (first_line) {
      // The rectangle is measured from the baseline, so its top is negative: y = -12 and height
      // 16, in pixels, give ascent 12 and descent 4. The first row's values are used for all rows.
      line->ascent_ = from_pango(-logical.y);
      line->descent_ = from_pango(logical.height + logical.y);
      first_line = false;
    } else {
      line->wrap_starts_.push_back(static_cast<std::size_t>(pl->start_index));
    }
    line->row_x_.push_back(offset);
    float run_x = 0;
    for (GSList* r = pl->runs; r != nullptr; r = r->next) {
      auto* glyph_item = static_cast<PangoGlyphItem*>(r->data);
      PangoItem* item = glyph_item->item;
      PangoGlyphString* glyphs = glyph_item->glyphs;
      FontRef font_ref;
      // These values remain when the item has no Cairo font; its glyphs are then marked as not
      // paintable.
      float underline = 1, strikethrough = 0;
      if (item->analysis.font != nullptr && PANGO_IS_CAIRO_FONT(item->analysis.font)) {
        font_ref = FontRef(pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(item->analysis.font)));
        PangoFontMetrics* m = pango_font_get_metrics(item->analysis.font, nullptr);
        // Pango gives the underline position as a height above the baseline, usually negative,
        // while the line stores a distance below it.
        underline = from_pango(-pango_font_metrics_get_underline_position(m));
        strikethrough = from_pango(pango_font_metrics_get_strikethrough_position(m));
        pango_font_metrics_unref(m);
      }
      float glyph_x = 0;
      ShapedRun* current = nullptr;
      for (int i = 0; i < glyphs->num_glyphs; ++i) {
        const PangoGlyphInfo& info = glyphs->glyphs[i];
        std::size_t index = static_cast<std::size_t>(item->offset + glyphs->log_clusters[i]);
        std::size_t text_run = run_of(index);
        // A new ShapedRun starts wherever the text run changes, also inside one Pango item, so
        // that each has a single style to paint with. current is set again after each push_back,
        // which may move the elements.
        if (current == nullptr || current->text_run != text_run) {
          ShapedRun next;
          next.row = row;
          next.text_run = text_run;
          next.font = font_ref;
          next.font_size = font_size;
          next.underline_offset = underline;
          next.strikethrough_offset = strikethrough;
          line->runs_.push_back(std::move(next));
          current = &line->runs_.back();
        }
        ShapedGlyph g;
        g.id = info.glyph;
        g.index = std::min(index, line->text_.size());
        // The glyph's own x_offset shifts only this glyph; the pen position glyph_x moves on by
        // the width alone.
        g.x = offset + run_x + glyph_x + from_pango(info.geometry.x_offset);
        g.advance = from_pango(info.geometry.width);
        g.y_offset = from_pango(info.geometry.y_offset);
        // Empty glyphs and those Pango marks as unknown have nothing to draw, but they keep their
        // place and advance for hit testing.
        g.paintable = info.glyph != PANGO_GLYPH_EMPTY &&
                      (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0 && font_ref.get() != nullptr;
        current->glyphs.push_back(g);
        glyph_x += from_pango(info.geometry.width);
      }
      run_x += glyph_x;
    }
    // The next row continues where this one ended, which is what makes the x axis unwrapped.
    offset += from_pango(logical.width);
    ++row;
  }
  if (line->row_x_.empty()) line->row_x_.push_back(0);
  line->width_ = offset;
  // The closing entry, one past the last row, lets row_width work for the last row.
  line->row_x_.push_back(offset);
  line->wrap_width_ = wrapped ? std::max(*options.wrap_width, 0.0f) : std::max(offset, 0.0f);
  if (options.truncate_width && !wrapped) {
    line->wrap_width_ = std::max(offset, 0.0f);
  }
  for (const ShapedRun& run : line->runs_) {
    for (const ShapedGlyph& g : run.glyphs) line->index_x_.emplace_back(g.index, g.x);
  }
  for (std::size_t i = 1; i < line->index_x_.size(); ++i) {
    // Equal indices are fine for the binary search; a single step backwards makes x_for_index scan
    // instead.
    if (line->index_x_[i].first < line->index_x_[i - 1].first) line->ordered_ = false;
  }
  return SharedLine(std::move(line));
}

std::expected<SharedLine, TextError> TextSystem::shape_line(std::string_view text, float font_size,
                                                            std::span<const TextRun> runs,
                                                            const ShapeOptions& options) {
  // Reads only the arguments, so it runs before the lock is taken. Impl::shape relies on this
  // check.
  if (auto ok = check_runs(text, runs); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(impl_->mutex);
  return impl_->shape(text, font_size, runs, options);
}

// Splits the text at line feeds and shapes each paragraph as its own line. There is always at
// least one line, and a text ending in a line feed gets an empty last one. One failing paragraph
// fails the whole call.
std::expected<std::vector<SharedLine>, TextError> TextSystem::shape_text(
    std::string_view text, float font_size, std::span<const TextRun> runs,
    const ShapeOptions& options) {
  if (auto ok = check_runs(text, runs); !ok) return std::unexpected(ok.error());
  std::vector<SharedLine> lines;
  std::size_t start = 0;
  std::size_t run = 0;
  std::size_t run_used = 0;  // bytes of runs[run] already given to earlier paragraphs
  // Held across the loop, so no font can be added between two paragraphs of the same text.
  std::lock_guard lock(impl_->mutex);
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // The runs of [start, end), cut from the runs of the whole text.
    std::vector<TextRun> pieces;
    std::size_t need = end - start;
    // For "ab\ncd" with runs of 4 and 1 bytes, the first paragraph takes 2 bytes of run 0 and the
    // line feed a third. The second paragraph then gets the last byte of run 0 and the one byte of
    // run 1, as two pieces. A run of length 0 takes nothing and is passed at once, so the loop
    // always moves on.
    while (need > 0 && run < runs.size()) {
      std::size_t take = std::min(runs[run].len - run_used, need);
      TextRun piece = runs[run];
      piece.len = take;
      if (take > 0) pieces.push_back(std::move(piece));
      need -= take;
      run_used += take;
      if (run_used == runs[run].len) {
        ++run;
        run_used = 0;
      }
    }
    // An empty paragraph gets a piece of length 0 in the style at that place, or the last run's
    // style once the runs are used up, so that its height follows the surrounding font.
    if (pieces.empty() && run < runs.size()) {
      TextRun piece = runs[run];
      piece.len = 0;
      pieces.push_back(std::move(piece));
    } else if (pieces.empty() && !runs.empty()) {
      TextRun piece = runs.back();
      piece.len = 0;
      pieces.push_back(std::move(piece));
    }
    auto line = impl_->shape(text.substr(start, end - start), font_size, pieces, options);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
    // Tested before the line feed is skipped: end equals the text size only when no further line
    // feed was found.
    if (end == text.size()) break;
    // Skip the line feed in the runs as well.
    std::size_t skip = 1;
    while (skip > 0 && run < runs.size()) {
      std::size_t take = std::min(runs[run].len - run_used, skip);
      skip -= take;
      run_used += take;
      if (run_used == runs[run].len) {
        ++run;
        run_used = 0;
      }
    }
    start = end + 1;
  }
  return lines;
}

std::shared_ptr<TextSystem> shared_text_system() {
  // Built at the first call, when the font configuration is loaded. The language makes this
  // initialisation happen once even if several threads call together.
  static std::shared_ptr<TextSystem> system = std::make_shared<TextSystem>();
  return system;
}

}  // namespace ui
