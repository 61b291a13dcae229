/*
 * Carries a heading or paragraph row from lift to drop. `lift_row` records the row, the keys under
 * it and its slots in `lift`; `drag_over` turns the pointer's height into one of those slots;
 * `drop` moves the block in the document, while `release_outside` ends the drag without a move.
 * Both endings empty `lift` before `put_the_row_back` restores the row's open entry and rebuilds.
 * The functions in `drag` only compute, touching no pane state.
 */
#include "app/outline/drag.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/outline.hpp"
#include "canvas/document.hpp"
#include "core/blocks.hpp"
#include "ui/window.hpp"

namespace quenna_app::outline {
namespace drag {

std::vector<Slot> slots_among(std::span<const rows::Row* const> candidates, bool heading,
                              std::size_t depth) {
  std::vector<Slot> out;
  auto before = [&](const rows::Row& row) { out.push_back(Slot{row.node, row.key}); };
  if (candidates.empty()) {
    // A nested heading needs a heading above it to land under.
    if (!heading || depth == 0) out.push_back(Slot{});
    return out;
  }
  if (!heading || candidates.front()->depth == depth) before(*candidates.front());
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    // A heading fits here when its depth lies between this row's depth and the deeper of the two
    // neighbours. For depths 0, 1, 1, 0 and a heading of depth 1, the slots are before the second,
    // third and fourth rows; the first row is not at depth 1, and the last is too shallow to allow
    // the end slot.
    const std::size_t here = candidates[i]->depth;
    const std::size_t deeper = std::max(candidates[i - 1]->depth, here);
    if (!heading || (here <= depth && depth <= deeper)) before(*candidates[i]);
  }
  if (!heading || candidates.back()->depth >= depth) out.push_back(Slot{});
  return out;
}

float entries_down(float below, std::size_t drawn) {
  return std::clamp(below / kPitch, 0.0f, static_cast<float>(drawn));
}

std::optional<Picked> pick(std::span<const std::optional<std::size_t>> positions, float p,
                           std::size_t drawn) {
  // `p` must not be negative: the cast to an unsigned index below is not defined for one.
  const float whole = std::floor(p);
  const float f = p - whole;
  const bool lower_half = f >= 0.5f;
  const auto rounded = static_cast<std::size_t>(whole) + (lower_half ? 1 : 0);
  const std::size_t x = std::min(rounded, drawn);
  std::optional<Picked> best;
  std::pair<std::size_t, bool> best_rank;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (!positions[i]) continue;
    const std::size_t at = *positions[i];
    const std::size_t distance = at > x ? at - x : x - at;
    // Of two boundaries equally near, the one on the side the pointer leans to wins.
    const bool side = lower_half ? at < x : rounded < at;
    // Distance compares first, then `side`, where false is better. With five rows drawn and p =
    // 2.5, x is 3; slots at 2 and 4 are both 1 away, 2 gets true, so 4 wins. At p = 2.25, x is 2
    // and 1 beats 3.
    const std::pair<std::size_t, bool> rank{distance, side};
    if (!best || rank < best_rank) {
      best = Picked{i, at};
      best_rank = rank;
    }
  }
  return best;
}

}  // namespace drag

namespace {

using Tag = rows::RowKind::Tag;

// The shared-take refusal is the expected answer for blocks inside a choice point's takes.
void tell_the_refusal(const quenna::blocks::MoveBlockError& error) {
  if (error.kind == quenna::blocks::MoveBlockError::Kind::SharedTake) return;
  fmt::print(stderr, "outline: the move was refused: {}\n", error.message());
}

bool movable_kind(const rows::Row& row) {
  return row.kind.tag == Tag::Heading || row.kind.tag == Tag::Paragraph;
}

}  // namespace

bool Outline::lift_row(std::string_view key, ui::Context<Outline>& cx) {
  if (reading) {
    cx.emit(OutlineEvent{OutlineEvent::Notice{std::string(kReadOnly)}});
    return false;
  }
  auto at = position(key);
  if (!at) return false;
  const Row& lifted = (*rows)[*at];
  if (!movable_kind(lifted)) return false;
  const bool heading = lifted.kind.tag == Tag::Heading;
  auto movable =
      quenna::blocks::movable(cx.read(canvas).session.document.root, lifted.node, heading);
  if (!movable) {
    tell_the_refusal(movable.error());
    return false;
  }
  drag::Lift made;
  made.key = lifted.key;
  made.depth = lifted.depth;
  made.hidden.push_back(lifted.key);
  // The rows under the lifted one follow it directly, so the run ends at the first row no deeper:
  // with depths 1, 2, 3, 1 the first three keys are hidden.
  for (std::size_t i = *at + 1; i < rows->size() && (*rows)[i].depth > lifted.depth; ++i) {
    made.hidden.push_back((*rows)[i].key);
  }
  // The entry saved at the press takes precedence, so a change to this row's open entry since then
  // is undone when the row is put back.
  if (pressed && pressed->key == key) {
    made.was_open = pressed->was;
  } else if (auto entry = open.find(lifted.key); entry != open.end()) {
    made.was_open = entry->second;
  }
  made.slots = slots(key);
  lift = std::move(made);
  rebuild(cx);
  return true;
}

