#include "canvas/spans/retake.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "canvas/spans/describe.hpp"
#include "core/render.hpp"
#include "core/tree.hpp"

namespace quenna_canvas::spans::retake {

namespace {

using quenna::Ulid;
using quenna::cursor::RenderAlt;
using quenna::cursor::RenderMap;
using quenna::cursor::RenderMarker;
using quenna::cursor::RenderSpan;
using quenna::node::Node;

// Whether `part`'s map, moved to start at `start`, is what `page` holds from each first index.
bool agrees(const RenderMap& page, const RenderMap& part, std::size_t start, std::size_t runs,
            std::size_t markers, std::size_t alts) {
  if (runs + part.spans.size() > page.spans.size() ||
      markers + part.markers.size() > page.markers.size() ||
      alts + part.alts.size() > page.alts.size()) {
    return false;
  }
  for (std::size_t i = 0; i < part.spans.size(); ++i) {
    const RenderSpan& p = page.spans[runs + i];
    if (p.node != part.spans[i].node || p.start != start + part.spans[i].start) return false;
  }
  for (std::size_t i = 0; i < part.markers.size(); ++i) {
    const RenderMarker& p = page.markers[markers + i];
    if (p.node != part.markers[i].node || p.start != start + part.markers[i].start) return false;
  }
  for (std::size_t i = 0; i < part.alts.size(); ++i) {
    const RenderAlt& p = page.alts[alts + i];
    if (p.alt != part.alts[i].alt || p.start != start + part.alts[i].start) return false;
  }
  return true;
}

// The page's entries before the part, the part's own with their offsets through `in_part`, then
// the page's after it with theirs through `after`, which moves every offset alike. The page's
// pieces on either side are shared, not copied.
template <class Entry, class InPart, class After>
quenna::cursor::Entries<Entry> spliced(const quenna::cursor::Entries<Entry>& page,
                                       std::size_t first, std::size_t past,
                                       const quenna::cursor::Entries<Entry>& part, InPart&& in_part,
                                       After&& after) {
  quenna::cursor::Entries<Entry> out;
  out.append_from(page, 0, first, 0);
  for (Entry entry : part) {
    entry.start = in_part(entry.start);
    entry.end = in_part(entry.end);
    out.push_back(std::move(entry));
  }
  // Unsigned offsets wrap: the move of offset 0, read as signed, is the shift.
  out.append_from(page, past, page.size(), static_cast<std::ptrdiff_t>(after(std::size_t{0})));
  return out;
}

}  // namespace

std::optional<Retake> Retake::prepare(const Node& root, const Configuration& configuration,
                                      std::shared_ptr<const Rendered> page,
                                      std::shared_ptr<const RenderMap> page_map, const Ulid& alt) {
  const auto* sequence = root.get_if<quenna::node::Seq>();
  if (sequence == nullptr || !page || !page_map || !page->indexed() ||
      page->characters() != page_map->len) {
    return std::nullopt;
  }
  Retake out;
  out.root_ = &root;
  out.page_ = std::move(page);
  out.page_map_ = std::move(page_map);
  const RenderMap& map = *out.page_map_;
  const auto entry = std::find_if(map.alts.begin(), map.alts.end(),
                                  [&](const RenderAlt& a) { return a.alt == alt; });
  if (entry == map.alts.end()) {
    out.unchanged_ = true;
    return out;
  }
  std::size_t k = 0;
  while (k < sequence->children.size() &&
         quenna::tree::find_node(sequence->children[k], alt) == nullptr) {
    ++k;
  }
  if (k == sequence->children.size()) return std::nullopt;
  out.part_ = &sequence->children[k];

  const RenderMap part = RenderMap::build(*out.part_, configuration);
  const auto local = std::find_if(part.alts.begin(), part.alts.end(),
                                  [&](const RenderAlt& a) { return a.alt == alt; });
  const auto at = static_cast<std::size_t>(entry - map.alts.begin());
  const auto local_at = static_cast<std::size_t>(local - part.alts.begin());
  if (local == part.alts.end() || local->start > entry->start || local_at > at) {
    return std::nullopt;
  }
  out.start_ = entry->start - local->start;
  out.length_ = part.len;
  const std::size_t end = out.start_ + out.length_;
  if (end > map.len) return std::nullopt;

  out.alts_first_ = at - local_at;
  out.alts_past_ = out.alts_first_ + part.alts.size();
  out.markers_first_ = static_cast<std::size_t>(
      std::partition_point(map.markers.begin(), map.markers.end(),
                           [&](const RenderMarker& m) { return m.start < out.start_; }) -
      map.markers.begin());
  out.markers_past_ = out.markers_first_ + part.markers.size();
  // Empty runs of the parts around this one may stand at its start; those of the parts before
  // it come first.
  std::size_t runs = static_cast<std::size_t>(
      std::partition_point(map.spans.begin(), map.spans.end(),
                           [&](const RenderSpan& s) { return s.start < out.start_; }) -
      map.spans.begin());
  auto part_of = [&](const RenderSpan& s) -> std::size_t {
    if (s.path.size() < 2) return sequence->children.size();
    for (std::size_t i = 0; i < sequence->children.size(); ++i) {
      if (sequence->children[i].id() == s.path[1]) return i;
    }
    return sequence->children.size();
  };
  while (runs < map.spans.size() && map.spans[runs].start == out.start_) {
    const RenderSpan& s = map.spans[runs];
    if (s.path.size() >= 2 && s.path[1] == out.part_->id()) break;
    // A run of another part at this part's start lies before it unless this part is empty.
    if (end == out.start_ && part_of(s) > k) break;
    ++runs;
  }
  out.runs_first_ = runs;
  out.runs_past_ = runs + part.spans.size();
  if (!agrees(map, part, out.start_, out.runs_first_, out.markers_first_, out.alts_first_)) {
    return std::nullopt;
  }

  out.bytes_start_ = out.page_->byte_of(out.start_);
  out.bytes_end_ = out.page_->byte_of(end);
  // The page's variant spans go by runs in order, so those of the part's choice points stand
  // together, between those of the choice points before and after it.
  absl::flat_hash_map<Ulid, std::size_t> order;
  order.reserve(map.alts.size());
  for (std::size_t i = 0; i < map.alts.size(); ++i) order.try_emplace(map.alts[i].alt, i);
  bool unknown = false;
  auto rank = [&](const VariantSpan& s) -> int {
    const auto it = order.find(s.alt);
    if (it == order.end()) {
      unknown = true;
      return 0;
    }
    return it->second < out.alts_first_ ? 0 : it->second < out.alts_past_ ? 1 : 2;
  };
  const std::vector<VariantSpan>& spans = out.page_->spans;
  out.spans_first_ = static_cast<std::size_t>(
      std::partition_point(spans.begin(), spans.end(),
                           [&](const VariantSpan& s) { return rank(s) < 1; }) -
      spans.begin());
  out.spans_past_ = static_cast<std::size_t>(
      std::partition_point(spans.begin(), spans.end(),
                           [&](const VariantSpan& s) { return rank(s) < 2; }) -
      spans.begin());
  if (unknown) return std::nullopt;
  return out;
}

LazyMap::LazyMap(std::shared_ptr<const RenderMap> made)
    : state_(std::make_shared<State>(State{std::move(made), {}})) {}

LazyMap::LazyMap(std::function<RenderMap()> make)
    : state_(std::make_shared<State>(State{nullptr, std::move(make)})) {}

const std::shared_ptr<const RenderMap>& LazyMap::get() const {
  static const std::shared_ptr<const RenderMap> kNone;
  if (!state_) return kNone;
  if (!state_->made && state_->make) {
    state_->made = std::make_shared<const RenderMap>(std::exchange(state_->make, {})());
  }
  return state_->made;
}

Reading Retake::with(const Configuration& configuration) const {
  if (unchanged_) return Reading{*page_, LazyMap(page_map_), page_map_->alts};
  auto part = std::make_shared<const RenderMap>(RenderMap::build(*part_, configuration));
  const RenderMap& page_map = *page_map_;
  // Offsets after the part move by the change in its length; unsigned arithmetic wraps back.
  const std::size_t start = start_;
  const std::size_t before = length_;
  const std::size_t after = part->len;
  auto moved = [=](std::size_t offset) { return offset + after - before; };

  // The markers, choice points and length now; the runs only when the map is read. The blocks
  // need no more of the runs than where the empty ones stand (an empty run parts two markers,
  // and one at the start keeps the first block), so the outline holds only those, pathless.
  auto in_part = [=](std::size_t offset) { return offset + start; };
  auto outline = std::make_shared<RenderMap>();
  outline->markers =
      spliced(page_map.markers, markers_first_, markers_past_, part->markers, in_part, moved);
  outline->alts = spliced(page_map.alts, alts_first_, alts_past_, part->alts, in_part, moved);
  outline->len = moved(page_map.len);
  auto keep_if_empty = [&](const RenderSpan& s, std::size_t at) {
    if (s.start == s.end) outline->spans.push_back(RenderSpan{s.node, 0, 0, at, at, {}});
  };
  // The page's runs are read where they lie, each moved by the shift its piece still owes.
  const auto page_runs = [&](bool before_part) {
    std::size_t i = 0;
    page_map.spans.for_each_raw([&](const RenderSpan& s, std::ptrdiff_t shift) {
      const std::size_t k = i++;
      if (s.start != s.end || (before_part ? k >= runs_first_ : k < runs_past_)) return;
      const auto at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s.start) + shift);
      keep_if_empty(s, before_part ? at : moved(at));
    });
  };
  page_runs(true);
  for (const RenderSpan& s : part->spans) keep_if_empty(s, in_part(s.start));
  page_runs(false);

  LazyMap map([page = page_map_, part, outline, root = root_->id(), first = runs_first_,
               past = runs_past_, in_part, moved] {
    RenderMap out;
    out.spans = spliced(page->spans, first, past, part->spans, in_part, moved);
    // The part's runs were mapped from the part: their paths start below the root.
    for (std::size_t i = first; i < first + part->spans.size(); ++i) {
      quenna::cursor::RunPath& path = out.spans.edit(i).path;
      path.insert(path.begin(), root);
    }
    out.markers = outline->markers;
    out.alts = outline->alts;
    out.len = outline->len;
    return out;
  });

  Reading out{{}, std::move(map), outline->alts};
  // A take that cannot be rendered leaves the whole document unrendered, as a whole render does.
  std::expected<std::string, quenna::render::RenderError> text =
      quenna::render::render(*part_, configuration);
  if (!text) return out;
  Rendered& rendered = out.rendered;
  const std::string& page_text = page_->text;
  rendered.text.reserve(page_text.size() - (bytes_end_ - bytes_start_) + text->size());
  rendered.text.append(page_text, 0, bytes_start_);
  rendered.text.append(*text);
  rendered.text.append(page_text, bytes_end_, std::string::npos);
  rendered.index();

  const std::vector<VariantSpan>& page_spans = page_->spans;
  rendered.spans.reserve(page_spans.size() + part->alts.size());
  rendered.spans.insert(rendered.spans.end(), page_spans.begin(),
                        page_spans.begin() + static_cast<std::ptrdiff_t>(spans_first_));
  const auto index = describe::index_nodes(*part_);
  for (const RenderSpan& run : part->spans) {
    const quenna::node::Alt* alt = describe::innermost(run, index);
    if (alt == nullptr) continue;
    const std::size_t from = rendered.byte_of(start + run.start);
    const std::size_t to = rendered.byte_of(start + run.end);
    describe::add_run(rendered.spans, alt->id, from, to,
                      [&] { return describe::span_of(*alt, from, to, configuration); });
  }
  const std::size_t old_bytes = bytes_end_ - bytes_start_;
  for (auto it = page_spans.begin() + static_cast<std::ptrdiff_t>(spans_past_);
       it != page_spans.end(); ++it) {
    VariantSpan span = *it;
    span.start = span.start + text->size() - old_bytes;
    span.end = span.end + text->size() - old_bytes;
    rendered.spans.push_back(std::move(span));
  }
  describe::place_blocks(rendered, *outline);
  return out;
}

}  // namespace quenna_canvas::spans::retake
