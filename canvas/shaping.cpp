/*
 * Turns a rendering into shaped lines, block by block, doing again as little as it can.
 * `ToShape::renewed` pairs each block's bytes with a face and ink runs, carrying over what the
 * previous preparation already had. `wanted`, `showing` and `band` pick block indices, and
 * `shape_reached` takes such a list, keys the blocks that have no line yet and asks the
 * `ShapeCache` before the shaper. Cache lookups compare the stored text and run bytes as well as
 * the hashes, so the serialisation in `run_identity` decides when two blocks may share a line.
 */
#include "canvas/shaping.hpp"

#include <absl/container/flat_hash_set.h>
#include <xxhash.h>

#include <algorithm>
#include <utility>

#include "canvas/line.hpp"

namespace quenna_canvas::shaping {

namespace {

// Fixed, so that equal inputs hash alike for the life of the process (and across runs).
constexpr XXH64_hash_t kShapeSeed = 0x51'75'65'6e'6e'61'2d'31ull;

std::uint64_t hash_bytes(std::string_view bytes) {
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), kShapeSeed);
}

// Written low byte first by shifting, so the bytes do not depend on the machine's own order:
// 0x0102 gives 02 01 and then six zero bytes.
void put_u64(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(bytes, 8);
}

// The bits are compared, not the value, as `ShapeKey` does with its floats: 0.0 and -0.0 give
// different bytes, and a NaN matches a NaN of the same bits.
void put_float(std::string& out, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  put_u64(out, bits);
}

// The length goes first so that neighbouring texts cannot run together: "ab" then "c" and "a" then
// "bc" would otherwise give the same bytes.
void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out.append(text);
}

void put_color(std::string& out, const ui::Hsla& color) {
  put_float(out, color.h);
  put_float(out, color.s);
  put_float(out, color.l);
  put_float(out, color.a);
}

// The leading byte tells an absent colour from a present one, and so whether four floats follow.
void put_optional_color(std::string& out, const std::optional<ui::Hsla>& color) {
  out.push_back(color ? '\1' : '\0');
  if (color) put_color(out, *color);
}

// Both are single bytes below 0x80, which UTF-8 does not use inside a longer character, so a
// bytewise replacement cannot split one.
bool is_break(char c) { return c == '\n' || c == '\r'; }

// `prepared` equals `raw` once its line feeds and carriage returns are spaces.
bool same_prepared(std::string_view prepared, std::string_view raw) {
  // Breaks are replaced one byte for one, so differing sizes settle the matter; equal sizes also
  // make `prepared[i]` below a valid index.
  if (prepared.size() != raw.size()) return false;
  // A prepared text holds no line breaks, so bytes equal as they stand are equal once
  // prepared; only a text with breaks needs the slow comparison.
  if (prepared == raw) return true;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = is_break(raw[i]) ? ' ' : raw[i];
    if (prepared[i] != c) return false;
  }
  return true;
}

// Whether `block` of `rendered` held the bytes `raw`. A preparation's text is made from its
// block's bytes alone, so a block whose bytes are unchanged has the prepared text it had: read
// in the renderings' texts, which lie in order, rather than in every prepared text on the heap.
bool same_raw(const spans::Rendered& rendered, const blocks::Block& block, std::string_view raw) {
  // Clamped as in `renewed`, so that a block reaching past the text compares the same stretch
  // there and here: with 10 bytes of text, [8, 14) reads as [8, 10). Since `s` never exceeds the
  // text size, `substr` cannot throw.
  const std::size_t s = std::min(block.start, rendered.text.size());
  const std::size_t e = std::clamp(block.end, s, rendered.text.size());
  return std::string_view(rendered.text).substr(s, e - s) == raw;
}

// The level counts for headings alone; two prose blocks match whatever their level fields hold.
bool same_heading(const blocks::Block& a, const blocks::Block& b) {
  return a.heading == b.heading && (!a.heading || a.level == b.level);
}

}  // namespace

std::string prepared_text(std::string_view raw) {
  std::string text(raw);
  std::replace_if(text.begin(), text.end(), is_break, ' ');
  return text;
}

