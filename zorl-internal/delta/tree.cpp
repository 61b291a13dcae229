/*
 * Appends debug text for the internal and event forms of tree diffs to `out`. The text nests as
 * the data does: a delta or diff holds its items, an item its target and action, and an action the
 * parents it names. Variants print under the name of the alternative they hold, without the
 * wrapping struct's name. No state is kept between calls.
 */
#include "zorl-internal/delta/tree.hpp"

#include <type_traits>

#include "zorl-common/debug_format.hpp"

namespace zorl_internal::delta::tree {

using zorl_common::debug_format::DebugStruct;
using zorl_common::debug_format::DebugTuple;

void fmt_debug(std::string& out, const TreeParentId& v, bool alternate) {
  // The alternative held decides the text: only a node has a payload to show, so the other three
  // are bare words that ignore `alternate`.
  if (const auto* id = std::get_if<TreeID>(&v.v)) {
    DebugTuple(out, "Node", alternate).field(*id).finish();
  } else if (std::holds_alternative<TreeParentId::Root>(v.v)) {
    out += "Root";
  } else if (std::holds_alternative<TreeParentId::Deleted>(v.v)) {
    out += "Deleted";
  } else {
    out += "Unexist";
  }
}

void fmt_debug(std::string& out, const TreeInternalDiff& v, bool alternate) {
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        // Has to be a compile-time branch: UnCreate has no parent or position, so the other branch
        // would not compile for it.
        if constexpr (std::is_same_v<D, TreeInternalDiff::UnCreate>) {
          out += "UnCreate";
        } else {
          // The last name is the fallback, so a new alternative with these two fields would print
          // as MoveInDelete unless it is added here.
          const char* name = std::is_same_v<D, TreeInternalDiff::Create>   ? "Create"
                             : std::is_same_v<D, TreeInternalDiff::Move>   ? "Move"
                             : std::is_same_v<D, TreeInternalDiff::Delete> ? "Delete"
                                                                           : "MoveInDelete";
          // One body serves four types although `position` is optional in Delete and MoveInDelete
          // and plain in Create and Move.
          DebugStruct(out, name, alternate)
              .field("parent", d.parent)
              .field("position", d.position)
              .finish();
        }
      },
      v.v);
}

void fmt_debug(std::string& out, const TreeDeltaItem& v, bool alternate) {
  DebugStruct(out, "TreeDeltaItem", alternate)
      .field("target", v.target)
      .field("action", v.action)
      .field("last_effective_move_op_id", v.last_effective_move_op_id)
      .finish();
}

void fmt_debug(std::string& out, const TreeDelta& v, bool alternate) {
  DebugStruct(out, "TreeDelta", alternate).field("diff", v.diff).finish();
}

void fmt_debug(std::string& out, const TreeExternalDiff& v, bool alternate) {
  if (const auto* c = std::get_if<TreeExternalDiff::Create>(&v.v)) {
    // A create under the root at index 2 reads "Create { parent: Root, index: 2, position: … }".
    DebugStruct(out, "Create", alternate)
        .field("parent", c->parent)
        .field("index", c->index)
        .field("position", c->position)
        .finish();
  } else if (const auto* m = std::get_if<TreeExternalDiff::Move>(&v.v)) {
    DebugStruct(out, "Move", alternate)
        .field("parent", m->parent)
        .field("index", m->index)
        .field("position", m->position)
        .field("old_parent", m->old_parent)
        .field("old_index", m->old_index)
        .finish();
  } else {
    // Delete is the only alternative left; std::get would throw if another were held.
    const auto& d = std::get<TreeExternalDiff::Delete>(v.v);
    DebugStruct(out, "Delete", alternate)
        .field("old_parent", d.old_parent)
        .field("old_index", d.old_index)
        .finish();
  }
}

void fmt_debug(std::string& out, const TreeDiffItem& v, bool alternate) {
  DebugStruct(out, "TreeDiffItem", alternate)
      .field("target", v.target)
      .field("action", v.action)
      .finish();
}

void fmt_debug(std::string& out, const TreeDiff& v, bool alternate) {
  DebugStruct(out, "TreeDiff", alternate).field("diff", v.diff).finish();
}

}  // namespace zorl_internal::delta::tree
