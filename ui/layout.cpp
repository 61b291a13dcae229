/*
 * Sizes and places a tree of flex boxes kept in flat arrays of nodes and child ids. `compute`
 * sizes one node from its style, its measure function or `compute_container`, which calls
 * `compute` again for the children. A call with `perform` false only measures and may be answered
 * from a cache; one with `perform` true also writes bounds. Each parent sets its children's
 * positions relative to itself, and `make_absolute` adds up the origins at the end. All nodes must
 * be requested before a computation starts, because the caches are sized then.
 */
#include "ui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ui {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The minimum is applied last, so it wins a conflict: 50 with a minimum of 80 and a maximum of 60
// gives 80. Without the first line a NaN would pass through both comparisons.
float clamp_size(float v, float lo, float hi) {
  if (std::isnan(v)) v = 0;
  return std::max(std::min(v, hi), lo);
}

bool same(const std::optional<float>& a, const std::optional<float>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The value counts only for a definite amount, so two max-content spaces match whatever they hold.
bool same(const AvailableSpace& a, const AvailableSpace& b) {
  return a.kind == b.kind && (a.kind != AvailableSpace::Kind::Definite || a.value == b.value);
}

// A length in pixels, given the parent's size along its axis (for fractions) and the root font
// size (for rems); none for an automatic length, or a fraction of an unknown size. Inlined by
// force: the layout resolves a dozen lengths per child in each pass, and in a large translation
// unit the compiler may otherwise leave it a call.
[[gnu::always_inline]] inline std::optional<float> resolve(Length length,
                                                           std::optional<float> parent,
                                                           float rem_size) {
  switch (length.kind) {
    case Length::Kind::Px:
      return length.value;
    case Length::Kind::Rems:
      return length.value * rem_size;
    // Half of a parent of 200 is 100; half of an unknown parent is none, and the caller picks the
    // fallback.
    case Length::Kind::Fraction:
      if (parent) return length.value * *parent;
      return std::nullopt;
    case Length::Kind::Auto:
      break;
  }
  return std::nullopt;
}

[[gnu::always_inline]] inline float resolve_or_zero(Length length, std::optional<float> parent,
                                                    float rem_size) {
  return resolve(length, parent, rem_size).value_or(0);
}

// Padding or margins wider than the space leave 0, not a negative amount. Min-content and
// max-content have no amount to reduce.
AvailableSpace shrink(AvailableSpace space, float by) {
  if (!space.is_definite()) return space;
  return AvailableSpace::definite(std::max(space.value - by, 0.0f));
}

}  // namespace

// Ids are indexes into `nodes_`, so those handed out earlier become invalid and will name new
// nodes.
void LayoutEngine::clear() {
  nodes_.clear();
  child_ids_.clear();
}

LayoutId LayoutEngine::request_layout(const LayoutStyle& style,
                                      std::span<const LayoutId> children) {
  Node& node = nodes_.emplace_back();
  node.style = style;
  // Read before the ids are appended, so it marks where this node's run begins: with 5 ids stored,
  // 3 children take indexes 5 to 7.
  node.first_child = child_ids_.size();
  node.child_count = children.size();
  child_ids_.insert(child_ids_.end(), children.begin(), children.end());
  return nodes_.size() - 1;
}

LayoutId LayoutEngine::request_measured_layout(const LayoutStyle& style, MeasureFn measure) {
  // The child count stays 0, so a walk over the tree ends here. With an empty `measure`, `compute`
  // would treat the node as a childless container.
  Node& node = nodes_.emplace_back();
  node.style = style;
  node.first_child = child_ids_.size();
  node.measure = std::move(measure);
  return nodes_.size() - 1;
}

// Must run before `compute`, which indexes `caches_` by node id. Entries of an earlier computation
// have to go because ids are reused after `clear`; resetting the counts is enough, as nothing past
// `count` is read.
void LayoutEngine::start_computing() {
  for (Node& n : nodes_) {
    n.bounds = {};
    n.content = {};
  }
  caches_.resize(nodes_.size());
  for (Cache& c : caches_) c.count = c.oldest = 0;
  depth_ = 0;
}

