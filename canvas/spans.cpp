#include "canvas/spans.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "canvas/spans/describe.hpp"
#include "core/cursor.hpp"
#include "core/render.hpp"

namespace quenna_canvas::spans {

namespace {

using quenna::Ulid;
using quenna::node::Alt;
using quenna::node::Node;

bool continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Only four-byte sequences lie outside the Basic Multilingual Plane.
std::size_t units_of_lead(char byte) { return static_cast<unsigned char>(byte) >= 0xF0 ? 2 : 1; }

// Whether every byte of `bytes` is below 0x80.
bool ascii(std::string_view bytes) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ull) == 0;
}

std::size_t next_start(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && continuation(text[at])) ++at;
  return at;
}

}  // namespace

Offsets::Offsets(std::string_view text) {
  marks_.reserve(text.size() / kStride + 1);
  std::size_t units = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Prose is mostly ASCII: a whole chunk of ASCII bytes is one mark, read eight bytes a step.
    if (count % kStride == 0 && text.size() - i >= kStride && ascii(text.substr(i, kStride))) {
      marks_.push_back(Mark{i, units});
      i += kStride;
      count += kStride;
      units += kStride;
      continue;
    }
    if (!continuation(text[i])) {
      if (count % kStride == 0) marks_.push_back(Mark{i, units});
      ++count;
      units += units_of_lead(text[i]);
    }
    ++i;
  }
  end_ = Mark{text.size(), units};
  characters_ = count;
  // An empty text still has its table: the end is its one start.
  if (marks_.empty()) marks_.push_back(end_);
}

std::size_t Offsets::chunk_characters(std::size_t k) const {
  return std::min(kStride, characters_ - std::min(characters_, k * kStride));
}

const Offsets::Mark& Offsets::chunk_end(std::size_t k) const {
  return k + 1 < marks_.size() ? marks_[k + 1] : end_;
}

std::size_t Offsets::byte_of(std::string_view text, std::size_t c) const {
  if (empty()) return 0;
  if (c >= characters_) return end_.byte;
  const std::size_t k = c / kStride;
  const std::size_t rest = c - k * kStride;
  const Mark& mark = marks_[k];
  // A chunk as long in bytes as in characters is ASCII.
  if (chunk_end(k).byte - mark.byte == chunk_characters(k)) return mark.byte + rest;
  std::size_t at = mark.byte;
  for (std::size_t i = 0; i < rest; ++i) at = next_start(text, at);
  return at;
}

std::size_t Offsets::utf16_of(std::string_view text, std::size_t c) const {
  if (empty()) return 0;
  if (c >= characters_) return end_.unit;
  const std::size_t k = c / kStride;
  const std::size_t rest = c - k * kStride;
  const Mark& mark = marks_[k];
  if (chunk_end(k).byte - mark.byte == chunk_characters(k)) return mark.unit + rest;
  std::size_t at = mark.byte;
  std::size_t unit = mark.unit;
  for (std::size_t i = 0; i < rest; ++i) {
    unit += units_of_lead(text[at]);
    at = next_start(text, at);
  }
  return unit;
}

std::size_t Offsets::starts_through_byte(std::string_view text, std::size_t byte) const {
  if (empty()) return 0;
  if (byte >= end_.byte) return characters_ + 1;
  // The last chunk starting at or before `byte`; the first starts at 0, so there is one.
  const auto above = std::upper_bound(marks_.begin(), marks_.end(), byte,
                                      [](std::size_t b, const Mark& m) { return b < m.byte; });
  const auto k = static_cast<std::size_t>(above - marks_.begin()) - 1;
  const Mark& mark = marks_[k];
  const std::size_t in_chunk = chunk_characters(k);
  if (chunk_end(k).byte - mark.byte == in_chunk) {
    return k * kStride + std::min(byte - mark.byte + 1, in_chunk);
  }
  std::size_t counted = 0;
  for (std::size_t at = mark.byte; counted < in_chunk && at <= byte; at = next_start(text, at)) {
    ++counted;
  }
  return k * kStride + counted;
}

