/*
 * Renders a node as plain text by walking only what the configuration shows. `for_each_shown`
 * drives the walk with its own stack, asks `shown` to resolve each node through any choice points,
 * and hands runs and markers to a callback. `render` appends their text there, while `check`
 * passes a callback that does nothing, so both meet the same errors in the same order. Takes that
 * are not shown are never entered, so a broken choice point inside one goes unreported.
 */
#include "core/render.hpp"

#include <fmt/format.h>

#include <span>
#include <vector>

namespace quenna::render {

namespace {

std::string_view marker_text(const node::MarkerKind& kind) {
  switch (kind.tag) {
    case node::MarkerKind::Tag::Para:
      return "\n\n";
    case node::MarkerKind::Tag::Section:
      return "---\n\n";
    case node::MarkerKind::Tag::Break:
      return "\n";
  }
  return "\n\n";
}

// Follows alternatives down to the node actually shown: the configured take, or the first
// take when the configuration has no entry.
std::expected<const node::Node*, RenderError> shown(
    const node::Node& start, const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  const node::Node* n = &start;
  // A take may itself be a choice point, so this repeats until something else is reached. If A is
  // set to B, and B is a choice point without an entry, the result is B's first take.
  while (const auto* alt = n->get_if<node::Alt>()) {
    auto entry = configuration.find(alt->id);
    if (entry == configuration.end()) {
      if (alt->children.empty()) return std::unexpected(RenderError::empty_alt(alt->id));
      n = &alt->children.front();
      continue;
    }
    const node::Node* take = nullptr;
    for (const node::Node& child : alt->children) {
      if (child.id() == entry->second) {
        take = &child;
        break;
      }
    }
    // An entry naming a take that is not there is an error, with no fall back to the first take.
    // An empty choice point that has an entry also ends here, not as `EmptyAlt`.
    if (!take) {
      return std::unexpected(RenderError::invalid_configuration(alt->id, entry->second));
    }
    n = take;
  }
  return n;
}

}  // namespace

std::string RenderError::message() const {
  switch (kind) {
    case Kind::InvalidConfiguration:
      return fmt::format("Invalid configuration: alt {} references missing child {}", alt,
                         missing_child);
    case Kind::EmptyAlt:
      return fmt::format("Empty alternative: alt {} has no children", alt);
  }
  return {};
}

std::string RenderError::debug() const {
  switch (kind) {
    case Kind::InvalidConfiguration:
      // Doubled braces are how fmt writes a literal brace.
      return fmt::format("InvalidConfiguration {{ alt: {}, missing_child: {} }}", alt,
                         missing_child);
    case Kind::EmptyAlt:
      return fmt::format("EmptyAlt {{ alt: {} }}", alt);
  }
  return {};
}

namespace {

// Calls `leaf` with each run and marker `node` shows under `configuration`, in document order;
// the first broken choice point met ends the walk.
template <typename Leaf>
std::expected<void, RenderError> for_each_shown(
    const node::Node& node, const absl::flat_hash_map<Ulid, Ulid>& configuration, Leaf&& leaf) {
  // Sequences still being written, each with the position of its next child. An explicit
  // stack keeps deep trees off the call stack.
  struct Frame {
    // A view into the tree, not a copy, so the tree must stay unchanged during the walk.
    std::span<const node::Node> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto emit = [&](const node::Node& start) -> std::expected<void, RenderError> {
    auto n = shown(start, configuration);
    if (!n) return std::unexpected(n.error());
    if ((*n)->is<node::Text>() || (*n)->is<node::Marker>()) {
      leaf(**n);
    } else if (const auto* seq = (*n)->get_if<node::Seq>()) {
      // An empty sequence gets a frame too; the loop pops it on its next turn.
      stack.push_back(Frame{seq->children, 0});
    }
    return {};
  };
  if (auto done = emit(node); !done) return std::unexpected(done.error());
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    // The position advances before `emit`, whose push may reallocate the stack and leave `top`
    // dangling. `child` refers into the tree and stays valid. For a sequence of x, (y, z), w, the
    // inner frame is used up before w is read, giving x y z w.
    const node::Node& child = top.children[top.next++];
    if (auto done = emit(child); !done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace

std::expected<void, RenderError> check(const node::Node& node,
                                       const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  return for_each_shown(node, configuration, [](const node::Node&) {});
}

std::expected<std::string, RenderError> render(
    const node::Node& node, const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  std::string out;
  auto done = for_each_shown(node, configuration, [&](const node::Node& shown) {
    if (const auto* text = shown.get_if<node::Text>()) {
      text->content.for_each_chunk([&](std::string_view chunk) { out.append(chunk); });
    } else if (const auto* marker = shown.get_if<node::Marker>()) {
      out.append(marker_text(marker->kind));
    }
  });
  // Text gathered before the error is dropped.
  if (!done) return std::unexpected(done.error());
  return out;
}

}  // namespace quenna::render