void LayoutEngine::compute_layout(LayoutId root, Size available, Point origin) {
  if (root >= nodes_.size()) return;
  start_computing();
  const LayoutStyle& style = nodes_[root].style;
  std::optional<float> w = resolve(style.width, available.width, rem_size_);
  std::optional<float> h = resolve(style.height, available.height, rem_size_);
  if (!w) w = available.width;
  if (!h) h = available.height;
  compute(root, w, h, AvailableSpace::definite(available.width),
          AvailableSpace::definite(available.height), available.width, available.height, true);
  // `compute` leaves a node's own position alone, so it is set here. The top margin too resolves
  // against the width, as in CSS.
  nodes_[root].bounds.x = resolve_or_zero(style.margin.left, available.width, rem_size_);
  nodes_[root].bounds.y = resolve_or_zero(style.margin.top, available.width, rem_size_);
  make_absolute(root, origin);
}

// `place` runs once, when the size is settled but positions are still relative. It must hold a
// function: calling an empty `std::function` throws.
Size LayoutEngine::compute_fitted_layout(LayoutId root, Size most,
                                         const std::function<Point(Size)>& place) {
  if (root >= nodes_.size()) return {};
  start_computing();
  // No size is imposed on the root: it takes its content's, within `most`.
  compute(root, std::nullopt, std::nullopt, AvailableSpace::definite(most.width),
          AvailableSpace::definite(most.height), most.width, most.height, true);
  const Size size = nodes_[root].bounds.size();
  make_absolute(root, place(size));
  return size;
}

// Adds to the bounds in place, so a second run in one computation would shift the nodes again.
void LayoutEngine::make_absolute(LayoutId id, Point parent_origin) {
  // Depth-first with an explicit stack: trees of generated content can be deep.
  std::vector<std::pair<LayoutId, Point>> stack{{id, parent_origin}};
  while (!stack.empty()) {
    auto [at, origin] = stack.back();
    stack.pop_back();
    Node& n = nodes_[at];
    // A node becomes absolute before its children are pushed, so they receive a finished origin:
    // under a parent at (10, 20), a child at (5, 5) ends at (15, 25).
    n.bounds.x += origin.x;
    n.bounds.y += origin.y;
    for (LayoutId child : children_of(n)) stack.emplace_back(child, n.bounds.origin());
  }
}

Bounds LayoutEngine::bounds(LayoutId id) const {
  return id < nodes_.size() ? nodes_[id].bounds : Bounds{};
}

Size LayoutEngine::content_size(LayoutId id) const {
  return id < nodes_.size() ? nodes_[id].content : Size{};
}

// A size given by the caller is taken as it stands. Otherwise the style's size is used, or else
// the measured or container size, both clamped: a width of 300 with a maximum of 200 becomes 200.
// A limit that is a fraction of an unknown parent does not apply.
Size LayoutEngine::compute(LayoutId id, std::optional<float> known_w, std::optional<float> known_h,
                           AvailableSpace avail_w, AvailableSpace avail_h,
                           std::optional<float> parent_w, std::optional<float> parent_h,
                           bool perform) {
  Node& n = nodes_[id];
  // A performing pass cannot stop at a cached size, because it has to write the bounds of the
  // whole subtree.
  if (!perform) {
    const Cache& cache = caches_[id];
    for (std::size_t i = 0; i < cache.count; ++i) {
      const CacheEntry& e = cache.entries[i];
      if (same(e.known_w, known_w) && same(e.known_h, known_h) && same(e.avail_w, avail_w) &&
          same(e.avail_h, avail_h)) {
        return e.size;
      }
    }
  }
  const LayoutStyle& style = n.style;
  float min_w = resolve(style.min_width, parent_w, rem_size_).value_or(0);
  float max_w = resolve(style.max_width, parent_w, rem_size_).value_or(kInfinity);
  float min_h = resolve(style.min_height, parent_h, rem_size_).value_or(0);
  float max_h = resolve(style.max_height, parent_h, rem_size_).value_or(kInfinity);
  if (!known_w) {
    if (auto w = resolve(style.width, parent_w, rem_size_)) known_w = clamp_size(*w, min_w, max_w);
  }
  if (!known_h) {
    if (auto h = resolve(style.height, parent_h, rem_size_)) known_h = clamp_size(*h, min_h, max_h);
  }
  Size result;
  if (n.measure) {
    Size measured{known_w.value_or(0), known_h.value_or(0)};
    // With both sizes known the measure function is not called; with one known, its answer counts
    // only for the other axis.
    if (!known_w || !known_h) measured = n.measure(known_w, known_h, avail_w, avail_h);
    result = {known_w ? *known_w : clamp_size(measured.width, min_w, max_w),
              known_h ? *known_h : clamp_size(measured.height, min_h, max_h)};
    if (perform) {
      n.bounds.width = result.width;
      n.bounds.height = result.height;
      n.content = result;
    }
  } else {
    result = compute_container(id, known_w, known_h, avail_w, avail_h, parent_w, perform);
    Node& again = nodes_[id];
    if (!known_w) result.width = clamp_size(result.width, min_w, max_w);
    if (!known_h) result.height = clamp_size(result.height, min_h, max_h);
    if (perform) {
      again.bounds.width = result.width;
      again.bounds.height = result.height;
    }
  }
  if (!perform) {
    // Each constraint is stored once (a repeat is answered above), so replacing the oldest
    // entry answers as dropping it and appending would.
    Cache& cache = caches_[id];
    const CacheEntry entry{known_w, known_h, avail_w, avail_h, result};
    // The array works as a ring: the ninth entry overwrites slot 0 and moves `oldest` to 1, and
    // after slot 7 it returns to 0.
    if (cache.count < Cache::kEntries) {
      cache.entries[cache.count++] = entry;
    } else {
      cache.entries[cache.oldest] = entry;
      cache.oldest = static_cast<std::uint8_t>((cache.oldest + 1) % Cache::kEntries);
    }
  }
  return result;
}