std::size_t Offsets::starts_through_utf16(std::string_view text, std::size_t unit) const {
  if (empty()) return 0;
  if (unit >= end_.unit) return characters_ + 1;
  const auto above = std::upper_bound(marks_.begin(), marks_.end(), unit,
                                      [](std::size_t u, const Mark& m) { return u < m.unit; });
  const auto k = static_cast<std::size_t>(above - marks_.begin()) - 1;
  const Mark& mark = marks_[k];
  const std::size_t in_chunk = chunk_characters(k);
  if (chunk_end(k).byte - mark.byte == in_chunk) {
    return k * kStride + std::min(unit - mark.unit + 1, in_chunk);
  }
  std::size_t counted = 0;
  std::size_t at = mark.byte;
  for (std::size_t u = mark.unit; counted < in_chunk && u <= unit; ++counted) {
    u += units_of_lead(text[at]);
    at = next_start(text, at);
  }
  return k * kStride + counted;
}

std::size_t Rendered::byte_of(std::size_t offset) const {
  if (offsets.empty()) return text.size();
  return offsets.byte_of(text, offset);
}

std::size_t Rendered::utf16_of(std::size_t offset) const { return offsets.utf16_of(text, offset); }

std::size_t Rendered::char_of_byte(std::size_t byte) const {
  const std::size_t through = offsets.starts_through_byte(text, byte);
  return through == 0 ? 0 : through - 1;
}

std::size_t Rendered::char_of_utf16(std::size_t unit) const {
  const std::size_t through = offsets.starts_through_utf16(text, unit);
  return through == 0 ? 0 : through - 1;
}

std::size_t Rendered::char_from_byte(std::size_t byte) const {
  return byte == 0 ? 0 : offsets.starts_through_byte(text, byte - 1);
}

bool Rendered::starts_character(std::size_t byte) const {
  return offsets.starts_through_byte(text, byte) > char_from_byte(byte);
}

Rendered render_with(const Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  return render_with(root, configuration, quenna::cursor::RenderMap::build(root, configuration));
}

namespace {

// Fills the spans and blocks of `out`, whose text is rendered and indexed, from `map`, the map
// of the same document. `innermost` gives the choice point holding a run (the innermost on its
// path), none outside every one; `describe(alt, start, end)` makes that choice point's span.
template <class Innermost, class Describe>
void place_spans(Rendered& out, const quenna::cursor::RenderMap& map, Innermost&& innermost,
                 Describe&& make_span) {
  // The runs are read where they lie, each moved by the shift its piece still owes.
  map.spans.for_each_raw([&](const quenna::cursor::RenderSpan& run, std::ptrdiff_t shift) {
    const std::optional<Ulid> alt = innermost(run);
    if (!alt) return;
    const std::size_t start =
        out.byte_of(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(run.start) + shift));
    const std::size_t end =
        out.byte_of(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(run.end) + shift));
    describe::add_run(out.spans, *alt, start, end, [&] { return make_span(*alt, start, end); });
  });
}
template <class Innermost, class Describe>
void place(Rendered& out, const quenna::cursor::RenderMap& map, Innermost&& innermost,
           Describe&& make_span) {
  place_spans(out, map, innermost, make_span);
  describe::place_blocks(out, map);
}

// The blocks of `before` moved over an edit of texts alone that made bytes [start, before_end)
// of its text bytes [start, after_end): the markers are those of before, so every block keeps
// its key and kind, and only the bytes after the change move. False when a block boundary lies
// inside the change (several runs changed with markers between them), which needs the map.
bool shifted_blocks(Rendered& out, const Rendered& before, std::size_t start,
                    std::size_t before_end, std::size_t after_end) {
  out.blocks = before.blocks;
  for (blocks::Block& block : out.blocks) {
    if (block.start > start) {
      if (block.start < before_end) return false;
      block.start = block.start - before_end + after_end;
    }
    if (block.end >= before_end) {
      block.end = block.end - before_end + after_end;
    } else if (block.end >= start) {
      return false;
    }
  }
  return true;
}

}  // namespace