std::vector<drag::Slot> Outline::slots(std::string_view key) const {
  const Row* lifted = row(key);
  if (!lifted || !movable_kind(*lifted)) return {};
  std::vector<const Row*> candidates;
  // The lifted row and those under it are not filtered out here; while they are missing from the
  // tree, `drag_over` finds no position for their slots.
  for (const Row& each : *rows) {
    if (movable_kind(each) && is_shown(each)) candidates.push_back(&each);
  }
  return drag::slots_among(candidates, lifted->kind.tag == Tag::Heading, lifted->depth);
}

std::vector<std::string> Outline::drawn_rows(const ui::App& app) const {
  std::vector<std::string> keys;
  for (const ui::kit::TreeEntry& entry : tree.read(app).entries()) keys.push_back(entry.key);
  return keys;
}

void Outline::drag_over(float y, float area_top, ui::Context<Outline>& cx) {
  if (!lift) return;
  const ui::ScrollHandle handle = cx.read(tree).scroll_handle();
  const float scroll = handle.offset().y;
  const float list_top = handle.bounds().y;
  const std::vector<std::string> keys = drawn_rows(cx.app());
  const std::size_t n = keys.size();
  absl::flat_hash_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) index.emplace(keys[i], i);

  std::vector<std::optional<std::size_t>> positions;
  positions.reserve(lift->slots.size());
  for (const drag::Slot& slot : lift->slots) {
    if (!slot.key) {
      positions.emplace_back(n);
    } else if (auto found = index.find(*slot.key); found != index.end()) {
      positions.emplace_back(found->second);
    } else {
      // The empty entry keeps both lists aligned, so the index from `pick` also holds in
      // `lift->slots`.
      positions.emplace_back();
    }
  }
  const float p = drag::entries_down(y - list_top - scroll, n);
  auto best = drag::pick(positions, p, n);
  if (!best) {
    if (!lift->target) return;
    lift->target.reset();
    cx.notify();
    return;
  }
  // With the list top at 100, a scroll offset of -66, y at 200 and the area top at 80, the pointer
  // is 166 pixels down, about 5.03 entries. Position 5 then puts the line at -66 + 100 + 165 - 80
  // = 119.
  const float line =
      scroll + list_top + drag::kPitch * static_cast<float>(best->position) - area_top;
  if (lift->target == best->slot && lift->line_y == line) return;
  lift->target = best->slot;
  lift->line_y = line;
  cx.notify();
}

void Outline::drop(ui::Window& window, ui::Context<Outline>& cx) {
  if (!lift) return;
  // Taken out first, so the calls below run with no lift set and a second drop returns at once.
  drag::Lift taken = std::move(*lift);
  lift.reset();
  if (taken.target && *taken.target < taken.slots.size()) {
    const drag::Slot chosen = taken.slots[*taken.target];
    const Row* lifted = row(taken.key);
    if (reading) {
      cx.emit(OutlineEvent{OutlineEvent::Notice{std::string(kReadOnly)}});
    } else if (lifted && movable_kind(*lifted)) {
      // The document or the open rows may have changed during the drag.
      const std::vector<drag::Slot> now = slots(taken.key);
      // Slots are compared by value, because an index into the old list may mean another place in
      // the new one.
      if (std::ranges::find(now, chosen) != now.end()) {
        // Copied because `lifted` points into the rows, and the node is still needed after the
        // document is read again.
        const quenna::Ulid node = lifted->node;
        const bool heading = lifted->kind.tag == Tag::Heading;
        auto moved = cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
          return view.move_block(node, heading, chosen.before, vc);
        });
        if (!moved) {
          tell_the_refusal(moved.error());
        } else if (*moved) {
          read_the_document(cx);
          select_row(taken.key, cx);
          go_to_node(node, window, cx);
        }
      }
    }
  }
  put_the_row_back(taken, cx);
}

void Outline::release_outside(ui::Context<Outline>& cx) {
  if (!lift) return;
  drag::Lift taken = std::move(*lift);
  lift.reset();
  put_the_row_back(taken, cx);
}

void Outline::put_the_row_back(const drag::Lift& lifted, ui::Context<Outline>& cx) {
  // No entry differs from a stored false, so an absent one is erased rather than written.
  if (lifted.was_open) {
    open[lifted.key] = *lifted.was_open;
  } else {
    open.erase(lifted.key);
  }
  pressed.reset();
  rebuild(cx);
}

void Outline::select_row(std::string_view key, ui::Context<Outline>& cx) {
  const bool found =
      cx.update(tree, [&](ui::kit::TreeState& state, ui::Context<ui::kit::TreeState>& tc) {
        auto index = state.index_of(key);
        if (!index) return false;
        state.set_selected_index(*index);
        tc.notify();
        return true;
      });
  if (found) cx.notify();
}

}  // namespace quenna_app::outline