Size LayoutEngine::compute_container(LayoutId id, std::optional<float> known_w,
                                     std::optional<float> known_h, AvailableSpace avail_w,
                                     AvailableSpace avail_h, std::optional<float> parent_w,
                                     bool perform) {
  // Nodes are only added between computations, so these stay valid while children compute.
  const LayoutStyle& style = nodes_[id].style;
  const std::span<const LayoutId> children = children_of(nodes_[id]);
  const bool row = style.direction == FlexDirection::Row;

  // All four paddings resolve against the parent's width: 10% of top padding under a parent 400
  // wide is 40, whatever its height.
  float pad_l = resolve_or_zero(style.padding.left, parent_w, rem_size_);
  float pad_r = resolve_or_zero(style.padding.right, parent_w, rem_size_);
  float pad_t = resolve_or_zero(style.padding.top, parent_w, rem_size_);
  float pad_b = resolve_or_zero(style.padding.bottom, parent_w, rem_size_);
  float pads_w = pad_l + pad_r, pads_h = pad_t + pad_b;

  std::optional<float> inner_w, inner_h;
  if (known_w) inner_w = std::max(*known_w - pads_w, 0.0f);
  if (known_h) inner_h = std::max(*known_h - pads_h, 0.0f);
  AvailableSpace avail_inner_w =
      inner_w ? AvailableSpace::definite(*inner_w) : shrink(avail_w, pads_w);
  AvailableSpace avail_inner_h =
      inner_h ? AvailableSpace::definite(*inner_h) : shrink(avail_h, pads_h);

  const bool scroll_main =
      row ? style.overflow_x == Overflow::Scroll : style.overflow_y == Overflow::Scroll;
  std::optional<float> inner_main = row ? inner_w : inner_h;
  std::optional<float> inner_cross = row ? inner_h : inner_w;
  // Items see a scrolling main axis as unknown: their fractions along it resolve to none and the
  // flexible step below is skipped, so they keep their sizes and may overflow.
  std::optional<float> items_main = scroll_main ? std::nullopt : inner_main;
  AvailableSpace avail_main = row ? avail_inner_w : avail_inner_h;
  AvailableSpace avail_cross = row ? avail_inner_h : avail_inner_w;
  if (scroll_main) avail_main = AvailableSpace::max_content();
  float gap = resolve_or_zero(style.gap, inner_main, rem_size_);

  if (scratch_.size() <= depth_) scratch_.emplace_back();
  Scratch& scratch = scratch_[depth_];
  // Restores the depth on each way out, including the early return and an exception from a measure
  // function. This depth's lists are picked before the increment, so children use the next ones
  // and leave the items in use here intact.
  struct Deeper {
    std::size_t& depth;
    ~Deeper() { --depth; }
  } deeper{++depth_};
  std::vector<Item>& items = scratch.items;
  std::vector<LayoutId>& absolutes = scratch.absolutes;
  items.clear();
  absolutes.clear();
  for (LayoutId child : children) {
    const LayoutStyle& cs = nodes_[child].style;
    if (cs.display == Display::None) continue;
    if (cs.position == Position::Absolute) {
      // Kept for the end, since placing it needs the box's final size.
      absolutes.push_back(child);
      continue;
    }
    Item it{};
    it.id = child;
    float ml = resolve_or_zero(cs.margin.left, inner_w, rem_size_);
    float mr = resolve_or_zero(cs.margin.right, inner_w, rem_size_);
    float mt = resolve_or_zero(cs.margin.top, inner_w, rem_size_);
    float mb = resolve_or_zero(cs.margin.bottom, inner_w, rem_size_);
    it.m_main_start = row ? ml : mt;
    it.m_main_end = row ? mr : mb;
    it.m_cross_start = row ? mt : ml;
    it.m_cross_end = row ? mb : mr;
    float margins_cross = it.m_cross_start + it.m_cross_end;
    float margins_main = it.m_main_start + it.m_main_end;
    std::optional<float> own_main = resolve(row ? cs.width : cs.height, items_main, rem_size_);
    std::optional<float> own_cross = resolve(row ? cs.height : cs.width, inner_cross, rem_size_);
    it.align = cs.align_self.value_or(style.align_items);
    // A cross size of the item's own beats stretching. If the inner cross size is still unknown,
    // the item is measured below and stretched once the box's size is settled.
    it.stretch_auto = it.align == Align::Stretch && !own_cross;
    if (own_cross) {
      it.cross_known = own_cross;
    } else if (it.stretch_auto && inner_cross) {
      it.cross_known = std::max(*inner_cross - margins_cross, 0.0f);
    }
    // The starting size is `flex_basis`, else the item's own size, else its measured content; only
    // the last needs a recursive call.
    std::optional<float> basis = resolve(cs.flex_basis, items_main, rem_size_);
    if (!basis) basis = own_main;
    if (!basis) {
      AvailableSpace am = shrink(avail_main, margins_main);
      AvailableSpace ac = it.cross_known ? AvailableSpace::definite(*it.cross_known)
                                         : shrink(avail_cross, margins_cross);
      Size s = row ? compute(child, std::nullopt, it.cross_known, am, ac, inner_w, inner_h, false)
                   : compute(child, it.cross_known, std::nullopt, ac, am, inner_w, inner_h, false);
      basis = row ? s.width : s.height;
    }
    it.base = *basis;
    it.min_main = resolve(row ? cs.min_width : cs.min_height, items_main, rem_size_).value_or(0);
    it.max_main =
        resolve(row ? cs.max_width : cs.max_height, items_main, rem_size_).value_or(kInfinity);
    it.target = clamp_size(it.base, it.min_main, it.max_main);
    items.push_back(it);
  }

  // The empty case is apart because `size() - 1` would wrap around to a huge unsigned number.
  // Three items with a gap of 8 give 16.
  float gaps = items.empty() ? 0 : gap * static_cast<float>(items.size() - 1);
  // Flexible lengths: share the free space by grow factors, or the overflow by shrink factors
  // weighted by size, freezing items that reach their minimum or maximum.
  if (items_main) {
    // Each round that does not break freezes at least one item, so one round more than there are
    // items is enough. Take two items with base 0 and grow 1 in 300, the first limited to 100:
    // round one offers 150 each and freezes the first at 100; round two gives the remaining 200 to
    // the second.
    for (std::size_t round = 0; round <= items.size(); ++round) {
      float used = gaps;
      for (const Item& it : items) {
        used += it.m_main_start + it.m_main_end + (it.frozen ? it.target : it.base);
      }
      float free = *items_main - used;
      bool growing = free > 0;
      float factors = 0;
      for (const Item& it : items) {
        if (it.frozen) continue;
        const LayoutStyle& cs = nodes_[it.id].style;
        // Weighting by base makes larger items give up more: bases of 100 and 200 in 240 overflow
        // by 60 and, with equal shrink factors, lose 20 and 40.
        factors += growing ? cs.flex_grow : cs.flex_shrink * it.base;
      }
      // With nothing to share or no item to take it, unfrozen items go back to their clamped base,
      // replacing targets of an earlier round. This also keeps zero `factors` out of the divisions
      // below.
      if (factors <= 0 || free == 0) {
        for (Item& it : items) {
          if (!it.frozen) it.target = clamp_size(it.base, it.min_main, it.max_main);
        }
        break;
      }
      float violation = 0;
      for (Item& it : items) {
        if (it.frozen) continue;
        const LayoutStyle& cs = nodes_[it.id].style;
        float share =
            growing ? free * cs.flex_grow / factors : free * cs.flex_shrink * it.base / factors;
        float unclamped = std::max(it.base + share, 0.0f);
        it.target = clamp_size(unclamped, it.min_main, it.max_main);
        violation += it.target - unclamped;
      }
      if (violation == 0) break;
      // A positive sum means that minimums added more than maximums took away, so only items
      // raised to their minimum freeze; a negative sum freezes those cut to their maximum. The
      // rest stay flexible, because the next round has a different amount to share. `free` and
      // `factors` are unchanged, so the shares equal those above.
      for (Item& it : items) {
        if (it.frozen) continue;
        const LayoutStyle& cs = nodes_[it.id].style;
        float share =
            growing ? free * cs.flex_grow / factors : free * cs.flex_shrink * it.base / factors;
        float unclamped = std::max(it.base + share, 0.0f);
        if ((violation > 0 && it.target > unclamped) || (violation < 0 && it.target < unclamped)) {
          it.frozen = true;
        }
      }
    }
  }

  float content_main = gaps, content_cross = 0;
  // Cross sizes come after main sizes because they can depend on them: narrower text may need more
  // lines.
  for (Item& it : items) {
    const LayoutStyle& cs = nodes_[it.id].style;
    if (it.cross_known) {
      it.cross = *it.cross_known;
    } else {
      AvailableSpace am = AvailableSpace::definite(it.target);
      AvailableSpace ac = shrink(avail_cross, it.m_cross_start + it.m_cross_end);
      Size s = row ? compute(it.id, it.target, std::nullopt, am, ac, inner_w, inner_h, false)
                   : compute(it.id, std::nullopt, it.target, ac, am, inner_w, inner_h, false);
      it.cross = row ? s.height : s.width;
    }
    float min_c = resolve(row ? cs.min_height : cs.min_width, inner_cross, rem_size_).value_or(0);
    float max_c =
        resolve(row ? cs.max_height : cs.max_width, inner_cross, rem_size_).value_or(kInfinity);
    it.cross = clamp_size(it.cross, min_c, max_c);
    content_main += it.target + it.m_main_start + it.m_main_end;
    content_cross = std::max(content_cross, it.cross + it.m_cross_start + it.m_cross_end);
  }

  float pads_main = row ? pads_w : pads_h, pads_cross = row ? pads_h : pads_w;
  std::optional<float> known_main = row ? known_w : known_h;
  std::optional<float> known_cross = row ? known_h : known_w;
  // Without a known size the box wraps its content: items of 30 and 50, a gap of 10 and paddings
  // of 5 at both ends give 100.
  float own_main = known_main.value_or(content_main + pads_main);
  float own_cross = known_cross.value_or(content_cross + pads_cross);
  Size result = row ? Size{own_main, own_cross} : Size{own_cross, own_main};
  if (!perform) return result;

  float inner_main_now = std::max(own_main - pads_main, 0.0f);
  float inner_cross_now = std::max(own_cross - pads_cross, 0.0f);
  // Negative when the items overflow. End and Center then move the first item before the start
  // edge (-40 gives Center an offset of -20), while the three spacing modes add nothing.
  float free = inner_main_now - content_main;
  float offset = 0, between = 0;
  std::size_t count = items.size();
  switch (style.justify_content) {
    case Justify::Start:
      break;
    case Justify::End:
      offset = free;
      break;
    case Justify::Center:
      offset = free / 2;
      break;
    // With 60 free and three items, SpaceBetween leaves 30 between them, SpaceAround 20 with 10 at
    // the ends, and SpaceEvenly 15 everywhere.
    case Justify::SpaceBetween:
      if (count > 1 && free > 0) between = free / static_cast<float>(count - 1);
      break;
    case Justify::SpaceAround:
      if (count > 0 && free > 0) {
        between = free / static_cast<float>(count);
        offset = between / 2;
      }
      break;
    case Justify::SpaceEvenly:
      if (count > 0 && free > 0) {
        between = free / static_cast<float>(count + 1);
        offset = between;
      }
      break;
  }
  float pad_main_start = row ? pad_l : pad_t;
  float pad_cross_start = row ? pad_t : pad_l;
  float pos = pad_main_start + offset;
  // The box's size is settled now, so fractions that had no parent size while measuring can
  // resolve. A scrolling axis stays unknown, as it was when the items were sized.
  std::optional<float> final_inner_w = row ? inner_main_now : inner_cross_now;
  std::optional<float> final_inner_h = row ? inner_cross_now : inner_main_now;
  if (scroll_main) (row ? final_inner_w : final_inner_h) = std::nullopt;
  float extent_w = 0, extent_h = 0;
  for (Item& it : items) {
    pos += it.m_main_start;
    float margins_cross = it.m_cross_start + it.m_cross_end;
    float cross = it.stretch_auto ? std::max(inner_cross_now - margins_cross, 0.0f) : it.cross;
    float cross_pos = pad_cross_start + it.m_cross_start;
    switch (it.align) {
      case Align::End:
        cross_pos = pad_cross_start + inner_cross_now - cross - it.m_cross_end;
        break;
      case Align::Center:
        // In an inner size of 100, an item of 40 with a start margin of 10 leaves 50, so it lands
        // at 10 + 25 = 35 past the padding.
        cross_pos =
            pad_cross_start + it.m_cross_start + (inner_cross_now - cross - margins_cross) / 2;
        break;
      case Align::Start:
      case Align::Stretch:
        break;
    }
    float w = row ? it.target : cross, h = row ? cross : it.target;
    // Both sizes are fixed, so the child takes exactly what was decided above. Its position must
    // follow before `right()` and `bottom()` are read for the extent.
    compute(it.id, w, h, AvailableSpace::definite(w), AvailableSpace::definite(h), final_inner_w,
            final_inner_h, true);
    Node& child = nodes_[it.id];
    child.bounds.x = row ? pos : cross_pos;
    child.bounds.y = row ? cross_pos : pos;
    extent_w = std::max(extent_w, child.bounds.right() + (row ? it.m_main_end : it.m_cross_end));
    extent_h = std::max(extent_h, child.bounds.bottom() + (row ? it.m_cross_end : it.m_main_end));
    pos += it.target + it.m_main_end + gap + between;
  }
  // Absolute children are placed against the final size and stay out of the extent, so they add
  // nothing to scroll to.
  for (LayoutId child : absolutes) place_absolute(id, child, result);
  // At least the box's own size, so the scroll distance, content less own size, does not go
  // negative.
  nodes_[id].content = {std::max(extent_w + pad_r, result.width),
                        std::max(extent_h + pad_b, result.height)};
  return result;
}