std::expected<std::vector<ui::SharedLine>, ui::TextError> SystemShaper::shape_text(
    std::string_view text, float font_size, std::span<const ui::TextRun> runs,
    const ui::ShapeOptions& options) {
  return system_->shape_text(text, font_size, runs, options);
}

// Each run can be told from the next without a separator: lists carry their count, texts their
// length, and optional parts a presence byte. A field added to the runs that changes how they look
// must be written here too, or the cache would take differing runs for the same.
std::string run_identity(std::span<const ui::TextRun> runs) {
  std::string out;
  for (const ui::TextRun& run : runs) {
    put_u64(out, run.len);
    put_text(out, run.font.family);
    // Without the two counts, a feature moved to the front of the fallbacks would leave the bytes
    // unchanged.
    put_u64(out, run.font.features.size());
    for (const std::string& feature : run.font.features) put_text(out, feature);
    put_u64(out, run.font.fallbacks.size());
    for (const std::string& fallback : run.font.fallbacks) put_text(out, fallback);
    put_float(out, run.font.weight);
    out.push_back(static_cast<char>(run.font.style));
    put_color(out, run.color);
    put_optional_color(out, run.background);
    out.push_back(run.underline ? '\1' : '\0');
    if (run.underline) {
      put_float(out, run.underline->thickness);
      put_optional_color(out, run.underline->color);
      out.push_back(run.underline->wavy ? '\1' : '\0');
    }
    out.push_back(run.strikethrough ? '\1' : '\0');
    if (run.strikethrough) {
      put_float(out, run.strikethrough->thickness);
      put_optional_color(out, run.strikethrough->color);
    }
  }
  return out;
}

ShapeKey ShapeKey::make(std::string_view text, std::span<const ui::TextRun> runs, float wrap_width,
                        float font_size) {
  // Must hash the same bytes in the same way as `ToShape::keyed`, or a key made here would miss
  // the entries stored under keys made there.
  return {hash_bytes(text), hash_bytes(run_identity(runs)), wrap_width, font_size};
}

ui::SharedLine ShapeCache::find(const ShapeKey& key, std::string_view text,
                                std::string_view run_identity) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // After a collision the caller shapes its own line and `insert` puts it in place of the other's
  // entry.
  if (it->second.text != text || it->second.runs != run_identity) return nullptr;
  return it->second.line;
}

void ShapeCache::insert(const ShapeKey& key, std::string text, std::string run_identity,
                        ui::SharedLine line) {
  entries_.insert_or_assign(key, Entry{std::move(text), std::move(run_identity), std::move(line)});
  ++shaped_;
}

void ShapeCache::retain(std::span<const ShapeKey> keys) {
  absl::flat_hash_map<ShapeKey, Entry> kept;
  // A repeated key adds nothing, so the smaller of the two sizes is enough room.
  kept.reserve(std::min(keys.size(), entries_.size()));
  for (const ShapeKey& key : keys) {
    // Moved, not copied: a key listed twice finds its entry already gone.
    if (auto node = entries_.extract(key)) kept.insert(std::move(node));
  }
  // Entries not moved out above go with the old map; `shaped_` is left as it was.
  entries_ = std::move(kept);
}

