// Cursor position queries: where a stable cursor stands now. A live anchor is answered from the
// document state; a deleted one by replaying its container's history from just before the
// element's last deletion, which tells where the element would stand today.

#include "zorl-internal/zorl/query_pos.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "zorl-common/diagnostics.hpp"
#include "zorl-internal/container/richtext/tracker.hpp"
#include "zorl-internal/diff_calc.hpp"
#include "zorl-internal/handler/movable_list.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/state/movable_list_state.hpp"
#include "zorl-internal/state/richtext_state.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::zorl {

using container::list::list_op::InnerListOp;
using container::richtext::tracker::LatestIndex;
using container::richtext::tracker::Tracker;
using cursor::AbsolutePosition;
using cursor::CannotFindRelativePosition;
using cursor::Cursor;
using cursor::CursorSide;
using cursor::PosQueryResult;
using handler::TextPositionKind;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::IdSpan;
using zorl_common::Lamport;

namespace query_pos {

std::optional<Deletion> find_last_deletion(const oplog::OpLog& oplog, ContainerIdx container,
                                           ID anchor) {
  const oplog::AppDag& dag = oplog.dag();
  // Every deletion of the element comes after its insertion, so the changes the insertion has
  // seen need no reading.
  const auto seen = dag.frontiers_to_vv(Frontiers(anchor));
  const version::VersionVector start = seen ? *seen : dag.shallow_since_vv().to_vv();
  std::optional<Deletion> last;
  for (const auto& [peer, end] : dag.vv()) {
    const zorl_common::Counter begin = start.get(peer).value_or(0);
    if (end <= begin) continue;
    for (const auto& stored : oplog.change_store().iter_changes(IdSpan(peer, begin, end))) {
      const change::Change& change = stored.change();
      for (const op::Op& o : change.ops) {
        if (o.container != container) continue;
        const auto* list = std::get_if<InnerListOp>(&o.content.v);
        const auto* del = list ? std::get_if<InnerListOp::Delete>(&list->v) : nullptr;
        if (del == nullptr || del->span.id_start.peer != anchor.peer) continue;
        const std::int64_t first = del->span.id_start.counter;
        const auto len = static_cast<std::int64_t>(del->span.span.atom_len());
        if (anchor.counter < first || anchor.counter >= first + len) continue;
        const Deletion found{ID{change.id.peer, o.counter},
                             change.lamport + static_cast<Lamport>(o.counter - change.id.counter)};
        if (!last || found.wins_over(*last)) last = found;
      }
    }
  }
  return last;
}

}  // namespace query_pos

using query_pos::Deletion;
using query_pos::find_last_deletion;

