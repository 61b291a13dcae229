/*
 * Gives uniform access to a node's id and children whatever its variant, looks up take labels, and
 * compares trees by value. Comparison descends through `Equal`, which calls the node comparison
 * again for each pair of children.
 */
#include "core/node.hpp"

namespace quenna::node {

std::optional<std::string_view> Alt::label(std::size_t take) const {
  // A list shorter than the takes and an absent entry give the same answer. The view returned
  // points into `labels`, so it lasts only while that entry is unchanged.
  if (take >= labels.size() || !labels[take]) return std::nullopt;
  return std::string_view(*labels[take]);
}

const Ulid& Node::id() const {
  // The lambda spells out its reference return type; a deduced one would copy the id and leave a
  // dangling reference.
  return std::visit([](const auto& value) -> const Ulid& { return value.id; }, value_);
}

std::span<const Node> Node::children() const {
  if (const auto* seq = get_if<Seq>()) return seq->children;
  if (const auto* alt = get_if<Alt>()) return alt->children;
  return {};
}

std::vector<Node>* Node::mutable_children() {
  if (auto* seq = get_if<Seq>()) return &seq->children;
  if (auto* alt = get_if<Alt>()) return &alt->children;
  return nullptr;
}

namespace {

bool children_equal(const std::vector<Node>& a, const std::vector<Node>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

struct Equal {
  bool operator()(const Text& a, const Text& b) const { return a.content == b.content; }
  bool operator()(const Marker& a, const Marker& b) const { return a.kind == b.kind; }
  bool operator()(const Seq& a, const Seq& b) const {
    return children_equal(a.children, b.children);
  }
  bool operator()(const Alt& a, const Alt& b) const {
    // Label lists compare by length first: [absent] differs from [] although both label
    // no take.
    return children_equal(a.children, b.children) && a.labels == b.labels && a.name == b.name;
  }
  // std::visit needs an overload for every pair of variants. Unlike pairs land here, though the
  // comparison below has already turned them away by kind.
  template <typename A, typename B>
  bool operator()(const A&, const B&) const {
    return false;
  }
};

}  // namespace

bool operator==(const Node& a, const Node& b) {
  if (a.kind() != b.kind()) return false;
  if (a.id() != b.id()) return false;
  return std::visit(Equal{}, a.value_, b.value_);
}

}  // namespace quenna::node