// Walks the blocks once, in order, cutting out each one's bytes and ink runs and then looking for
// its key in `previous`. A match with the same heading, runs and text is carried, the rest are
// built. A null `previous` makes every block fresh. Carried blocks keep their former face, so
// `typography` affects the fresh ones alone.
ToShape::Renewed ToShape::renewed(const ToShape* previous,
                                  std::shared_ptr<const spans::Rendered> rendered,
                                  std::optional<quenna::Ulid> ghost,
                                  const typography::Typography& typography) {
  auto shape = std::make_shared<ToShape>();
  // Stays valid after `rendered` is moved into the preparation at the end: the pointer changes
  // hands, the rendering itself does not move.
  const spans::Rendered& r = *rendered;
  // Declared out here because `spans` may come to view it for the rest of the call.
  std::vector<spans::VariantSpan> sorted_spans;
  std::span<const spans::VariantSpan> spans = r.spans;
  auto by_start = [](const spans::VariantSpan& a, const spans::VariantSpan& b) {
    return a.start < b.start;
  };
  // The forward cursor below and the early stop in `spans::inks` both rely on ascending starts.
  // The spans are copied just when they are out of order.
  if (!std::is_sorted(spans.begin(), spans.end(), by_start)) {
    sorted_spans.assign(spans.begin(), spans.end());
    std::stable_sort(sorted_spans.begin(), sorted_spans.end(), by_start);
    spans = sorted_spans;
  }

  const std::size_t n = r.blocks.size();
  auto inks = std::make_shared<BlockInks>();
  inks->reserve(n);
  shape->texts.reserve(n);
  shape->faces.reserve(n);
  Renewed out;
  out.carried.reserve(n);
  // The faces made afresh: prose first, then by heading level.
  std::vector<std::shared_ptr<const typography::BlockFace>> made;
  // Last previous index of every block key; built at the first block found neither at its
  // own index nor as far from it as the block before.
  std::optional<absl::flat_hash_map<quenna::Ulid, std::size_t>> previous_at;
  // How far the last block found in `previous` had moved: blocks after an edit that added or
  // took away blocks all move by as many, so a paragraph break in a book finds each of them
  // at once rather than indexing every block.
  std::ptrdiff_t moved = 0;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const blocks::Block& block = r.blocks[i];
    const std::size_t s = std::min(block.start, r.text.size());
    const std::size_t e = std::clamp(block.end, s, r.text.size());
    // Spans ending at or before this block end before every later block too.
    while (cursor < spans.size() && spans[cursor].end <= s) ++cursor;
    // Most blocks meet no span: one plain run, as `inks` gives, without a search.
    spans::InkRuns runs = cursor == spans.size() || spans[cursor].start >= e
                              ? spans::InkRuns{spans::InkRun{e - s, spans::Ink::Plain}}
                              : spans::inks(s, e, spans.subspan(cursor), ghost);
    const std::string_view raw = std::string_view(r.text).substr(s, e - s);

    std::optional<std::size_t> from;
    if (previous != nullptr) {
      const std::vector<blocks::Block>& before = previous->rendered->blocks;
      // Bounds both lists that `holds` and the lookups index: the former blocks and their prepared
      // texts.
      const std::size_t count = std::min(before.size(), previous->size());
      auto holds = [&](std::size_t j) { return j < count && before[j].key == block.key; };
      // A sum below zero wraps to a huge index, which `holds` rejects: block 3 with `moved` at -5
      // finds nothing here and goes on to the map.
      const auto shifted = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + moved);
      std::optional<std::size_t> k;
      if (holds(i)) {
        k = i;
      } else if (holds(shifted)) {
        k = shifted;
      } else {
        if (!previous_at) {
          previous_at.emplace();
          previous_at->reserve(count);
          for (std::size_t j = 0; j < count; ++j) (*previous_at)[before[j].key] = j;
        }
        if (auto it = previous_at->find(block.key); it != previous_at->end()) k = it->second;
      }
      // With one block added at index 4, the old block 4 is now at 5 and found through the map, so
      // `moved` becomes -1, and block 6 is found at 5 directly. It is set on the key alone, so a
      // block whose text changed still guides those after it.
      if (k) moved = static_cast<std::ptrdiff_t>(*k) - static_cast<std::ptrdiff_t>(i);
      // The runs must match too, as a changed ghost or span recolours the same text. `same_raw` is
      // tried first; `same_prepared` catches bytes that differ just in their breaks, such as a
      // line feed turned into a space.
      if (k && same_heading(before[*k], block) && (*previous->inks)[*k] == runs &&
          (same_raw(*previous->rendered, before[*k], raw) ||
           same_prepared(previous->texts[*k], raw))) {
        from = k;
      }
    }
    if (from) {
      shape->texts.push_back(previous->texts[*from]);
      shape->faces.push_back(previous->faces[*from]);
    } else {
      shape->texts.push_back(prepared_text(raw));
      // Slot 0 is for prose and a heading takes its level plus one, so level 2 uses slot 3 and no
      // heading can share the prose face.
      const std::size_t level = block.heading ? static_cast<std::size_t>(block.level) + 1 : 0;
      if (made.size() <= level) made.resize(level + 1);
      if (!made[level]) {
        made[level] = std::make_shared<const typography::BlockFace>(typography::block_face(
            typography,
            block.heading ? std::optional(quenna::node::HeadingLevel(block.level)) : std::nullopt));
      }
      shape->faces.push_back(made[level]);
      ++out.fresh;
    }
    // Moved last, since the comparison with the previous inks above still reads `runs`.
    inks->push_back(std::move(runs));
    out.carried.push_back(from);
  }
  shape->rendered = std::move(rendered);
  shape->inks = std::move(inks);
  out.shape = std::move(shape);
  return out;
}

