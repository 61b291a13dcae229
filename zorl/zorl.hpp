#pragma once

// The engine's public facade: the wrappers through which the application holds containers of an
// engine document.
//
// Each wrapper holds one internal handler of its kind (zorl-internal/handler.hpp) and shares it:
// a wrapper over an attached handler reaches the container inside its document (and keeps the
// document alive); one over a detached handler keeps its private content until it is inserted
// into a document as a child container. Copies of a wrapper share the handler's state. Every
// operation forwards to the handler; what the handler does (locks, auto-commit, errors) is told
// in its own header.
//
// `Container` is the public handle on a child container of any kind, and `ValueOrContainer`
// what a read gives: a plain value or such a handle. The public kinds are numbered List 0,
// Map 1, Text 2, Tree 3, MovableList 4, Counter 5, Unknown 6 (not `ContainerType`'s order).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/handler/tree.hpp"

namespace zorl {

using zorl_common::ContainerID;
using zorl_common::TreeID;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;
using zorl_internal::delta::tree::TreeParentId;
using zorl_internal::handler::TextDelta;

class ZorlMap;

// A rich-text container.
class ZorlText {
 public:
  // A new detached, empty text, to be inserted as a child container.
  ZorlText();
  explicit ZorlText(zorl_internal::handler::TextHandler handler) : handler_(std::move(handler)) {}

  const zorl_internal::handler::TextHandler& handler() const { return handler_; }

  // The whole text as insert items, one per run of equal styles; a run's attributes hold its
  // non-null styles and are absent when it has none. The store's `DecodeError` when the stored
  // text is damaged.
  std::expected<std::vector<TextDelta>, ZorlError> to_delta() const;

 private:
  zorl_internal::handler::TextHandler handler_;
};

// A movable tree container. Its positional edits need the tree's fractional-index positions:
// with them off, each fails with `FractionalIndexNotEnabled` and leaves the tree alone, even
// where the handler's own edit would fall back to a default position.
class ZorlTree {
 public:
  explicit ZorlTree(zorl_internal::handler::TreeHandler handler) : handler_(std::move(handler)) {}

  const zorl_internal::handler::TreeHandler& handler() const { return handler_; }

  // A new node at child `index` of `parent` (0 to the number of children); its id.
  std::expected<TreeID, ZorlError> create_at(const TreeParentId& parent, std::size_t index) const;
  // Moves `target` to child `index` of `parent`, the index counted without the target.
  std::expected<void, ZorlError> mov_to(TreeID target, const TreeParentId& parent,
                                        std::size_t index) const;
  // Moves `target` just before or just after `sibling`, under the sibling's parent.
  std::expected<void, ZorlError> mov_before(TreeID target, TreeID sibling) const;
  std::expected<void, ZorlError> mov_after(TreeID target, TreeID sibling) const;
  // Switches the tree's positions on, each new key carrying `jitter` random bytes (which lowers
  // the chance that concurrent insertions at one place get equal keys), or only changes the
  // jitter when they are on. Positions stay on once switched on.
  std::expected<void, ZorlError> set_enable_fractional_index(std::uint8_t jitter) const;

 private:
  // Ok when the tree keeps positions; `FractionalIndexNotEnabled` otherwise.
  std::expected<void, ZorlError> require_positions() const;

  zorl_internal::handler::TreeHandler handler_;
};

// The public container kinds, in their public order.
enum class ContainerKind : std::uint8_t { List, Map, Text, Tree, MovableList, Counter, Unknown };

// The public handle on a container of any kind, holding the handler of its kind.
class Container {
 public:
  explicit Container(zorl_internal::handler::Handler handler) : handler_(std::move(handler)) {}

  const zorl_internal::handler::Handler& handler() const { return handler_; }
  ContainerKind kind() const;
  ContainerID id() const { return handler_.id(); }

  // The wrapper of the container's own kind over the same handler; none for another kind.
  std::optional<ZorlMap> as_map() const;
  std::optional<ZorlText> as_text() const;
  std::optional<ZorlTree> as_tree() const;

  // The same container (see `Handler`'s equality).
  friend bool operator==(const Container&, const Container&) = default;

 private:
  zorl_internal::handler::Handler handler_;
};

// A plain value or a container.
class ValueOrContainer {
 public:
  ValueOrContainer(ZorlValue value) : v_(std::move(value)) {}          // NOLINT: both convert
  ValueOrContainer(Container container) : v_(std::move(container)) {}  // NOLINT
  // A plain value stays a value; a handler becomes the `Container` of its kind.
  static ValueOrContainer from(const zorl_internal::handler::ValueOrHandler& v);

  bool is_value() const { return std::holds_alternative<ZorlValue>(v_); }
  bool is_container() const { return std::holds_alternative<Container>(v_); }
  const ZorlValue* as_value() const { return std::get_if<ZorlValue>(&v_); }
  const Container* as_container() const { return std::get_if<Container>(&v_); }

  friend bool operator==(const ValueOrContainer&, const ValueOrContainer&) = default;

 private:
  std::variant<ZorlValue, Container> v_;
};

// A map container.
class ZorlMap {
 public:
  // A new detached, empty map, to be inserted as a child container.
  ZorlMap();
  explicit ZorlMap(zorl_internal::handler::MapHandler handler) : handler_(std::move(handler)) {}

  const zorl_internal::handler::MapHandler& handler() const { return handler_; }

  // The plain value or the child container under `key`; none when the key holds nothing.
  std::expected<std::optional<ValueOrContainer>, ZorlError> get(std::string_view key) const;

  // Puts `child` (normally a fresh detached one) under `key`. On a detached map the map keeps a
  // handle sharing the child's state and gives the child back, still detached. On an attached
  // map a new child container named by the creating op receives the child's content, and its
  // attached wrapper is returned.
  std::expected<ZorlText, ZorlError> insert_container(std::string_view key,
                                                      const ZorlText& child) const;
  std::expected<ZorlMap, ZorlError> insert_container(std::string_view key,
                                                     const ZorlMap& child) const;

 private:
  zorl_internal::handler::MapHandler handler_;
};

}  // namespace zorl
