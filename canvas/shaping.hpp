#pragma once

// Shaping of a column's blocks: each block's text, face and coloured runs prepared once per
// rendering (`ToShape`), the identity of a shaped line (`ShapeKey`), the cache of shaped lines
// the view keeps across frames (`ShapeCache`), and the per-column wrap state (`Shaped`) with the
// steps that pick the blocks worth shaping and shape them. A block is always shaped as one
// paragraph wrapped into rows; only blocks near the viewport or named by a mark are shaped, the
// rest are estimated.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/geometry.hpp"
#include "canvas/spans.hpp"
#include "canvas/typography.hpp"
#include "core/ulid.hpp"
#include "ui/text.hpp"

namespace quenna_canvas::shaping {

// What shapes text for the page: the window's text system in the program, a counting or fake
// one in tests. Called on the UI thread only.
class Shaper {
 public:
  virtual ~Shaper() = default;
  // `text` split at line feeds into paragraphs, each wrapped as `options` say; one line per
  // paragraph. `runs` cover the text exactly.
  virtual std::expected<std::vector<ui::SharedLine>, ui::TextError> shape_text(
      std::string_view text, float font_size, std::span<const ui::TextRun> runs,
      const ui::ShapeOptions& options) = 0;
};

// A Shaper over a ui::TextSystem.
class SystemShaper final : public Shaper {
 public:
  explicit SystemShaper(std::shared_ptr<ui::TextSystem> system) : system_(std::move(system)) {}
  std::expected<std::vector<ui::SharedLine>, ui::TextError> shape_text(
      std::string_view text, float font_size, std::span<const ui::TextRun> runs,
      const ui::ShapeOptions& options) override;

 private:
  std::shared_ptr<ui::TextSystem> system_;
};

// The runs of every block of a column, one list per block: (byte length, ink) covering the
// block from its start. Shared between a preparation, its wrap and the painted frame.
using BlockInks = std::vector<spans::InkRuns>;
using SharedInks = std::shared_ptr<const BlockInks>;

// The bytes that identify a list of text runs: every run's length, font, colour and
// decorations, floats by their bits. Two lists give equal bytes exactly when they would be
// shaped and painted alike.
std::string run_identity(std::span<const ui::TextRun> runs);

// The identity of one shaped line. Equal keys mean equal text, runs, wrap width and font size
// (barring a collision of the 64-bit hashes, which the cache guards against by comparing the
// content). Floats compare by their bits.
struct ShapeKey {
  std::uint64_t text_hash = 0;
  std::uint64_t runs_hash = 0;
  float wrap_width = 0;
  float font_size = 0;

  static ShapeKey make(std::string_view text, std::span<const ui::TextRun> runs, float wrap_width,
                       float font_size);

  friend bool operator==(const ShapeKey& a, const ShapeKey& b) {
    return a.text_hash == b.text_hash && a.runs_hash == b.runs_hash &&
           std::memcmp(&a.wrap_width, &b.wrap_width, sizeof(float)) == 0 &&
           std::memcmp(&a.font_size, &b.font_size, sizeof(float)) == 0;
  }
  template <typename H>
  friend H AbslHashValue(H h, const ShapeKey& key) {
    std::uint32_t width_bits = 0;
    std::uint32_t size_bits = 0;
    std::memcpy(&width_bits, &key.wrap_width, sizeof(float));
    std::memcpy(&size_bits, &key.font_size, sizeof(float));
    return H::combine(std::move(h), key.text_hash, key.runs_hash, width_bits, size_bits);
  }
};

// Shaped lines by key, shared by the page, the comparison and every stack row of one view. An
// entry also holds the text and run identity it was shaped from: a lookup whose content differs
// (a hash collision) is a miss, so one block never paints another's line.
class ShapeCache {
 public:
  // The line stored under `key` for exactly this text and run identity; null when none.
  ui::SharedLine find(const ShapeKey& key, std::string_view text,
                      std::string_view run_identity) const;
  // Stores `line` under `key`, replacing what was there.
  void insert(const ShapeKey& key, std::string text, std::string run_identity, ui::SharedLine line);
  bool contains(const ShapeKey& key) const { return entries_.contains(key); }
  std::size_t size() const { return entries_.size(); }
  // How many lines were stored since the cache was made: one for every line shaped because
  // the cache did not hold it. Never goes down.
  std::size_t shaped() const { return shaped_; }
  // Keeps only the entries whose key is in `keys`.
  void retain(std::span<const ShapeKey> keys);

 private:
  struct Entry {
    std::string text;
    std::string runs;
    ui::SharedLine line;
  };
  absl::flat_hash_map<ShapeKey, Entry> entries_;
  std::size_t shaped_ = 0;
};

// The index of the previous preparation's block each block was carried from, one per block.
using CarriedList = std::vector<std::optional<std::size_t>>;

// A block's text as prepared for the shaper, shared by every preparation that carries the
// block: a keystroke in a book copies none of the other blocks' texts, and what was learnt of
// one (its spelling marks) can be found again by its storage.
class PreparedText {
 public:
  PreparedText() : text_(empty()) {}
  PreparedText(std::string text)  // NOLINT: a prepared text is its string
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  PreparedText(const char* text) : PreparedText(std::string(text)) {}  // NOLINT: as above