// One text run per ink run, with the same byte lengths; they fit the prepared text because
// preparing keeps its size. Colours are looked up in the palette on each call, so carried blocks
// follow the `typography` given here, while the font comes from the stored face.
std::vector<ui::TextRun> ToShape::runs(std::size_t i,
                                       const typography::Typography& typography) const {
  const palette::Palette& palette = typography.palette;
  std::vector<ui::TextRun> out;
  out.reserve((*inks)[i].size());
  for (const spans::InkRun& ink : (*inks)[i]) {
    ui::TextRun run;
    run.len = ink.len;
    run.font = face(i).font;
    switch (ink.ink) {
      case spans::Ink::Plain:
        run.color = palette.ink_at(0);
        break;
      case spans::Ink::Varied:
        run.color = palette.accent;
        break;
      case spans::Ink::Ghost:
        run.color = palette.ink_at(2);
        break;
    }
    out.push_back(std::move(run));
  }
  return out;
}

ShapeKey ToShape::key(std::size_t i, const typography::Typography& typography,
                      float wrap_width) const {
  return ShapeKey::make(texts[i], runs(i, typography), wrap_width, face(i).size);
}

// Rebuilds the runs and their identity, since the cache checks the content and not just `key`. The
// key must have been made for this block with the same typography and width.
ui::SharedLine ToShape::shape(std::size_t i, const ShapeKey& key,
                              const typography::Typography& typography, ShapeCache& cache,
                              Shaper& shaper, float wrap_width) const {
  std::vector<ui::TextRun> text_runs = runs(i, typography);
  std::string identity = run_identity(text_runs);
  return shape(i, Keyed{key, std::move(text_runs), std::move(identity)}, cache, shaper, wrap_width);
}

ToShape::Keyed ToShape::keyed(std::size_t i, const typography::Typography& typography,
                              float wrap_width) const {
  Keyed out;
  out.runs = runs(i, typography);
  out.identity = run_identity(out.runs);
  // Hashes the identity already at hand, where `ShapeKey::make` would build it a second time.
  out.key = {hash_bytes(texts[i]), hash_bytes(out.identity), wrap_width, face(i).size};
  return out;
}

// `keyed` is taken by value so that its identity can be moved into the cache on a miss; `key` and
// `text_runs` refer into it until the end.
ui::SharedLine ToShape::shape(std::size_t i, Keyed keyed, ShapeCache& cache, Shaper& shaper,
                              float wrap_width) const {
  const ShapeKey& key = keyed.key;
  const std::vector<ui::TextRun>& text_runs = keyed.runs;
  std::string& identity = keyed.identity;
  // A hit leaves the shaper and the cache's `shaped` count untouched.
  if (ui::SharedLine line = cache.find(key, texts[i], identity)) return line;
  ui::ShapeOptions options;
  options.wrap_width = wrap_width;
  auto lines = shaper.shape_text(texts[i], face(i).size, text_runs, options);
  // The text holds no line feeds, so the shaper answers one line wrapped into rows.
  ui::SharedLine line = lines && !lines->empty() && lines->back() != nullptr
                            ? lines->back()
                            : ui::ShapedLine::empty(face(i).size);
  // The empty line standing in for a failure is stored as well, so the shaper is not asked again
  // while the entry remains.
  cache.insert(key, texts[i], std::move(identity), line);
  return line;
}

