#include "zorl-internal/event.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "zorl-common/debug_format.hpp"
#include "zorl-internal/utils/string_slice.hpp"

namespace zorl_internal::event {

void fmt_debug(std::string& out, const TextMeta& v, bool alternate) {
  using zorl_common::debug_format::DebugSeq;
  std::string map;
  DebugSeq entries(map, alternate, '{', '}');
  for (const auto& [key, value] : v.map) entries.entry(key, value);
  entries.finish();
  zorl_common::debug_format::DebugTuple(out, "TextMeta", alternate).field_text(map).finish();
}

void fmt_debug(std::string& out, const ListDeltaMeta& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "ListDeltaMeta", alternate)
      .field("from_move", v.from_move)
      .finish();
}

namespace {

// "Name(content)", or the bare name for a diff without content.
template <class Variant>
void variant_debug(std::string& out, const Variant& v, const char* const* names, bool alternate) {
  std::visit(
      [&](const auto& content) {
        const char* name = names[v.index()];
        if constexpr (std::is_same_v<std::decay_t<decltype(content)>, UnknownDiff>) {
          out += name;
        } else {
          zorl_common::debug_format::DebugTuple(out, name, alternate).field(content).finish();
        }
      },
      v);
}

}  // namespace

void fmt_debug(std::string& out, const InternalDiff& v, bool alternate) {
  static constexpr const char* kNames[] = {"ListRaw",     "RichtextRaw", "Map",    "Tree",
                                           "MovableList", "Counter",     "Unknown"};
  variant_debug(out, v.v, kNames, alternate);
}

void fmt_debug(std::string& out, const Diff& v, bool alternate) {
  static constexpr const char* kNames[] = {"List", "Text", "Map", "Tree", "Counter", "Unknown"};
  variant_debug(out, v.v, kNames, alternate);
}

void fmt_debug(std::string& out, const DiffVariant& v, bool alternate) {
  using zorl_common::debug_format::DebugTuple;
  if (const auto* internal = std::get_if<InternalDiff>(&v.v)) {
    DebugTuple(out, "Internal", alternate).field(*internal).finish();
  } else if (const auto* external = std::get_if<Diff>(&v.v)) {
    DebugTuple(out, "External", alternate).field(*external).finish();
  } else {
    out += "None";
  }
}

std::expected<InternalDiff, InternalDiff> InternalDiff::compose(InternalDiff later) && {
  if (v.index() != later.v.index()) return std::unexpected(std::move(*this));
  switch (kind()) {
    case Kind::ListRaw:
      return InternalDiff{ListRawDelta::compose(std::move(std::get<ListRawDelta>(v)),
                                                std::move(std::get<ListRawDelta>(later.v)))};
    case Kind::RichtextRaw:
      std::get<RichtextRawDelta>(v).compose(std::get<RichtextRawDelta>(later.v));
      return std::move(*this);
    case Kind::Map:
      return InternalDiff{
          std::move(std::get<MapDelta>(v)).compose(std::move(std::get<MapDelta>(later.v)))};
    case Kind::Tree:
      return InternalDiff{
          std::move(std::get<TreeDelta>(v)).compose(std::move(std::get<TreeDelta>(later.v)))};
    default:
      return std::unexpected(std::move(*this));
  }
}

bool Diff::is_empty() const {
  switch (kind()) {
    case Kind::List:
      return std::get<ListDiff>(v).empty();
    case Kind::Text:
      return std::get<TextDiff>(v).empty();
    case Kind::Map:
      return std::get<ResolvedMapDelta>(v).empty();
    case Kind::Tree:
      return std::get<TreeDiff>(v).empty();
    case Kind::Counter:
      return std::abs(std::get<double>(v)) < std::numeric_limits<double>::epsilon();
    case Kind::Unknown:
      return true;
  }
  return true;
}

std::expected<Diff, Diff> Diff::compose(Diff later) && {
  if (v.index() != later.v.index()) return std::unexpected(std::move(*this));
  switch (kind()) {
    case Kind::List:
      std::get<ListDiff>(v).compose(std::get<ListDiff>(later.v));
      return std::move(*this);
    case Kind::Text:
      std::get<TextDiff>(v).compose(std::get<TextDiff>(later.v));
      return std::move(*this);
    case Kind::Map:
      return Diff{std::move(std::get<ResolvedMapDelta>(v))
                      .compose(std::move(std::get<ResolvedMapDelta>(later.v)))};
    case Kind::Tree:
      return Diff{std::move(std::get<TreeDiff>(v)).compose(std::move(std::get<TreeDiff>(later.v)))};
    case Kind::Counter:
      return Diff{std::get<double>(v) + std::get<double>(later.v)};
    case Kind::Unknown:
      break;
  }
  return std::unexpected(std::move(*this));
}

std::expected<DiffVariant, DiffVariant> DiffVariant::compose(DiffVariant later) && {
  if (auto* first = std::get_if<Diff>(&v); first != nullptr) {
    if (auto* second = std::get_if<Diff>(&later.v)) {
      auto composed = std::move(*first).compose(std::move(*second));
      if (!composed) return std::unexpected(DiffVariant{std::move(composed.error())});
      return DiffVariant{std::move(*composed)};
    }
  } else if (auto* first_internal = std::get_if<InternalDiff>(&v)) {
    if (auto* second = std::get_if<InternalDiff>(&later.v)) {
      auto composed = std::move(*first_internal).compose(std::move(*second));
      if (!composed) return std::unexpected(DiffVariant{std::move(composed.error())});
      return DiffVariant{std::move(*composed)};
    }
  }
  return std::unexpected(std::move(*this));
}

}  // namespace zorl_internal::event