Rendered render_with(const Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration,
                     const quenna::cursor::RenderMap& map) {
  Rendered out;
  auto text = quenna::render::render(root, configuration);
  if (!text) return out;
  out.text = std::move(*text);
  out.index();

  // One index for the whole call: a tree search per span is quadratic on a long book.
  const absl::flat_hash_map<Ulid, const Alt*> index = describe::index_nodes(root);
  const Alt* found = nullptr;
  place(
      out, map,
      [&](const quenna::cursor::RenderSpan& run) -> std::optional<Ulid> {
        found = describe::innermost(run, index);
        if (!found) return std::nullopt;
        return found->id;
      },
      [&](const Ulid&, std::size_t start, std::size_t end) {
        return describe::span_of(*found, start, end, configuration);
      });
  return out;
}

namespace {

// The spans of `before` over an edit of one run's text alone, neither empty before nor after,
// that made bytes [.., before_end) of the text bytes [.., after_end): every span edge lies on
// a run's edge, so none falls inside the run, and the edges at or after its end move with it.
std::vector<VariantSpan> shifted_spans(const std::vector<VariantSpan>& before,
                                       std::size_t before_end, std::size_t after_end);

// Lays the spans of `out`, rendered and indexed from `map` after an edit of texts alone, run by
// run, describing each choice point as `before` did. False when a choice point shown now has
// no span in `before`.
bool placed_spans_again(Rendered& out, const Rendered& before,
                        const quenna::cursor::RenderMap& map);

}  // namespace

std::optional<Patched> patched(const Rendered& before, const quenna::cursor::RenderMap& before_map,
                               const quenna::cursor::RenderMap& map, std::span<const Ulid> runs,
                               const Node& root) {
  if (!before.indexed() || before_map.spans.size() != map.spans.size() ||
      before_map.markers.size() != map.markers.size() ||
      before_map.alts.size() != map.alts.size()) {
    return std::nullopt;
  }
  Patched out;
  std::string& text = out.rendered.text;
  text.reserve(before.text.size() + 64);
  std::size_t copied = 0;
  bool first = true;
  // Runs whose text changed, and whether one of them was or is now empty.
  std::size_t changed = 0;
  bool empty_run = false;
  // The map was patched for `runs` alone, so every other span is the one before moved: only
  // the spans of those runs are read, found by their keys rather than by reading the book's.
  std::vector<std::size_t> changed_at;
  for (const Ulid& id : runs) {
    for (std::optional<std::size_t> i = map.spans.find_key(id); i;
         i = map.spans.find_key(id, *i + 1)) {
      changed_at.push_back(*i);
    }
  }
  std::sort(changed_at.begin(), changed_at.end());
  changed_at.erase(std::unique(changed_at.begin(), changed_at.end()), changed_at.end());
  for (const std::size_t i : changed_at) {
    const quenna::cursor::RenderSpan& was = before_map.spans[i];
    const quenna::cursor::RenderSpan& now = map.spans[i];
    if (was.node != now.node) return std::nullopt;
    const Node* run = quenna::cursor::run_of(root, now);
    if (run == nullptr) return std::nullopt;
    const quenna::rope::Rope& content = run->get_if<quenna::node::Text>()->content;
    if (content.char_count() != now.end - now.start || now.node_start != 0) return std::nullopt;
    ++changed;
    empty_run = empty_run || was.start == was.end || now.start == now.end;
    const std::size_t from = before.byte_of(was.start);
    const std::size_t to = before.byte_of(was.end);
    if (first) out.start = from;
    first = false;
    text.append(before.text, copied, from - copied);
    text += content.to_string();
    copied = to;
    out.before_end = to;
    out.after_end = text.size();
  }
  text.append(before.text, copied, std::string::npos);
  if (first) out.start = out.before_end = out.after_end = 0;
  out.rendered.index();
  if (out.rendered.characters() != map.len) return std::nullopt;

  if (changed == 1 && !empty_run) {
    out.rendered.spans = shifted_spans(before.spans, out.before_end, out.after_end);
  } else if (!placed_spans_again(out.rendered, before, map)) {
    return std::nullopt;
  }
  if (first || !shifted_blocks(out.rendered, before, out.start, out.before_end, out.after_end)) {
    describe::place_blocks(out.rendered, map);
  }
  return out;
}