std::vector<std::size_t> wanted(std::size_t first, std::size_t end, std::span<const std::size_t> a,
                                std::span<const std::size_t> b) {
  std::vector<std::size_t> out;
  // The guard keeps an inverted range from wrapping to an enormous reservation.
  out.reserve((end > first ? end - first : 0) + a.size() + b.size());
  for (std::size_t i = first; i < end; ++i) out.push_back(i);
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  // `std::unique` drops neighbouring repeats alone, hence the sort first: [2, 5) with {3, 9} and
  // {0} gives 0, 2, 3, 4, 9.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::size_t> showing(std::span<const blocks::PlacedBlock> placed,
                                 std::span<const quenna::Ulid> keys) {
  std::vector<std::size_t> out;
  if (keys.empty()) return out;
  const absl::flat_hash_set<quenna::Ulid> wanted_keys(keys.begin(), keys.end());
  // Walking `placed` rather than `keys` gives ascending indices with no repeats, even when a key
  // is listed twice.
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (wanted_keys.contains(placed[i].key)) out.push_back(i);
  }
  return out;
}

// Both edges are inclusive. With line height 20, tops 0, 60, 100 and rows 2, 1, 3, the bottoms are
// 40, 80, 160; the band [50, 100] skips the first block and gives {1, 3}.
std::pair<std::size_t, std::size_t> band(const blocks::Column& column, float low, float high) {
  const std::vector<blocks::PlacedBlock>& placed = column.blocks;
  // Bottoms and tops both grow down the column, so both ends are found by bisection.
  auto bottom = [](const blocks::PlacedBlock& b) {
    // A block without rows still takes up one line.
    const std::size_t rows = std::max<std::size_t>(b.geometry.rows.size(), 1);
    return b.top + b.geometry.line_height * static_cast<float>(rows);
  };
  const auto first = std::partition_point(
      placed.begin(), placed.end(), [&](const blocks::PlacedBlock& b) { return bottom(b) < low; });
  // Searching from `first` keeps the end from falling before it; a band below the whole column
  // gives an empty range at its end.
  const auto end = std::partition_point(
      first, placed.end(), [&](const blocks::PlacedBlock& b) { return b.top <= high; });
  return {static_cast<std::size_t>(first - placed.begin()),
          static_cast<std::size_t>(end - placed.begin())};
}

std::vector<quenna::Ulid> block_keys(const blocks::Column& column, std::size_t first,
                                     std::size_t end) {
  std::vector<quenna::Ulid> out;
  end = std::min(end, column.blocks.size());
  for (std::size_t i = first; i < end; ++i) out.push_back(column.blocks[i].key);
  return out;
}

// Safe to repeat with overlapping lists, as a block that has its line is passed over. Stored keys
// are used as they are, so `context.wrap_width` and the typography must be those the keys were
// made with.
void shape_reached(ShapeContext& context, const ToShape& shape, Shaped& shaped,
                   std::span<const std::size_t> wanted) {
  for (std::size_t i : wanted) {
    if (i >= shaped.lines.size() || i >= shape.size() || shaped.lines[i] != nullptr) continue;
    ui::SharedLine line;
    if (!shaped.keys[i]) {
      ToShape::Keyed keyed = shape.keyed(i, *context.typography, context.wrap_width);
      // Copied before `keyed` is moved into `shape`, so later calls can skip the keying.
      shaped.keys[i] = keyed.key;
      ++context.keys_computed;
      line = shape.shape(i, std::move(keyed), *context.cache, *context.shaper, context.wrap_width);
    } else {
      line = shape.shape(i, *shaped.keys[i], *context.typography, *context.cache, *context.shaper,
                         context.wrap_width);
    }
    // The geometry takes its own copy of the pointer before `line` is moved below.
    shaped.geometries[i] = geometry::TextGeometry::make(
        std::make_shared<const line::ShapedWrapped>(line), shape.face(i).line_height);
    shaped.lines[i] = std::move(line);
    // Counts cache hits as well; `ShapeCache::shaped` tells how many lines had to be stored.
    ++context.blocks_shaped;
  }
}

}  // namespace quenna_canvas::shaping
