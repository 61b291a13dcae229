/*
 * Implements the public wrappers as thin layers over engine handlers. A call goes to the wrapped
 * handler, errors come back as they are, and successful results are converted to public types.
 * Tree calls that place a node first pass through `require_positions`. Where the engine hands back
 * a shape that its own rules exclude, the code calls `die` instead of returning an error, because
 * the caller could do nothing about it.
 */
#include "zorl/zorl.hpp"

#include <string>
#include <utility>

#include "zorl-common/die.hpp"

namespace zorl {

namespace handler = zorl_internal::handler;
using zorl_common::ZorlTreeError;

namespace {

// The wrapped handler of kind `T` out of a handler the map gave back for a child of that kind.
template <typename T>
T expect_kind(const handler::Handler& h) {
  // The pointer refers into `h`, so the handler is returned by value and may outlive it. The
  // dereference relies on `die` not returning.
  const T* typed = h.get_if<T>();
  if (typed == nullptr) zorl_common::die("zorl: a child container came back of another kind");
  return *typed;
}

}  // namespace

// ---- ZorlText ----

ZorlText::ZorlText() : handler_(handler::TextHandler::new_detached()) {}

// Reads the text as a list of runs, each a map with "insert" and perhaps "attributes", and turns
// each run into one Insert in the same order. For example, a bold "ab" followed by a plain "cd"
// gives Insert "ab" with bold true, then Insert "cd" with no attributes. An empty list gives an
// empty delta.
std::expected<std::vector<TextDelta>, ZorlError> ZorlText::to_delta() const {
  auto value = handler_.get_richtext_value();
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* runs = value->get_if<zorl_common::ZorlListValue>();
  if (runs == nullptr) zorl_common::die("zorl: the rich value of a text is not a list");
  std::vector<TextDelta> out;
  out.reserve(runs->get().size());
  for (const ZorlValue& run : runs->get()) {
    const auto* fields = run.get_if<zorl_common::ZorlMapValue>();
    if (fields == nullptr) zorl_common::die("zorl: a rich-text run is not a map");
    // A missing key and a value that is not a string both end up as a null pointer, so one check
    // below covers both.
    const auto insert = fields->get().find("insert");
    const auto* text = insert == fields->get().end()
                           ? nullptr
                           : insert->second.get_if<zorl_common::ZorlStringValue>();
    if (text == nullptr) zorl_common::die("zorl: a rich-text run has no insert string");
    TextDelta::Insert item{text->get(), std::nullopt};
    // A run without this key keeps `nullopt`, so callers can tell unstyled text by the absence of
    // attributes.
    const auto attributes = fields->get().find("attributes");
    if (attributes != fields->get().end()) {
      const auto* styles = attributes->second.get_if<zorl_common::ZorlMapValue>();
      if (styles == nullptr) zorl_common::die("zorl: rich-text attributes are not a map");
      item.attributes = styles->get();
    }
    out.push_back(TextDelta{std::move(item)});
  }
  return out;
}

// ---- ZorlTree ----

std::expected<void, ZorlError> ZorlTree::require_positions() const {
  auto enabled = handler_.is_fractional_index_enabled();
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  if (!*enabled) {
    return std::unexpected(ZorlError::TreeError{ZorlTreeError::FractionalIndexNotEnabled{}});
  }
  return {};
}

// Does not call `require_positions`, since this is the call that turns positions on.
std::expected<void, ZorlError> ZorlTree::set_enable_fractional_index(std::uint8_t jitter) const {
  return handler_.enable_fractional_index(jitter);
}

std::expected<TreeID, ZorlError> ZorlTree::create_at(const TreeParentId& parent,
                                                     std::size_t index) const {
  // The error is wrapped again because this method returns a `TreeID` on success. The moves below
  // return `void` results, the same type as the check, and pass it on directly.
  if (auto ok = require_positions(); !ok) return std::unexpected(std::move(ok.error()));
  return handler_.create_at(parent, index);
}

std::expected<void, ZorlError> ZorlTree::mov_to(TreeID target, const TreeParentId& parent,
                                                std::size_t index) const {
  if (auto ok = require_positions(); !ok) return ok;
  return handler_.move_to(target, parent, index);
}

// No parent is given: the target joins the sibling's parent, even if it was elsewhere before.
std::expected<void, ZorlError> ZorlTree::mov_before(TreeID target, TreeID sibling) const {
  if (auto ok = require_positions(); !ok) return ok;
  return handler_.mov_before(target, sibling);
}

std::expected<void, ZorlError> ZorlTree::mov_after(TreeID target, TreeID sibling) const {
  if (auto ok = require_positions(); !ok) return ok;
  return handler_.mov_after(target, sibling);
}

// ---- Container ----

ContainerKind Container::kind() const {
  // One overload for each handler type and no catch-all, so a type added to the variant stops the
  // build here until it is given a public kind.
  struct Kind {
    ContainerKind operator()(const handler::ListHandler&) const { return ContainerKind::List; }
    ContainerKind operator()(const handler::MapHandler&) const { return ContainerKind::Map; }
    ContainerKind operator()(const handler::TextHandler&) const { return ContainerKind::Text; }
    ContainerKind operator()(const handler::TreeHandler&) const { return ContainerKind::Tree; }
    ContainerKind operator()(const handler::MovableListHandler&) const {
      return ContainerKind::MovableList;
    }
    ContainerKind operator()(const handler::CounterHandler&) const {
      return ContainerKind::Counter;
    }
    ContainerKind operator()(const handler::UnknownHandler&) const {
      return ContainerKind::Unknown;
    }
  };
  return std::visit(Kind{}, handler_.variant());
}

// Gives nothing for another kind, so callers can test and convert in one step. The wrapper holds a
// copy of the handler, which still refers to the same container, so writes through it reach that
// container.
std::optional<ZorlMap> Container::as_map() const {
  if (const auto* h = handler_.get_if<handler::MapHandler>()) return ZorlMap(*h);
  return std::nullopt;
}

std::optional<ZorlText> Container::as_text() const {
  if (const auto* h = handler_.get_if<handler::TextHandler>()) return ZorlText(*h);
  return std::nullopt;
}

std::optional<ZorlTree> Container::as_tree() const {
  if (const auto* h = handler_.get_if<handler::TreeHandler>()) return ZorlTree(*h);
  return std::nullopt;
}

// ---- ValueOrContainer ----

ValueOrContainer ValueOrContainer::from(const handler::ValueOrHandler& v) {
  // The value is one or the other, so without a handler `as_value` can be dereferenced unchecked.
  if (const handler::Handler* h = v.as_handler()) return Container(*h);
  return *v.as_value();
}

// ---- ZorlMap ----

ZorlMap::ZorlMap() : handler_(handler::MapHandler::new_detached()) {}

// There are three outcomes: an error when the read fails, `nullopt` when the key holds nothing,
// and otherwise the value or child. The double dereference opens the result first, then the
// optional inside it.
std::expected<std::optional<ValueOrContainer>, ZorlError> ZorlMap::get(std::string_view key) const {
  auto entry = handler_.get_(key);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!entry->has_value()) return std::nullopt;
  return ValueOrContainer::from(**entry);
}

// Callers should go on with the returned wrapper. If this map is attached, the child passed in
// stays detached and later writes to it do not reach the document. If this map is detached, both
// refer to the same text.
std::expected<ZorlText, ZorlError> ZorlMap::insert_container(std::string_view key,
                                                             const ZorlText& child) const {
  auto attached = handler_.insert_container(key, child.handler());
  if (!attached) return std::unexpected(std::move(attached.error()));
  // The handler's result is narrowed to a text here; inserting a text must give a text back, so
  // another kind is fatal.
  return ZorlText(expect_kind<handler::TextHandler>(*attached));
}

std::expected<ZorlMap, ZorlError> ZorlMap::insert_container(std::string_view key,
                                                            const ZorlMap& child) const {
  auto attached = handler_.insert_container(key, child.handler());
  if (!attached) return std::unexpected(std::move(attached.error()));
  return ZorlMap(expect_kind<handler::MapHandler>(*attached));
}

}  // namespace zorl