namespace {

std::vector<VariantSpan> shifted_spans(const std::vector<VariantSpan>& before,
                                       std::size_t before_end, std::size_t after_end) {
  std::vector<VariantSpan> out = before;
  for (VariantSpan& span : out) {
    if (span.start >= before_end) span.start = span.start - before_end + after_end;
    if (span.end >= before_end) span.end = span.end - before_end + after_end;
  }
  return out;
}

bool placed_spans_again(Rendered& out, const Rendered& before,
                        const quenna::cursor::RenderMap& map) {
  // The choice points are those of before: their takes, labels and shown takes are records,
  // which an edit of texts alone leaves as they were.
  absl::flat_hash_map<Ulid, const VariantSpan*> described;
  for (const VariantSpan& span : before.spans) described.try_emplace(span.alt, &span);
  absl::flat_hash_set<Ulid> shown;
  shown.reserve(map.alts.size());
  for (const quenna::cursor::RenderAlt& alt : map.alts) shown.insert(alt.alt);
  bool unknown = false;
  place_spans(
      out, map,
      [&](const quenna::cursor::RenderSpan& run) -> std::optional<Ulid> {
        for (auto id = run.path.rbegin(); id != run.path.rend(); ++id) {
          if (shown.contains(*id)) return *id;
        }
        return std::nullopt;
      },
      [&](const Ulid& alt, std::size_t start, std::size_t end) {
        VariantSpan span;
        if (auto it = described.find(alt); it != described.end()) {
          span = *it->second;
        } else {
          unknown = true;
        }
        span.alt = alt;
        span.start = start;
        span.end = end;
        return span;
      });
  return !unknown;
}

}  // namespace

ShownRuns shown_runs(const Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  ShownRuns out;
  // The walk of the render map: a choice point shows its configured take, else its first;
  // none when the configured take is missing, which rendering refuses.
  std::vector<std::span<const Node>> stack{std::span<const Node>(&root, 1)};
  while (!stack.empty()) {
    std::span<const Node>& top = stack.back();
    if (top.empty()) {
      stack.pop_back();
      continue;
    }
    const Node& node = top.front();
    top = top.subspan(1);
    if (const auto* text = node.get_if<quenna::node::Text>()) {
      out.runs.push_back(text->content);
    } else if (const auto* seq = node.get_if<quenna::node::Seq>()) {
      stack.emplace_back(seq->children);
    } else if (const auto* alt = node.get_if<Alt>()) {
      out.alts.push_back(alt);
      std::span<const Node> shown;
      if (auto entry = configuration.find(alt->id); entry != configuration.end()) {
        const auto take = std::find_if(alt->children.begin(), alt->children.end(),
                                       [&](const Node& t) { return t.id() == entry->second; });
        if (take != alt->children.end()) {
          shown = std::span<const Node>(&*take, 1);
        } else {
          out.renderable = false;
        }
      } else if (!alt->children.empty()) {
        shown = std::span<const Node>(alt->children.data(), 1);
      } else {
        out.renderable = false;
      }
      stack.push_back(shown);
    }
  }
  return out;
}

namespace {

// What a marker of render-map kind `kind` renders as (see core/render.hpp).
std::string_view marker_text_of(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return "---\n\n";
    case 2:
      return "\n";
    default:
      return "\n\n";
  }
}

}  // namespace