namespace {

using QueryResult = std::expected<PosQueryResult, CannotFindRelativePosition>;

constexpr std::string_view kDiagnosticsTarget = "zorl_internal::zorl";

bool has_positions(ContainerType type) {
  return type == ContainerType::Text || type == ContainerType::List ||
         type == ContainerType::MovableList;
}

// Whether the trimmed part of the history holds `id`.
bool in_trimmed_history(const oplog::OpLog& oplog, ID id) {
  const auto end = oplog.dag().shallow_since_vv().get(id.peer);
  return end && id.counter < *end;
}

const Tracker* tracker_of(const diff_calc::ContainerDiffCalculator& calc) {
  if (const auto* list = std::get_if<diff_calc::ListDiffCalculator>(&calc.v)) {
    return &list->tracker();
  }
  if (const auto* text = std::get_if<diff_calc::RichtextDiffCalculator>(&calc.v)) {
    return text->tracked() ? &text->tracked()->tracker : nullptr;
  }
  if (const auto* movable = std::get_if<diff_calc::MovableListDiffCalculator>(&calc.v)) {
    return &movable->list().tracker();
  }
  return nullptr;
}

// Where the element deleted by `deletion` would stand at the latest version, in the tracker's
// units (list elements, text entities, movable-list slots).
std::optional<LatestIndex> replay_to_latest(const oplog::OpLog& oplog,
                                            const arena::SharedArena& arena, ContainerIdx container,
                                            ID anchor, const Deletion& deletion) {
  const oplog::AppDag& dag = oplog.dag();
  const oplog::AppDagNode node = dag.get(deletion.op);
  if (!node) return std::nullopt;
  const Frontiers before = node->cnt == deletion.op.counter
                               ? node->deps
                               : Frontiers(ID{deletion.op.peer, deletion.op.counter - 1});
  const auto before_vv = dag.frontiers_to_vv(before);
  if (!before_vv) return std::nullopt;

  // A calculator of its own: the document's keeps its trackers for checkouts.
  diff_calc::DiffCalculator calculator(diff_calc::RetainMode::Reusable);
  const diff_calc::DiffCalculator::Filter only = [container](ContainerIdx idx) {
    return idx == container;
  };
  (void)calculator.calc_diff_internal(oplog, *before_vv, before, dag.vv(), dag.frontiers(), &only);
  const auto& entry = calculator.get_or_create_calc(container, arena.get_depth(container));
  const Tracker* tracker = tracker_of(entry.calc);
  if (tracker == nullptr) return std::nullopt;
  if (auto found = tracker->get_target_id_latest_index_at_new_version(anchor)) return found;
  // A text tracker rebuilt from where concurrent work parts holds what came before as its
  // unknown base, and the element may lie there: ask one holding the whole history.
  const auto* text = std::get_if<diff_calc::RichtextDiffCalculator>(&entry.calc.v);
  if (text == nullptr || text->tracked() == nullptr ||
      text->tracked()->start_version == *before_vv) {
    return std::nullopt;
  }
  version::VersionVector latest = *before_vv;
  latest.extend_to_include_vv(dag.vv());
  auto [full, marks] =
      diff_calc::RichtextDiffCalculator::build_full_crdt_tracker(container, oplog, latest);
  (void)full.diff(*before_vv, dag.vv());
  return full.get_target_id_latest_index_at_new_version(anchor);
}

// The tracker's index as an index of the state: an event index for a text, a visible index for
// a movable list; none when the state cannot be read or the text holds no such position (its
// state stands at an older version than the replay's).
std::optional<std::size_t> to_state_index(ZorlDoc& doc, ContainerIdx container, ContainerType type,
                                          std::size_t index) {
  if (type == ContainerType::List) return index;
  if (type == ContainerType::Text && index == 0) return 0;
  auto state = doc.state().lock();
  auto found = state->store.get_container_mut(container);
  if (!found || *found == nullptr) return std::nullopt;
  if (type == ContainerType::Text) {
    auto* text = (*found)->get_if<state::RichtextState>();
    if (text == nullptr) return std::nullopt;
    if (index > text->live().len_in(TextPositionKind::EntityIndex)) return std::nullopt;
    return text->index_to_event_index(index, TextPositionKind::EntityIndex);
  }
  const auto* movable = (*found)->get_if<state::MovableListState>();
  if (movable == nullptr) return std::nullopt;
  const auto& inner = movable->inner();
  return index < inner.op_len() ? inner.visible_index_of_op(index) : inner.visible_len();
}

// A cursor made at `pos` by the container's handler; none when it gives none.
std::optional<Cursor> cursor_at(ZorlDoc& doc, const ContainerID& id, std::size_t pos,
                                CursorSide side) {
  std::expected<std::optional<Cursor>, ZorlError> made = std::nullopt;
  switch (id.container_type().kind()) {
    case ContainerType::Kind::Text:
      made = doc.get_text(id).get_if<handler::TextHandler>()->get_cursor_internal(pos, side, true);
      break;
    case ContainerType::Kind::List:
      made = doc.get_list(id).get_if<handler::ListHandler>()->get_cursor(pos, side);
      break;
    default:
      made = doc.get_movable_list(id).get_if<handler::MovableListHandler>()->get_cursor(pos, side);
      break;
  }
  return made ? *made : std::nullopt;
}

QueryResult resolve_deleted_anchor(ZorlDoc& doc, const Cursor& cursor) {
  const ID anchor = *cursor.id;
  std::optional<ContainerIdx> container = doc.arena().id_to_idx(cursor.container);
  if (!container) {
    auto state = doc.state().lock();
    if (!state->does_container_exist(cursor.container)) {
      return std::unexpected(CannotFindRelativePosition::ContainerDeleted);
    }
    container = doc.arena().register_container(cursor.container);
    (void)state->store.ensure_container(cursor.container);
  }

  std::optional<LatestIndex> latest;
  {
    auto oplog = doc.oplog().lock();
    const std::optional<Deletion> deletion = find_last_deletion(*oplog, *container, anchor);
    if (!deletion) {
      if (in_trimmed_history(*oplog, anchor)) {
        return std::unexpected(CannotFindRelativePosition::HistoryCleared);
      }
      if (zorl_common::diagnostics::enabled()) {
        zorl_common::diagnostics::emit(zorl_common::diagnostics::Level::Error, kDiagnosticsTarget,
                                       fmt::format("Cannot find id {}", anchor));
      }
      return std::unexpected(CannotFindRelativePosition::IdNotFound);
    }
    latest = replay_to_latest(*oplog, doc.arena(), *container, anchor, *deletion);
  }
  if (!latest) return std::unexpected(CannotFindRelativePosition::IdNotFound);

  const ContainerType type = cursor.container.container_type();
  const auto index = to_state_index(doc, *container, type, latest->index);
  if (!index) return std::unexpected(CannotFindRelativePosition::IdNotFound);
  const auto side = static_cast<CursorSide>(latest->side);
  return PosQueryResult{cursor_at(doc, cursor.container, *index, side),
                        AbsolutePosition{*index, side}};
}

// A cursor without an anchor on a container that has no state yet: its end, which is 0.
QueryResult resolve_without_anchor(ZorlDoc& doc, const Cursor& cursor) {
  std::expected<std::size_t, ZorlError> len = std::size_t{0};
  const ContainerID& id = cursor.container;
  switch (id.container_type().kind()) {
    case ContainerType::Kind::Text:
      len = doc.get_text(id).get_if<handler::TextHandler>()->len_unicode();
      break;
    case ContainerType::Kind::List:
      len = doc.get_list(id).get_if<handler::ListHandler>()->len();
      break;
    default:
      len = doc.get_movable_list(id).get_if<handler::MovableListHandler>()->len();
      break;
  }
  if (!len) return std::unexpected(CannotFindRelativePosition::IdNotFound);
  return PosQueryResult{Cursor{std::nullopt, id, cursor.side, *len},
                        AbsolutePosition{*len, cursor.side}};
}

}  // namespace

QueryResult ZorlDoc::query_pos(const Cursor& cursor) {
  if (!has_container(cursor.container)) {
    return std::unexpected(CannotFindRelativePosition::IdNotFound);
  }
  // Cursor bytes come from outside and may name a kind that has no positions.
  if (!has_positions(cursor.container.container_type())) {
    return std::unexpected(CannotFindRelativePosition::IdNotFound);
  }
  {
    auto state = state_->lock();
    // A stored state that cannot be read gives no answer here; the history path reports it.
    auto found = state->get_relative_position(cursor, true);
    if (found && *found)
      return PosQueryResult{std::nullopt, AbsolutePosition{**found, cursor.side}};
  }
  return with_barrier([&]() -> QueryResult {
    return cursor.id ? resolve_deleted_anchor(*this, cursor)
                     : resolve_without_anchor(*this, cursor);
  });
}

}  // namespace zorl_internal::zorl