void LayoutEngine::place_absolute(LayoutId id, LayoutId child, Size own) {
  const LayoutStyle& cs = nodes_[child].style;
  const LayoutStyle& ps = nodes_[id].style;
  std::optional<float> cw = own.width, ch = own.height;
  std::optional<float> l = resolve(cs.inset.left, cw, rem_size_),
                       r = resolve(cs.inset.right, cw, rem_size_);
  std::optional<float> t = resolve(cs.inset.top, ch, rem_size_),
                       b = resolve(cs.inset.bottom, ch, rem_size_);
  float ml = resolve_or_zero(cs.margin.left, cw, rem_size_),
        mr = resolve_or_zero(cs.margin.right, cw, rem_size_);
  float mt = resolve_or_zero(cs.margin.top, cw, rem_size_),
        mb = resolve_or_zero(cs.margin.bottom, cw, rem_size_);
  std::optional<float> w = resolve(cs.width, cw, rem_size_);
  std::optional<float> h = resolve(cs.height, ch, rem_size_);
  // Two opposite insets set a missing size: in 400, a left of 10 and a right of 20 without margins
  // give 370.
  if (!w && l && r) w = std::max(own.width - *l - *r - ml - mr, 0.0f);
  if (!h && t && b) h = std::max(own.height - *t - *b - mt - mb, 0.0f);
  // The first call only measures, as a size still missing comes from the content; the second lays
  // out with both sizes fixed.
  Size size = compute(child, w, h, AvailableSpace::definite(own.width),
                      AvailableSpace::definite(own.height), cw, ch, false);
  size = compute(child, size.width, size.height, AvailableSpace::definite(size.width),
                 AvailableSpace::definite(size.height), cw, ch, true);
  // The left inset wins when both are set. With only a right of 20, a child 100 wide in 400 lands
  // at 280; with neither, it starts at the parent's padding.
  float x = l   ? *l + ml
            : r ? own.width - *r - size.width - mr
                : resolve_or_zero(ps.padding.left, cw, rem_size_) + ml;
  float y = t   ? *t + mt
            : b ? own.height - *b - size.height - mb
                : resolve_or_zero(ps.padding.top, cw, rem_size_) + mt;
  nodes_[child].bounds.x = x;
  nodes_[child].bounds.y = y;
}

}  // namespace ui