namespace {

// Whether an empty run starts (and ends) at character `at` of `map`: one between two markers
// keeps them in separate marker runs.
bool empty_run_at(const quenna::cursor::RenderMap& map, std::size_t at) {
  using quenna::cursor::RenderSpan;
  const auto before_at = [&](const RenderSpan& span, std::ptrdiff_t shift) {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(span.start) + shift) < at;
  };
  for (std::size_t i = map.spans.partition_index(before_at);
       i < map.spans.size() && map.spans[i].start == at; ++i) {
    if (map.spans[i].end == at) return true;
  }
  return false;
}

// Sets the blocks of `out` (spliced from `before`, rendered from `before_map`) from `map`
// without reading every marker of the book: the blocks ending before the stretch made again
// are those of before; the blocks after it, whose marker run in front lies wholly past it,
// are those of before moved by its change of length; only the blocks between are laid from
// the markers, as `RenderMap::blocks` lays them. False when the stretch cannot be told apart
// that way: lay every block then.
bool blocks_around(Patched& out, const Rendered& before, const quenna::cursor::RenderMap& map,
                   const quenna::cursor::RenderMap& before_map) {
  using quenna::cursor::RenderMarker;
  const std::vector<blocks::Block>& was = before.blocks;
  if (was.empty() || before_map.markers.empty() || map.markers.empty()) return false;
  // Blocks ending before the stretch: their marker runs, in front and behind, lie before it,
  // where both maps agree.
  const auto head = static_cast<std::size_t>(
      std::partition_point(was.begin(), was.end(),
                           [&](const blocks::Block& b) { return b.end < out.start; }) -
      was.begin());
  // Blocks whose marker run in front starts past the stretch, as the block before them ends
  // past it; none when the stretch reaches the end.
  const std::size_t tail = std::min(
      was.size(),
      static_cast<std::size_t>(
          std::partition_point(was.begin() + static_cast<std::ptrdiff_t>(head), was.end(),
                               [&](const blocks::Block& b) { return b.end <= out.before_end; }) -
          was.begin()) +
          1);
  const auto moved = [&](std::size_t byte) { return byte - out.before_end + out.after_end; };

  // The marker run closing the last head block, and the one in front of the first tail block.
  std::size_t first = 0;
  if (head > 0) {
    const std::optional<std::size_t> at = map.markers.find_key(was[head - 1].key);
    if (!at) return false;
    first = *at;
  }
  std::optional<std::size_t> last;
  if (tail < was.size()) {
    last = map.markers.find_key(was[tail - 1].key, first);
    if (!last) return false;
  }

  std::vector<blocks::Block> middle;
  auto add = [&](const quenna::Ulid& key, std::size_t start, std::size_t end, std::size_t breaks,
                 std::optional<quenna::node::HeadingLevel> heading) {
    blocks::Block b;
    b.key = key;
    b.start = out.rendered.byte_of(start);
    b.end = out.rendered.byte_of(end);
    b.heading = heading.has_value();
    b.level = heading ? heading->get() : 0;
    b.space_before = b.heading ? 40.0f : breaks >= 2 ? 16.0f : 0.0f;
    middle.push_back(b);
  };
  const bool empty_run_at_zero =
      !map.spans.empty() && map.spans.front().start == 0 && map.spans.front().end == 0;
  std::size_t previous_end = 0;
  std::size_t previous_breaks = 0;
  std::optional<quenna::node::HeadingLevel> previous_heading;
  bool reached_last = false;
  for (std::size_t i = first; i < map.markers.size();) {
    // The marker run from `i`: markers touching end to start with no empty run between.
    std::size_t past = i + 1;
    while (past < map.markers.size()) {
      const std::size_t junction = map.markers[past - 1].end;
      if (map.markers[past].start != junction || empty_run_at(map, junction)) break;
      ++past;
    }
    if (last && *last > i && *last < past) return false;
    std::size_t breaks = 0;
    std::optional<quenna::node::HeadingLevel> heading;
    for (std::size_t m = i; m < past; ++m) {
      const RenderMarker& marker = map.markers[m];
      // A line break (kind 2) renders one line feed, a paragraph or a section (kind 1) two.
      breaks += marker.kind == 2 ? 1 : 2;
      if (marker.kind != 1) continue;
      const quenna::node::HeadingLevel level(marker.level);
      if (!heading || level < *heading) heading = level;
    }
    const std::size_t run_start = map.markers[i].start;
    if (head == 0 || i != first) {
      // The first head block is the first block: a run leading the text closes none.
      const bool leading = head == 0 && middle.empty() && previous_end == 0 && run_start == 0;
      if (!leading || empty_run_at_zero) {
        add(map.markers[i].node, previous_end, run_start, previous_breaks, previous_heading);
      }
    }
    previous_end = map.markers[past - 1].end;
    previous_breaks = breaks;
    previous_heading = heading;
    if (last && i == *last) {
      reached_last = true;
      break;
    }
    i = past;
  }
  if (last && !reached_last) return false;
  if (!last) {
    add(quenna::Ulid::nil(), previous_end, std::max(map.len, previous_end), previous_breaks,
        previous_heading);
  }

  std::vector<blocks::Block>& blocks = out.rendered.blocks;
  blocks.clear();
  blocks.reserve(head + middle.size() + (was.size() - tail));
  blocks.insert(blocks.end(), was.begin(), was.begin() + static_cast<std::ptrdiff_t>(head));
  blocks.insert(blocks.end(), middle.begin(), middle.end());
  for (std::size_t j = tail; j < was.size(); ++j) {
    blocks::Block b = was[j];
    b.start = moved(b.start);
    b.end = moved(b.end);
    blocks.push_back(b);
  }
  return true;
}

}  // namespace

