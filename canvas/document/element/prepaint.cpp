/*
 * Turns what the layout pass left behind into one complete frame for painting: placed columns,
 * marks, carets and rules, all in window coordinates. `prepaint` claims the hitbox and calls
 * `build`, which copies handles out of the shared preparation, fills a frame in a fixed order and
 * stores it in the element as its last step. The order matters, because spelling marks are written
 * into a comparison frame that must already exist, carets look up columns in the frame, and
 * reveals read the finished caret and match rectangles. Spelling marks live in the shared
 * preparation between frames, and `Marked::renew` carries them across edits so that unchanged
 * blocks are not looked up afresh. Anything needing another frame or background work comes back as
 * a request, which `prepaint` defers.
 */
#include "canvas/document/element/prepaint.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "canvas/document/element/marks.hpp"
#include "canvas/shaping.hpp"
#include "canvas/timing.hpp"

namespace quenna_canvas::document::element {

namespace {

// Entries [first, last) of `list` replaced by `middle`, moving the entries after them once.
template <class T>
void replace_range(std::vector<T>& list, std::size_t first, std::size_t last,
                   std::vector<T> middle) {
  // Replacing [3, 5) of ten entries by four: `was` is 2, two blank entries go in at index 5, the
  // old entries 5 to 9 land at 7 to 11, and indices 3 to 6 are then overwritten.
  const std::size_t was = last - first;
  const auto at = list.begin() + static_cast<std::ptrdiff_t>(first);
  // The surplus is cut from the end of the replaced range, so the entries after it shift once and
  // the slots left match `middle` exactly.
  if (middle.size() < was) {
    list.erase(at + static_cast<std::ptrdiff_t>(middle.size()),
               at + static_cast<std::ptrdiff_t>(was));
  } else if (middle.size() > was) {
    list.insert(at + static_cast<std::ptrdiff_t>(was), middle.size() - was, T{});
  }
  // The position is taken from `begin()` again, since the erase or insert above may have
  // invalidated `at`.
  std::move(middle.begin(), middle.end(), list.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

// Brings the per-block marks and text hashes of both columns in line with new preparations.
// Afterwards each list has one entry per block of its shape, in block order; an absent entry means
// the block has not been checked in this generation. It either carries entries over from the last
// shapes or, after a change of generation or when the cache has grown too large, asks the cache
// about all texts at once.
void prepared::Marked::renew(std::shared_ptr<const shaping::ToShape> page_shape,
                             std::shared_ptr<const shaping::ToShape> comparison_shape,
                             std::uint64_t new_generation, spelling::Spellings& spellings) {
  // Shapes are compared by pointer, so an unchanged preparation costs nothing here and the marks
  // that `ask_about` filled in since stay where they are.
  if (page_from == page_shape && comparison_from == comparison_shape &&
      generation == new_generation) {
    return;
  }
  // A missing shape counts as a column of no blocks. The loops below then have nothing to visit
  // and do not dereference the null pointer.
  const std::size_t page_count = page_shape ? page_shape->size() : 0;
  const std::size_t comparison_count = comparison_shape ? comparison_shape->size() : 0;
  // Stale entries pile up while blocks are carried; past twice what the blocks need, one full
  // renewal keeps only theirs.
  const bool carry =
      generation == new_generation && spellings.size() <= 2 * (page_count + comparison_count) + 64;
  // With 100 page blocks and 50 comparison blocks, entries are carried while the cache holds at
  // most 2 * 150 + 64 = 364 texts. The constant keeps very short documents from renewing in full
  // over and over.
  if (carry) {
    // A block carried since the last preparations shares its text's storage with the block it
    // was carried from, and keeps that block's marks without its text being hashed again; one
    // not checked yet keeps its text's hash, which finds its marks if the cache has them since.
    // Most are where they were, or moved by the blocks an edit added or took away before them;
    // the rest are found by their storage.
    struct Known {
      // The position in the old shape, which is also the position in the old marks and hashes
      // lists.
      std::size_t index;
      const shaping::ToShape* from;
    };
    // Built on the first block that is not found at its expected place, so an edit whose blocks
    // all line up does not pay for indexing both old columns.
    std::optional<absl::flat_hash_map<const void*, Known>> known;
    auto look_up = [&](const void* storage) -> const Known* {
      if (!known) {
        known.emplace();
        known->reserve(page.size() + comparison.size());
        for (const shaping::ToShape* from : {page_from.get(), comparison_from.get()}) {
          if (from == nullptr) continue;
          for (std::size_t i = 0; i < from->size(); ++i) {
            // `emplace` keeps the first entry for a storage, so a text shared by both columns
            // resolves to its place on the page, which is indexed first.
            known->emplace(from->texts[i].storage(), Known{i, from});
          }
        }
      }
      const auto found = known->find(storage);
      return found == known->end() ? nullptr : &found->second;
    };
    // What was recorded for the block at `index` of `from`.
    struct Was {
      // Points into the member lists, so it is valid only until `renew_column` changes them.
      const std::optional<SharedRanges>* marks = nullptr;
      std::optional<std::uint64_t> hash;
    };
    // Tells which column an old shape belongs to by its pointer, and answers empty fields for an
    // index past the end of the recorded lists.
    auto was = [&](const shaping::ToShape* from, std::size_t index) {
      const bool of_page = from == page_from.get();
      const auto& marks = of_page ? page : comparison;
      const auto& hashes = of_page ? page_hashes : comparison_hashes;
      Was out;
      if (index < marks.size()) out.marks = &marks[index];
      if (index < hashes.size()) out.hash = hashes[index];
      return out;
    };
    // Blocks [first, end) of `shape`, appended to `out` and `hashes_out`.
    auto marks_of = [&](const shaping::ToShape* shape, std::size_t first, std::size_t end,
                        const shaping::ToShape* from, std::vector<std::optional<SharedRanges>>& out,
                        Hashes& hashes_out) {
      out.reserve(end - first);
      hashes_out.reserve(end - first);
      // The shift from a new index to the old one. If new block 5 is found at old index 3, `moved`
      // becomes -2, and block 6 is tried at old index 4 directly, without the map.
      std::ptrdiff_t moved = 0;
      for (std::size_t i = first; i < end; ++i) {
        const shaping::PreparedText& text = shape->texts[i];
        const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) + moved;
        std::optional<Was> carried;
        // `k` is signed because `moved` may be negative. Both bounds are checked before the old
        // text is touched.
        if (from != nullptr && k >= 0 && static_cast<std::size_t>(k) < from->size() &&
            from->texts[k].shares(text)) {
          carried = was(from, static_cast<std::size_t>(k));
        } else if (const Known* found = look_up(text.storage())) {
          carried = was(found->from, found->index);
          // Where it came from sets where the next block is looked for first.
          if (found->from == from) {
            moved = static_cast<std::ptrdiff_t>(found->index) - static_cast<std::ptrdiff_t>(i);
          }
        }
        // Known marks are shared as they are, along with the hash, which may be absent if the
        // block was filled in after a full renewal.
        if (carried && carried->marks != nullptr && *carried->marks) {
          out.emplace_back(**carried->marks);
          hashes_out.push_back(carried->hash);
          continue;
        }
        // Text is hashed only when no hash was carried. A full renewal clears the hashes, so a
        // block still unchecked after one is hashed here once and keeps the result.
        const spelling::SpellKey key = carried && carried->hash
                                           ? spelling::SpellKey{*carried->hash, new_generation}
                                           : spelling::SpellKey::of(text, new_generation);
        out.push_back(spellings.kept(key));
        hashes_out.push_back(key.text_hash);
      }
    };
    // The blocks at the start and at the end of `shape` that share their texts with those at
    // the start and end of `from`, whose marks and hashes `marks` and `hashes` hold. An edit
    // changes a few blocks of a long document: the others keep their entries where they lie
    // rather than being copied into new lists.
    struct Ends {
      std::size_t head = 0;
      std::size_t tail = 0;
    };
    auto kept_ends =
        [](const shaping::ToShape* shape, std::size_t count, const shaping::ToShape* from,
           const std::vector<std::optional<SharedRanges>>& marks, const Hashes& hashes) {
          Ends ends;
          // The ends are kept by index, which works only if the lists have one entry per old
          // block. Otherwise nothing is kept and the whole column goes through `marks_of`.
          if (shape == nullptr || from == nullptr || marks.size() != from->size() ||
              hashes.size() != from->size()) {
            return ends;
          }
          const std::size_t old = from->size();
          // Neither end can be longer than the shorter of the two columns.
          const std::size_t limit = std::min(count, old);
          while (ends.head < limit && from->texts[ends.head].shares(shape->texts[ends.head])) {
            ++ends.head;
          }
          // Blocks already counted in the head are out of reach, so head and tail cannot overlap.
          // From old blocks a, b to new block a, the head is 1 and the tail may not grow, which
          // leaves b as the range to drop.
          while (ends.tail < limit - ends.head &&
                 from->texts[old - 1 - ends.tail].shares(shape->texts[count - 1 - ends.tail])) {
            ++ends.tail;
          }
          return ends;
        };
    // The lists of one column brought to `shape`: the kept ends stay, the rest is replaced by
    // `middle`, and a kept block not checked yet is looked up again, as its marks may have come
    // since.
    auto renew_column = [&](const shaping::ToShape* shape, std::size_t count, Ends ends,
                            std::vector<std::optional<SharedRanges>>& marks, Hashes& hashes,
                            std::vector<std::optional<SharedRanges>> middle, Hashes middle_hashes) {
      // With old blocks a, b, c and new blocks a, x, b, c, the head is 1 and the tail 2. The old
      // range [1, 1) is empty, so the single entry for x is inserted at 1 and the entries of b and
      // c move up without being looked up by storage.
      replace_range(marks, ends.head, marks.size() - ends.tail, std::move(middle));
      replace_range(hashes, ends.head, hashes.size() - ends.tail, std::move(middle_hashes));
      // Entries that have marks return at once, so the cost falls on unchecked blocks alone; their
      // hash is stored to spare the next renewal the hashing.
      auto look_again = [&](std::size_t i) {
        if (marks[i]) return;
        const spelling::SpellKey key =
            hashes[i] ? spelling::SpellKey{*hashes[i], new_generation}
                      : spelling::SpellKey::of(shape->texts[i], new_generation);
        marks[i] = spellings.kept(key);
        hashes[i] = key.text_hash;
      };
      for (std::size_t i = 0; i < ends.head; ++i) look_again(i);
      // The tail is counted back from the new block count, which matches the list only because its
      // middle was replaced above.
      for (std::size_t i = count - ends.tail; i < count; ++i) look_again(i);
    };
    const Ends page_ends =
        kept_ends(page_shape.get(), page_count, page_from.get(), page, page_hashes);
    const Ends comparison_ends = kept_ends(comparison_shape.get(), comparison_count,
                                           comparison_from.get(), comparison, comparison_hashes);
    // Both middles are read before either column's lists change: a block may carry its marks
    // from the other column.
    std::vector<std::optional<SharedRanges>> page_middle;
    Hashes page_middle_hashes;
    marks_of(page_shape.get(), page_ends.head, page_count - page_ends.tail, page_from.get(),
             page_middle, page_middle_hashes);
    std::vector<std::optional<SharedRanges>> comparison_middle;
    Hashes comparison_middle_hashes;
    marks_of(comparison_shape.get(), comparison_ends.head, comparison_count - comparison_ends.tail,
             comparison_from.get(), comparison_middle, comparison_middle_hashes);
    renew_column(page_shape.get(), page_count, page_ends, page, page_hashes, std::move(page_middle),
                 std::move(page_middle_hashes));
    renew_column(comparison_shape.get(), comparison_count, comparison_ends, comparison,
                 comparison_hashes, std::move(comparison_middle),
                 std::move(comparison_middle_hashes));
  } else {
    // Both columns go in as one list, page first, so that the cache renews itself knowing all
    // texts in use. Renewing per column would let the second call see only its own texts.
    std::vector<std::string_view> texts;
    texts.reserve(page_count + comparison_count);
    if (page_shape) texts.insert(texts.end(), page_shape->texts.begin(), page_shape->texts.end());
    if (comparison_shape) {
      texts.insert(texts.end(), comparison_shape->texts.begin(), comparison_shape->texts.end());
    }
    std::vector<std::optional<SharedRanges>> answers = spellings.renew(texts, new_generation);
    // The answers are relied on to be one per text and in the order asked, so the first
    // `page_count` belong to the page and the rest to the comparison.
    const auto split = answers.begin() + static_cast<std::ptrdiff_t>(page_count);
    page.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(split));
    comparison.assign(std::make_move_iterator(split), std::make_move_iterator(answers.end()));
    // The answers come without hashes. The lists are still sized to match the marks, which
    // `kept_ends` requires before it will keep anything.
    page_hashes.assign(page.size(), std::nullopt);
    comparison_hashes.assign(comparison.size(), std::nullopt);
  }
  // Assigned last, since the carrying above reads the old shapes. Holding the shapes also keeps
  // their addresses from being reused, so equal pointers in the check at the top do mean the same
  // preparation.
  page_from = std::move(page_shape);
  comparison_from = std::move(comparison_shape);
  generation = new_generation;
}

}  // namespace quenna_canvas::document::element

namespace quenna_canvas::document::element::prepaint {

namespace {

using frame::Rect;

Rect moved(Rect r, ui::Point by) { return {r.x + by.x, r.y + by.y, r.width, r.height}; }

std::vector<Rect> all_moved(std::vector<Rect> rects, ui::Point by) {
  for (Rect& r : rects) r = moved(r, by);
  return rects;
}

// A column as the pass draws from it: its blocks, ink runs and origin.
struct Drawn {
  frame::SharedColumn column;
  ui::Point origin;
};

// The bar of a caret at `at` in a column at `origin`: 2 wide, one line of the block holding
// it high. None in a column without blocks.
std::optional<Rect> caret_bar(const blocks::Column& column, ui::Point origin, CaretAt at) {
  // The block lookup below needs at least one block to name.
  if (column.blocks.empty()) return std::nullopt;
  const ui::Point p = column.point_of_byte(at.byte, at.after);
  const float line = column.blocks[marks::holding(column.blocks, at.byte)].geometry.line_height;
  // One unit to the left centres the bar on the caret position: at x 120 in a column whose origin
  // is 40, it covers 159 to 161.
  return Rect{origin.x + p.x - 1, origin.y + p.y, 2, line};
}

// The blocks of `column` in the visible band [low, high] of column coordinates.
std::vector<std::size_t> in_view(const blocks::Column& column, float low, float high) {
  // `band` answers a half-open range of block indices, so the result is contiguous and ascending.
  // `spelling_marks` depends on that when it passes the first and last index as a range.
  const auto [first, end] = shaping::band(column, low, high);
  std::vector<std::size_t> out;
  out.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) out.push_back(i);
  return out;
}

// Looks at whether a block has an answer, not at what the answer holds: a block checked and found
// to have no marks is not absent.
bool any_absent(const std::vector<std::optional<prepared::SharedRanges>>& marks) {
  return std::any_of(marks.begin(), marks.end(), [](const auto& m) { return !m.has_value(); });
}

// (take, label position relative to the scroll origin, label) of every row: two frames with
// equal summaries show the stack's rows in the same places.
struct RowSummary {
  quenna::Ulid take;
  float x = 0;
  float y = 0;
  std::optional<std::string> label;
  friend bool operator==(const RowSummary&, const RowSummary&) = default;
};

std::vector<RowSummary> summary_of(const frame::Frame& frame) {
  std::vector<RowSummary> out;
  if (!frame.stack) return out;
  // Positions are taken relative to the scroll origin, so rows that moved by exactly the scroll
  // offset compare equal and scrolling by itself does not ask for another frame.
  const ui::Point origin = frame.stack->scroll_origin;
  for (const frame::StackRowFrame& row : frame.stack->rows) {
    out.push_back({row.take, row.label_rect.x - origin.x, row.label_rect.y - origin.y, row.label});
  }
  return out;
}

// Marks are computed per column, so the word being typed is handed only to the column it lies in.
std::optional<ByteRange> typed_in(const DocumentElement& element, frame::ColumnKind column) {
  if (!element.typed_word || element.typed_word->column != column) return std::nullopt;
  return ByteRange{element.typed_word->start, element.typed_word->end};
}

// Every variant span of `rendered` with its rectangles in `column`; with `band` (column
// coordinates), only the spans reaching its blocks are measured and the rest left without
// rectangles: a book holds thousands of choice points, and measuring each took a good part
// of every frame.
std::vector<frame::VariantRects> variant_rects_of(
    const spans::Rendered& rendered, const blocks::Column& column, ui::Point origin,
    std::optional<std::pair<float, float>> band = std::nullopt) {
  // Without a band these limits let every span through.
  std::size_t low = 0;
  std::size_t high = std::numeric_limits<std::size_t>::max();
  if (band) {
    // A band that reaches no block gives 0 and 0, which leaves only spans touching byte 0 to be
    // measured.
    const auto [first, end] = shaping::band(column, band->first, band->second);
    low = first < end ? column.blocks[first].start : 0;
    high = first < end ? column.blocks[end - 1].end : 0;
  }
  std::vector<frame::VariantRects> out;
  out.reserve(rendered.spans.size());
  for (const spans::VariantSpan& span : rendered.spans) {
    // A span ending where the band's blocks begin, or beginning where they end, may still
    // draw an empty take's bar there: measured too.
    if (span.end < low || span.start > high) {
      // The entry is still added, so the list has one per span in span order; `rects_of` passes
      // over those without rectangles.
      out.push_back({span.alt, {}});
      continue;
    }
    out.push_back({span.alt, all_moved(column.rects(span.start, span.end), origin)});
  }
  return out;
}

const frame::VariantRects* rects_of(const std::vector<frame::VariantRects>& all,
                                    const quenna::Ulid& alt) {
  // A take can have an entry without rectangles, because it lies outside the band, so matching the
  // name is not enough. The answer points into `all` and lives no longer than it.
  for (const frame::VariantRects& entry : all) {
    if (entry.alt == alt && !entry.rects.empty()) return &entry;
  }
  return nullptr;
}

// The first rectangle of `alt`'s span on the page: the frame's, or measured in the page's column
// when the span lies outside the part of the page the frame measures.
std::optional<Rect> first_rect_of(const DocumentElement& element, const frame::Frame& frame,
                                  const quenna::Ulid& alt) {
  if (const frame::VariantRects* rects = rects_of(frame.variant_rects, alt)) {
    return rects->rects.front();
  }
  if (frame.page == nullptr || element.page == nullptr) return std::nullopt;
  // Spans of the take that yield no rectangle are passed over in favour of a later one that does.
  // This measures one take on demand, which stays cheap however long the page is.
  for (const spans::VariantSpan& span : element.page->spans) {
    if (span.alt != alt) continue;
    const std::vector<Rect> rects = frame.page->rects(span.start, span.end);
    if (!rects.empty()) return moved(rects.front(), frame.page_origin);
  }
  return std::nullopt;
}

// Seams where two variant spans meet inside a block, and bars where a take is empty.
void seams_and_empty_takes(const spans::Rendered& rendered, const blocks::Column& column,
                           ui::Point origin, frame::Frame& out) {
  if (column.blocks.empty()) return;
  const std::vector<spans::VariantSpan>& spans = rendered.spans;
  // Written as `i + 1 < size` because `size - 1` would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
    const std::size_t b = spans[i].end;
    if (b != spans[i + 1].start) continue;
    const blocks::PlacedBlock& block = column.blocks[marks::holding(column.blocks, b)];
    // Both comparisons are strict, so spans meeting at a block's edge get no seam. In a block of
    // bytes 100 to 200, a meeting at 150 is drawn and one at 200 is not.
    if (!(block.start < b && b < block.end)) continue;
    const ui::Point p = column.point_of_byte(b, true);
    // Half of the seam's width to the left, so the line straddles the meeting point. The bars
    // below do the same with 1.5 for a width of 3.
    out.seams.push_back({origin.x + p.x - 0.5f, origin.y + p.y, 1, block.geometry.line_height});
  }
  for (const spans::VariantSpan& span : spans) {
    if (span.start < span.end) continue;
    const ui::Point p = column.point_of_byte(span.start, true);
    const float line =
        column.blocks[marks::holding(column.blocks, span.start)].geometry.line_height;
    out.empty_takes.push_back({origin.x + p.x - 1.5f, origin.y + p.y, 3, line});
  }
}

// What the layout left for this frame, read under one shared borrow.
struct Layout {
  frame::SharedColumn page;
  frame::SharedInks page_inks;
  std::optional<Drawn> comparison;
  frame::SharedInks comparison_inks;
  float slot_width = 0;
  float column_width = 0;
  float inset = 0;
  std::vector<prepared::ShapedRow> rows;
  std::shared_ptr<const shaping::ToShape> page_shape;
  std::shared_ptr<const shaping::ToShape> comparison_shape;
};

// Copies handles and numbers out and lets the borrow end on return. `spelling_marks` borrows the
// same cell mutably later in the same frame, so the borrow must not be held on to.
Layout read_layout(const DocumentElement& element, ui::Bounds bounds) {
  const auto state = element.prepared.borrow();
  Layout out;
  out.page = state->shaped.page.column;
  out.page_inks = state->shaped.page.inks;
  out.slot_width = state->slot_width;
  out.column_width = state->column_width;
  out.inset = state->inset;
  // Set only when the element has the comparison's rendered text and the layout has its column.
  // Code that finds `layout.comparison` set may therefore dereference
  // `element.comparison->second`.
  if (element.comparison && element.comparison->second && state->shaped.comparison) {
    out.comparison = Drawn{state->shaped.comparison->column,
                           {bounds.x + state->slot_width + state->inset, bounds.y}};
    out.comparison_inks = state->shaped.comparison->inks;
  }
  out.rows = state->shaped.rows;
  out.page_shape = state->page_shape;
  out.comparison_shape = state->comparison_shape;
  return out;
}

// Step 4: marks of the blocks in view, checking those not checked yet.
void spelling_marks(const DocumentElement& element, const Layout& layout, ui::Point origin,
                    ui::Bounds bounds, ui::Bounds visible, frame::Frame& out, Requests& requests) {
  // Without a checker there are no marks and no sweep is requested.
  if (!element.spell_checker) return;
  // Columns start at the top of the element, so subtracting `bounds.y` gives column coordinates:
  // with the element at -300 and the view from 50 to 650, the band is 350 to 950.
  const float low = visible.y - bounds.y;
  const float high = visible.y + visible.height - bounds.y;
  const std::vector<std::size_t> page_view = in_view(*layout.page, low, high);
  std::vector<std::size_t> comparison_view;
  if (layout.comparison) comparison_view = in_view(*layout.comparison->column, low, high);

  const timing::Clock::time_point start = timing::Clock::now();
  // Both mutable borrows last to the end of the function, because `marked` refers into the
  // preparation.
  auto state = element.prepared.borrow_mut();
  auto spellings = element.spellings.borrow_mut();
  prepared::Marked& marked = state->marked;
  // Must come before `ask_about`, which indexes the marks and the texts by the same block number.
  // That holds only once the marks follow the current shapes.
  marked.renew(layout.page_shape, layout.comparison_shape, element.spell_checker->generation(),
               *spellings);
  // Takes the list by value, so the full view is still there for drawing the marks below.
  const auto within = [](std::vector<std::size_t> view, std::size_t count) {
    std::erase_if(view, [count](std::size_t i) { return i >= count; });
    return view;
  };
  // A preparation and a wrap disagree on the block count only before the first measure.
  std::size_t asked = 0;
  if (layout.page_shape) {
    asked += ask_about(marked.page, layout.page_shape->texts,
                       within(page_view, std::min(marked.page.size(), layout.page_shape->size())),
                       *spellings, *element.spell_checker);
  }
  if (layout.comparison && layout.comparison_shape) {
    asked += ask_about(marked.comparison, layout.comparison_shape->texts,
                       within(comparison_view,
                              std::min(marked.comparison.size(), layout.comparison_shape->size())),
                       *spellings, *element.spell_checker);
  }
  if (asked > 0) timing::report("spell", asked, start);
  // Computed after the visible blocks were checked, so what is still absent lies mostly outside
  // the view and is left to the sweep.
  requests.start_sweep = any_absent(marked.page) || any_absent(marked.comparison);

  const std::vector<blocks::PlacedBlock>& page_blocks = layout.page->blocks;
  if (!page_view.empty()) {
    out.marks = marks::mark_rects(page_blocks, marked.page, page_view.front(), page_view.back() + 1,
                                  typed_in(element, frame::ColumnKind::Page), origin.x, origin.y);
  }
  // `out.comparison` was filled by `build` before this call; its marks are added to that frame
  // here.
  if (out.comparison && !comparison_view.empty()) {
    out.comparison->marks = marks::mark_rects(
        layout.comparison->column->blocks, marked.comparison, comparison_view.front(),
        comparison_view.back() + 1, typed_in(element, frame::ColumnKind::Comparison),
        layout.comparison->origin.x, layout.comparison->origin.y);
  }
}

// To be called only when `layout.comparison` is set, as it dereferences both the column and the
// rendered text.
frame::ComparisonFrame comparison_frame(const DocumentElement& element, const Layout& layout,
                                        ui::Bounds bounds) {
  const palette::Palette& palette = element.typography.palette;
  frame::ComparisonFrame out;
  // No band is given, so all the comparison's spans are measured, unlike the page's.
  out.variant_rects = variant_rects_of(*element.comparison->second, *layout.comparison->column,
                                       layout.comparison->origin);
  out.inks = layout.comparison_inks;
  out.column = layout.comparison->column;
  out.origin = layout.comparison->origin;
  out.column_width = layout.column_width;
  out.element_height = bounds.height;
  out.divider = {bounds.x + layout.slot_width, bounds.y, 1, bounds.height};
  out.divider_ink = palette.ink_at(10);
  out.slot_width = layout.slot_width;
  out.inset = layout.inset;
  return out;
}

// Lays the takes out in the second slot, the place a comparison's column has when one is shown.
// Row positions from the layout are relative to the element's top, hence `bounds.y` on each.
frame::StackFrame stack_frame(const DocumentElement& element, const Layout& layout,
                              ui::Bounds bounds) {
  const palette::Palette& palette = element.typography.palette;
  const float x = bounds.x + layout.slot_width;
  const float column_x = x + layout.inset;
  frame::StackFrame out;
  out.alt = element.stack->alt;
  out.area = {x, bounds.y, layout.slot_width, bounds.height};
  out.divider = {x, bounds.y, 1, bounds.height};
  out.divider_ink = palette.ink_at(10);
  out.rule_ink = palette.accent;
  out.separator_ink = palette.ink_at(10);
  const ui::Bounds scroll_area = element.scroll.bounds();
  // The offset is zero or negative, so this is where the top of the scrolled content lies.
  // `summary_of` measures the labels from it.
  out.scroll_origin = {scroll_area.x, scroll_area.y + element.scroll.offset().y};
  // Rows are paired by index, and the shorter list sets the count, so a row without a counterpart
  // is left out.
  const std::size_t count = std::min(element.stack->rows.size(), layout.rows.size());
  for (std::size_t i = 0; i < count; ++i) {
    const RowDraw& draw = element.stack->rows[i];
    const prepared::ShapedRow& shaped = layout.rows[i];
    frame::StackRowFrame row;
    row.take = draw.take;
    row.rect = {x, bounds.y + shaped.top, layout.slot_width, shaped.height};
    // The label's strip is 24 high and ends where the text begins: for a text top of 60 it covers
    // 36 to 60.
    row.label_rect = {column_x, bounds.y + shaped.text_top - 24, layout.column_width, 24};
    row.label = draw.label;
    row.column = shaped.column;
    row.inks = shaped.inks;
    row.origin = {column_x, bounds.y + shaped.text_top};
    // A row may have no column; its rule then has no height.
    const float height = shaped.column ? shaped.column->height : 0.0f;
    if (draw.shown) row.rule = Rect{column_x - 14, bounds.y + shaped.text_top, 2, height};
    // Separators stand between rows, so the first row has none above it.
    if (i > 0) row.separator = Rect{column_x, bounds.y + shaped.top, layout.column_width, 1};
    row.shown = draw.shown;
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Page marks: variant spans, find matches, comments, seams and empty takes.
void page_marks(const DocumentElement& element, const blocks::Column& page, ui::Point origin,
                std::pair<float, float> band, frame::Frame& out) {
  const palette::Palette& palette = element.typography.palette;
  out.variant_rects = variant_rects_of(*element.page, page, origin, band);
  out.found.reserve(element.matches.size());
  for (std::size_t k = 0; k < element.matches.size(); ++k) {
    // An empty `current_match` equals no index, and all matches then get the plain wash.
    const ByteRange& match = element.matches[k];
    const bool current = element.current_match == k;
    // One entry per match in the same order, even if it has no rectangles, because `reveal` uses
    // `current_match` as an index into this list.
    out.found.push_back({all_moved(page.selection_rects(match.start, match.end), origin),
                         current ? palette.deep_wash : palette.wash});
  }
  for (const CommentDraw& comment : element.comments) {
    out.comment_marks.push_back(
        {all_moved(page.selection_rects(comment.start, comment.end), origin), comment.start,
         comment.end, comment.tint});
  }
  seams_and_empty_takes(*element.page, page, origin, out);
}

// The edited column's blocks and origin.
Drawn edited_of(const DocumentElement& element, const frame::Frame& frame) {
  // A comparison or row that is being edited but is not in the frame falls through to the page, so
  // the caller always gets a column to work with, though a row's column may itself be null.
  if (element.edited_column.kind == frame::ColumnKind::Comparison && frame.comparison) {
    return {frame.comparison->column, frame.comparison->origin};
  }
  if (element.edited_column.kind == frame::ColumnKind::StackRow && frame.stack) {
    for (const frame::StackRowFrame& row : frame.stack->rows) {
      if (row.take == element.edited_column.take) return {row.column, row.origin};
    }
  }
  return {frame.page, frame.page_origin};
}

// The column the echo caret is drawn in, if any.
std::optional<Drawn> echo_column_of(const DocumentElement& element, const frame::Frame& frame) {
  // The echo goes to the column opposite the edited one. The stack is considered first, and while
  // it is shown the comparison plays no part.
  const bool in_row = element.edited_column.kind == frame::ColumnKind::StackRow;
  if (element.stack && frame.stack) {
    // Editing in a row echoes on the page; otherwise the first row marked as shown takes the echo.
    if (in_row) return Drawn{frame.page, frame.page_origin};
    for (const frame::StackRowFrame& row : frame.stack->rows) {
      if (!row.shown) continue;
      // A shown row without laid out blocks ends the search: no other row stands in for it.
      if (row.column == nullptr || row.column->blocks.empty()) return std::nullopt;
      return Drawn{row.column, row.origin};
    }
    return std::nullopt;
  }
  if (frame.comparison) {
    if (element.edited_column.kind == frame::ColumnKind::Comparison) {
      return Drawn{frame.page, frame.page_origin};
    }
    return Drawn{frame.comparison->column, frame.comparison->origin};
  }
  // A page with nothing beside it has nowhere to echo.
  return std::nullopt;
}

// Reads the comparison and stack from the frame being built, so both must be filled in before this
// runs.
void carets(const DocumentElement& element, frame::Frame& out) {
  const palette::Palette& palette = element.typography.palette;
  const Drawn edited = edited_of(element, out);
  if (element.selection && edited.column) {
    out.selection =
        all_moved(edited.column->selection_rects(element.selection->start, element.selection->end),
                  edited.origin);
  }
  if (element.caret && edited.column) {
    out.caret = caret_bar(*edited.column, edited.origin, *element.caret);
    // The ink is set together with the bar, and the echo below relies on it: it dereferences the
    // ink after testing only for the bar.
    if (out.caret) out.caret_ink = element.caret_alt ? palette.accent : palette.ink;
  }
  // The echo is drawn only beside a real caret, whose ink it takes with the alpha scaled down and
  // clamped to the valid range.
  if (element.echo_caret && out.caret) {
    if (const std::optional<Drawn> other = echo_column_of(element, out); other && other->column) {
      out.echo_caret = caret_bar(*other->column, other->origin, *element.echo_caret);
      if (out.echo_caret) {
        ui::Hsla ink = *out.caret_ink;
        ink.a = std::clamp(ink.a * palette.rungs.at(4), 0.0f, 1.0f);
        out.echo_ink = ink;
      }
    }
  }
  // `caret_bar` answers nothing only for a column without blocks, so this one test lets each bar
  // in the loop be dereferenced.
  if (!out.page->blocks.empty()) {
    for (const RemoteCaretDraw& remote : element.remote_carets) {
      const std::optional<Rect> bar =
          caret_bar(*out.page, out.page_origin, CaretAt{remote.byte, true});
      out.remote_carets.push_back({remote.name, remote.offset, *bar, remote.color});
    }
  }
}

// Step 16: the reveal requests in order, each read and cleared.
bool reveal(const DocumentElement& element, const frame::Frame& frame) {
  // One line of text is kept clear between the revealed rectangle and the edge of the view.
  const float margin = element.typography.line_height;
  bool moved = false;
  // Taking the request clears it even if the take has no rectangle, so it is not tried again. It
  // also cancels a pending caret reveal, which would otherwise pull the view back to the caret.
  if (const std::optional<quenna::Ulid> span = element.reveal_span.take()) {
    element.reveal_caret.set(false);
    if (const std::optional<Rect> first = first_rect_of(element, frame, *span)) {
      moved |= reveal_rect(element, frame, first->y, first->height, margin);
    }
  }
  if (const std::optional<std::size_t> offset = element.reveal_offset.take()) {
    const blocks::Column& page = *frame.page;
    // When the page has no blocks or no index, the caret's request is left standing and can still
    // be served below.
    if (!page.blocks.empty() && element.page->indexed()) {
      element.reveal_caret.set(false);
      const std::size_t byte = element.page->byte_of(*offset);
      const ui::Point p = page.point_of_byte(byte, true);
      const float line = page.blocks[marks::holding(page.blocks, byte)].geometry.line_height;
      if (reveal_rect(element, frame, frame.page_origin.y + p.y, line, margin)) {
        // The repetition ends by itself: once the place is in view or the scroll limit is reached,
        // `reveal_rect` answers false and the request is not set again.
        moved = true;
        // Tried again next frame, once the blocks around the new place are shaped.
        element.reveal_offset.set(*offset);
      }
    }
  }
  if (element.reveal_match.take()) {
    element.reveal_caret.set(false);
    // The index is checked against the frame's list, and a match without rectangles leaves the
    // scroll offset alone.
    if (element.current_match && *element.current_match < frame.found.size() &&
        !frame.found[*element.current_match].rects.empty()) {
      const Rect& first = frame.found[*element.current_match].rects.front();
      moved |= reveal_rect(element, frame, first.y, first.height, margin);
    }
  }
  // `take` comes first in the condition so that the request is cleared even when the frame has no
  // caret.
  if (element.reveal_caret.take() && frame.caret) {
    moved |= reveal_rect(element, frame, frame.caret->y, frame.caret->height, margin);
  }
  return moved;
}

}  // namespace

// A scroll area with no height yet cannot tell what is visible, so the whole element counts as
// visible.
ui::Bounds visible_rect(const ui::ScrollHandle& scroll, ui::Bounds bounds) {
  const ui::Bounds area = scroll.bounds();
  return area.height > 0 ? area : bounds;
}

// Fills in the marks of the listed blocks that have none and answers how many were asked about.
// All missing texts go to the cache in a single call.
std::size_t ask_about(std::vector<std::optional<prepared::SharedRanges>>& marks,
                      std::span<const shaping::PreparedText> texts,
                      std::span<const std::size_t> in_view, spelling::Spellings& spellings,
                      spelling::SpellChecker& checker) {
  std::vector<std::size_t> missing;
  std::vector<std::string_view> asked;
  for (std::size_t i : in_view) {
    // Skips indices outside either list as well as blocks already checked, so repeated calls for
    // the same view cost no further checks.
    if (i >= marks.size() || i >= texts.size() || marks[i].has_value()) continue;
    missing.push_back(i);
    asked.emplace_back(texts[i]);
  }
  if (missing.empty()) return 0;
  std::vector<spelling::SharedRanges> answers = spellings.check(asked, checker);
  // Answer `k` belongs to block `missing[k]`. For blocks 4, 5 and 6 in view with 5 already marked,
  // `missing` is 4, 6, and the second answer goes to block 6.
  for (std::size_t k = 0; k < missing.size(); ++k) marks[missing[k]] = std::move(answers[k]);
  return missing.size();
}

// Scrolls by the least amount that brings the rectangle inside the margins and answers whether the
// offset changed. For a view from 0 to 600, a margin of 24 and no reserve, a rectangle at 10 moves
// the content down by 14; one from 590 to 614 passes the limit of 576 and moves it up by 38.
bool reveal_rect(const DocumentElement& element, const frame::Frame& frame, float top, float height,
                 float margin) {
  const ui::Bounds v{frame.visible.x, frame.visible.y, frame.visible.width, frame.visible.height};
  if (v.height <= 0) return false;
  float d = (margin + v.y) - top;
  if (d <= 0) {
    // The reserve shortens the view at the bottom only, on top of the margin. A rectangle that
    // clears both edges needs no scrolling.
    const float under = (top + height) - (v.y + v.height - margin - element.reveal_reserve);
    if (under <= 0) return false;
    d = -under;
  }
  const ui::Point offset = element.scroll.offset();
  // An element 2000 high in a view of 600 can scroll to -1400. One shorter than the view gives 0,
  // which pins it to the top.
  const float lowest = -std::max(frame.element_height - v.height, 0.0f);
  const float y = std::min(std::max(offset.y + d, lowest), 0.0f);
  // At a scroll limit the clamped offset equals the current one. Answering true here would have
  // the caller request a new frame again and again.
  if (y == offset.y) return false;
  ui::ScrollHandle scroll = element.scroll;  // shares the offset
  scroll.set_offset({offset.x, y});
  return true;
}

// Builds the frame from the current layout and stores it in the element. What cannot be done
// within this pass is answered as requests, so this function needs no window.
Requests build(const DocumentElement& element, ui::Bounds bounds) {
  Requests requests;
  const Layout layout = read_layout(element, bounds);
  const ui::Bounds visible = visible_rect(element.scroll, bounds);
  const ui::Point origin{bounds.x + layout.inset, bounds.y};
  const palette::Palette& palette = element.typography.palette;

  frame::Frame out;
  out.page = layout.page;
  out.page_inks = layout.page_inks;
  out.page_origin = origin;
  out.column_width = layout.column_width;
  out.element_height = bounds.height;
  out.visible = {visible.x, visible.y, visible.width, visible.height};
  // Has to precede `spelling_marks`, which adds the comparison's marks to this frame.
  if (layout.comparison) out.comparison = comparison_frame(element, layout, bounds);

  spelling_marks(element, layout, origin, bounds, visible, out, requests);

  if (element.stack) {
    out.stack = stack_frame(element, layout, bounds);
    // Checked against the frame on screen, before it is replaced below.
    if (summary_of(out) != summary_of(*element.frame.borrow())) requests.render_again = true;
  }

  // The visible part of the page and a screen above and below it, in column coordinates.
  const float view_top = visible.y - bounds.y;
  page_marks(element, *layout.page, origin,
             {view_top - visible.height, view_top + 2 * visible.height}, out);
  if (out.comparison) {
    const quenna::Ulid& alt = element.comparison->first;
    // Both columns get rules for the same take, the one being compared, each from its own spans.
    out.gutter_rules =
        marks::gutter_rules(layout.page->blocks, element.page->spans, alt, origin.x, origin.y);
    out.comparison->gutter_rules =
        marks::gutter_rules(out.comparison->column->blocks, element.comparison->second->spans, alt,
                            out.comparison->origin.x, out.comparison->origin.y);
    out.rule_ink = palette.ink_at(3);
  }
  carets(element, out);

  out.layout.caret_alt = element.caret_alt;
  if (element.comparison) out.layout.comparison_alt = element.comparison->first;
  out.layout.comparison_shown = element.comparison.has_value();
  out.layout.ghost = element.ghost;
  out.layout.flash = element.flash;
  out.edited_column = element.edited_column;
  out.painted = true;

  // The rectangles in this frame were placed with the old offset, so a reveal that scrolled shows
  // its result only in the next frame.
  if (reveal(element, out)) requests.render_again = true;

  if (element.offered_name) {
    // No tooltip is requested when the take has no rectangle to anchor it to.
    if (const std::optional<Rect> first =
            first_rect_of(element, out, element.offered_name->first)) {
      const Rect& r = *first;
      requests.tooltip = element.offered_name->second;
      requests.tooltip_anchor = {r.x, r.y, r.width, r.height};
    }
  }
  // Stored last: the stack rows were compared with the previous frame above, and `out` is moved
  // from here.
  element.frame.set(std::move(out));
  return requests;
}

// Claims the hit area, builds the frame and carries out its requests. Redrawing and sweeping are
// deferred so that neither runs in the middle of this pass.
Placed prepaint(const DocumentElement& element, ui::Bounds bounds, ui::Window& window, ui::App&) {
  const ui::Hitbox hitbox = window.insert_hitbox(bounds);
  const Requests requests = build(element, bounds);
  if (requests.tooltip) {
    window.set_tooltip(ui::Tooltip{*requests.tooltip, {}, requests.tooltip_anchor, {}});
  }
  if (requests.render_again) {
    window.defer([](ui::Window& w, ui::App&) { w.refresh(); });
  }
  if (requests.start_sweep) {
    // The lambda captures the view's handle rather than the element, since it runs after this call
    // has returned. The sweep is requested on each frame that still has an unchecked block in
    // either column.
    window.defer([view = element.view](ui::Window&, ui::App& app) {
      (void)view.update(
          app, [](DocumentView& v, ui::Context<DocumentView>& cx) { v.sweep_spellings(cx); });
    });
  }
  return Placed{hitbox, bounds, window.content_mask()};
}

}  // namespace quenna_canvas::document::element::prepaint