  const std::string& str() const { return *text_; }
  operator const std::string&() const { return *text_; }  // NOLINT: read as its string
  operator std::string_view() const { return *text_; }    // NOLINT: as above
  std::size_t size() const { return text_->size(); }
  // The same storage, not merely equal characters: carried, not prepared again.
  bool shares(const PreparedText& other) const { return text_ == other.text_; }
  const void* storage() const { return text_.get(); }

  friend bool operator==(const PreparedText& a, const PreparedText& b) {
    return a.text_ == b.text_ || *a.text_ == *b.text_;
  }
  friend bool operator==(const PreparedText& a, std::string_view b) { return *a.text_ == b; }

 private:
  static const std::shared_ptr<const std::string>& empty() {
    static const auto* none = new std::shared_ptr<const std::string>(
        std::make_shared<const std::string>());
    return *none;
  }
  std::shared_ptr<const std::string> text_;
};

// One column's preparation: per block, the text to shape (line feeds and carriage returns as
// spaces, so byte offsets are unchanged), its face and its runs; plus the rendering it follows.
struct ToShape {
  std::vector<PreparedText> texts;
  // Shared: a book's blocks have a handful of faces between them, and a face holds strings.
  std::vector<std::shared_ptr<const typography::BlockFace>> faces;
  std::shared_ptr<const spans::Rendered> rendered;
  SharedInks inks;

  struct Renewed;
  // The preparation of `rendered` with variant spans of `ghost` in ghost ink. Blocks equal to
  // one of `previous` (same key, text, heading level and runs) are carried from it.
  static Renewed renewed(const ToShape* previous, std::shared_ptr<const spans::Rendered> rendered,
                         std::optional<quenna::Ulid> ghost,
                         const typography::Typography& typography);

  std::size_t size() const { return texts.size(); }
  const typography::BlockFace& face(std::size_t i) const { return *faces[i]; }
  // Block `i`'s text runs for the shaper: its face's font, coloured by ink.
  std::vector<ui::TextRun> runs(std::size_t i, const typography::Typography& typography) const;
  // The key of block `i` shaped at `wrap_width`.
  ShapeKey key(std::size_t i, const typography::Typography& typography, float wrap_width) const;
  // Block `i`'s line wrapped at `wrap_width`: from `cache` when it holds `key`, else shaped and
  // stored there. A block the shaper fails on gets an empty line.
  ui::SharedLine shape(std::size_t i, const ShapeKey& key, const typography::Typography& typography,
                       ShapeCache& cache, Shaper& shaper, float wrap_width) const;

  // Block `i`'s runs, their identity and its key at a wrap width: built once for a block that
  // is keyed and then shaped.
  struct Keyed {
    ShapeKey key;
    std::vector<ui::TextRun> runs;
    std::string identity;
  };
  Keyed keyed(std::size_t i, const typography::Typography& typography, float wrap_width) const;
  // As `shape`, from the runs and key `keyed` made for block `i` at `wrap_width`.
  ui::SharedLine shape(std::size_t i, Keyed keyed, ShapeCache& cache, Shaper& shaper,
                       float wrap_width) const;
};

struct ToShape::Renewed {
  std::shared_ptr<const ToShape> shape;
  CarriedList carried;
  std::size_t fresh = 0;  // blocks built afresh rather than carried
};

// One column's wrap and shape state, one entry per block of the ToShape it was wrapped from.
struct Shaped {
  std::vector<std::optional<ShapeKey>> keys;
  std::vector<ui::SharedLine> lines;  // null while the block is only estimated
  std::vector<geometry::TextGeometry> geometries;
  SharedInks inks = std::make_shared<const BlockInks>();
  std::shared_ptr<const blocks::Column> column = std::make_shared<const blocks::Column>();
};

// The indices [first, end) followed by `a` and `b`, sorted, each once.
std::vector<std::size_t> wanted(std::size_t first, std::size_t end, std::span<const std::size_t> a,
                                std::span<const std::size_t> b);

// The indices of `placed` whose key is in `keys`, ascending.
std::vector<std::size_t> showing(std::span<const blocks::PlacedBlock> placed,
                                 std::span<const quenna::Ulid> keys);

// The blocks of `column` that meet [low, high], as [first, end): first is the first block whose
// bottom (top + line height × max(rows, 1)) is >= `low`, and the blocks from it whose top is
// <= `high` follow.
std::pair<std::size_t, std::size_t> band(const blocks::Column& column, float low, float high);

// The keys of column blocks [first, end), in block order.
std::vector<quenna::Ulid> block_keys(const blocks::Column& column, std::size_t first,
                                     std::size_t end);

// A block's text as it is shaped and spell checked: line feeds and carriage returns read as
// spaces, every other byte unchanged. The spelling cache is keyed by this text, so everything
// that looks marks up makes it here.
std::string prepared_text(std::string_view raw);

// What shape_reached works with, and what it counts.
struct ShapeContext {
  float wrap_width = 0;
  const typography::Typography* typography = nullptr;
  ShapeCache* cache = nullptr;
  Shaper* shaper = nullptr;
  std::size_t keys_computed = 0;
  std::size_t blocks_shaped = 0;
};

// Shapes every block of `wanted` (ascending) that has no line yet in `shaped`, replacing its
// estimate by the shaped geometry.
void shape_reached(ShapeContext& context, const ToShape& shape, Shaped& shaped,
                   std::span<const std::size_t> wanted);

}  // namespace quenna_canvas::shaping