std::optional<Patched> spliced(const Rendered& before, const quenna::cursor::RenderMap& before_map,
                               std::span<const quenna::rope::Rope> before_runs,
                               const quenna::cursor::RenderMap& map, const ShownRuns& runs,
                               const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  using quenna::cursor::RenderMarker;
  using quenna::cursor::RenderSpan;
  if (!before.indexed() || !runs.renderable || before_runs.size() != before_map.spans.size() ||
      runs.runs.size() != map.spans.size() || runs.alts.size() != map.alts.size()) {
    return std::nullopt;
  }
  const auto& was_spans = before_map.spans;
  const auto& now_spans = map.spans;
  const auto& was_markers = before_map.markers;
  const auto& now_markers = map.markers;
  // Two runs agree when they are the same run, over the same characters, from the same text
  // storage, `shift` characters apart.
  // Both read where the entries lie, with the shifts their pieces still owe.
  auto same_span = [&](std::size_t w, std::size_t n, std::ptrdiff_t shift) {
    const auto [a, a_owed] = was_spans.raw(w);
    const auto [b, b_owed] = now_spans.raw(n);
    shift += a_owed - b_owed;
    return a.node == b.node && a.node_start == b.node_start && a.node_end == b.node_end &&
           static_cast<std::ptrdiff_t>(a.start) + shift == static_cast<std::ptrdiff_t>(b.start) &&
           static_cast<std::ptrdiff_t>(a.end) + shift == static_cast<std::ptrdiff_t>(b.end) &&
           before_runs[w].shares_storage_with(runs.runs[n]);
  };
  auto same_marker = [&](std::size_t w, std::size_t n, std::ptrdiff_t shift) {
    const auto [a, a_owed] = was_markers.raw(w);
    const auto [b, b_owed] = now_markers.raw(n);
    shift += a_owed - b_owed;
    return a.node == b.node && a.kind == b.kind && a.level == b.level &&
           static_cast<std::ptrdiff_t>(a.start) + shift == static_cast<std::ptrdiff_t>(b.start);
  };

  // The stretch before the first difference, and the one after the last, read alike.
  const std::size_t span_limit = std::min(was_spans.size(), now_spans.size());
  const std::size_t marker_limit = std::min(was_markers.size(), now_markers.size());
  std::size_t head_spans = 0;
  while (head_spans < span_limit && same_span(head_spans, head_spans, 0)) ++head_spans;
  std::size_t head_markers = 0;
  while (head_markers < marker_limit && same_marker(head_markers, head_markers, 0)) ++head_markers;
  std::size_t p = std::min(map.len, before_map.len);
  if (head_spans < now_spans.size()) p = std::min(p, now_spans[head_spans].start);
  if (head_spans < was_spans.size()) p = std::min(p, was_spans[head_spans].start);
  if (head_markers < now_markers.size()) p = std::min(p, now_markers[head_markers].start);
  if (head_markers < was_markers.size()) p = std::min(p, was_markers[head_markers].start);

  const std::ptrdiff_t shift =
      static_cast<std::ptrdiff_t>(map.len) - static_cast<std::ptrdiff_t>(before_map.len);
  std::size_t tail_spans = 0;
  while (tail_spans < span_limit - head_spans &&
         same_span(was_spans.size() - 1 - tail_spans, now_spans.size() - 1 - tail_spans, shift)) {
    ++tail_spans;
  }
  std::size_t tail_markers = 0;
  while (tail_markers < marker_limit - head_markers &&
         same_marker(was_markers.size() - 1 - tail_markers, now_markers.size() - 1 - tail_markers,
                     shift)) {
    ++tail_markers;
  }
  // The end of the last difference, now; the same point before is `shift` characters away.
  // Only what lies between the alike head and the alike tail differs: when the head already
  // holds every run (or marker) of a side, none of that side's reaches past `p`.
  std::ptrdiff_t q = static_cast<std::ptrdiff_t>(p);
  auto reach = [&](std::ptrdiff_t end) { q = std::max(q, end); };
  if (now_spans.size() > head_spans + tail_spans) {
    reach(static_cast<std::ptrdiff_t>(now_spans[now_spans.size() - 1 - tail_spans].end));
  }
  if (was_spans.size() > head_spans + tail_spans) {
    reach(static_cast<std::ptrdiff_t>(was_spans[was_spans.size() - 1 - tail_spans].end) + shift);
  }
  if (now_markers.size() > head_markers + tail_markers) {
    reach(static_cast<std::ptrdiff_t>(now_markers[now_markers.size() - 1 - tail_markers].end));
  }
  if (was_markers.size() > head_markers + tail_markers) {
    reach(static_cast<std::ptrdiff_t>(was_markers[was_markers.size() - 1 - tail_markers].end) +
          shift);
  }
  // The stretch read again starts at `p` on both sides and may not end before it on either.
  if (q - shift < static_cast<std::ptrdiff_t>(p)) q = static_cast<std::ptrdiff_t>(p) + shift;
  if (q < static_cast<std::ptrdiff_t>(p) || q > static_cast<std::ptrdiff_t>(map.len) ||
      q - shift > static_cast<std::ptrdiff_t>(before_map.len)) {
    return std::nullopt;
  }
  const auto q_now = static_cast<std::size_t>(q);
  const auto q_was = static_cast<std::size_t>(q - shift);

  // The stretch [p, q_now) of the document now, runs and markers in order.
  std::string middle;
  std::size_t characters = 0;
  const auto owed = [](std::size_t offset, std::ptrdiff_t shift) {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
  };
  auto span =
      now_spans.begin() +
      static_cast<std::ptrdiff_t>(now_spans.partition_index(
          [&](const RenderSpan& s, std::ptrdiff_t shift) { return owed(s.end, shift) <= p; }));
  auto marker =
      now_markers.begin() +
      static_cast<std::ptrdiff_t>(now_markers.partition_index(
          [&](const RenderMarker& m, std::ptrdiff_t shift) { return owed(m.end, shift) <= p; }));
  for (;;) {
    const bool more_spans = span != now_spans.end() && span->start < q_now;
    const bool more_markers = marker != now_markers.end() && marker->start < q_now;
    if (!more_spans && !more_markers) break;
    if (more_spans && (!more_markers || span->start <= marker->start)) {
      if (span->start < p || span->end > q_now) return std::nullopt;
      const quenna::rope::Rope& content =
          runs.runs[static_cast<std::size_t>(span - now_spans.begin())];
      if (span->node_start != 0 || span->node_end != content.char_count()) return std::nullopt;
      content.for_each_chunk([&](std::string_view chunk) { middle.append(chunk); });
      characters += span->end - span->start;
      ++span;
    } else {
      if (marker->start < p || marker->end > q_now) return std::nullopt;
      middle.append(marker_text_of(marker->kind));
      characters += marker->end - marker->start;
      ++marker;
    }
  }
  if (characters != q_now - p) return std::nullopt;

  Patched out;
  out.start = before.byte_of(p);
  out.before_end = before.byte_of(q_was);
  std::string& text = out.rendered.text;
  text.reserve(before.text.size() - (out.before_end - out.start) + middle.size());
  text.append(before.text, 0, out.start);
  text += middle;
  out.after_end = text.size();
  text.append(before.text, out.before_end, std::string::npos);
  out.rendered.index();
  if (out.rendered.characters() != map.len) return std::nullopt;

  // Every choice point is described afresh from its node: a record (a name, a label, the take
  // shown) may have changed where no text did.
  absl::flat_hash_map<Ulid, const Alt*> alts;
  alts.reserve(map.alts.size());
  for (std::size_t k = 0; k < map.alts.size(); ++k) {
    if (runs.alts[k]->id != map.alts[k].alt) return std::nullopt;
    alts.try_emplace(map.alts[k].alt, runs.alts[k]);
  }
  bool unknown = false;
  place_spans(
      out.rendered, map,
      [&](const RenderSpan& run) -> std::optional<Ulid> {
        for (auto id = run.path.rbegin(); id != run.path.rend(); ++id) {
          if (alts.contains(*id)) return *id;
        }
        return std::nullopt;
      },
      [&](const Ulid& alt, std::size_t start, std::size_t end) {
        const auto found = alts.find(alt);
        if (found == alts.end()) {
          unknown = true;
          return VariantSpan{};
        }
        return describe::span_of(*found->second, start, end, configuration);
      });
  if (unknown) return std::nullopt;
  if (!blocks_around(out, before, map, before_map)) describe::place_blocks(out.rendered, map);
  return out;
}

InkRuns inks(std::size_t lo, std::size_t hi, std::span<const VariantSpan> spans,
             std::optional<quenna::Ulid> key) {
  InkRuns runs;
  std::size_t cursor = lo;
  // Disjoint ascending spans have ascending ends too: start at the first that ends past
  // `lo`, stop at the first that starts at or past `hi`.
  const auto first = std::partition_point(spans.begin(), spans.end(),
                                          [&](const VariantSpan& s) { return s.end <= lo; });
  for (const VariantSpan& span : std::span(first, spans.end())) {
    if (span.start >= hi) break;
    const std::size_t s = std::max(lo, span.start);
    const std::size_t e = std::min(hi, span.end);
    if (s >= e) continue;
    if (cursor < s) runs.push_back({s - cursor, Ink::Plain});
    runs.push_back({e - s, key && span.alt == *key ? Ink::Ghost : Ink::Varied});
    cursor = e;
  }
  if (cursor < hi || runs.empty()) runs.push_back({hi > cursor ? hi - cursor : 0, Ink::Plain});
  return runs;
}

}  // namespace quenna_canvas::spans
