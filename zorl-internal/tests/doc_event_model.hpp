#pragma once

// Plain models of what a document shows, for checking its events: a text as its characters with
// their styles, a tree as the ordered children of each live parent. An event applied to the
// models read before an import or checkout must give the models read after it. Free of
// GoogleTest so that the benchmarks can drive the same checks.

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/handler/tree.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests::doc_model {

using zorl_common::TreeID;
using zorl_common::ZorlValue;

// One character (a Unicode scalar, as UTF-8) and its styles; removed styles are left out.
struct StyledChar {
  std::string ch;
  std::map<std::string, ZorlValue> styles;
  friend bool operator==(const StyledChar&, const StyledChar&) = default;
};
using TextModel = std::vector<StyledChar>;

// Children in order, per parent: none stands for the top level. Only live parents appear, and
// only those with children.
using TreeModel = std::map<std::optional<TreeID>, std::vector<TreeID>>;

using ContainerModel = std::variant<TextModel, TreeModel>;
// By the container id's display text.
using DocModel = std::map<std::string, ContainerModel>;

inline std::string key_of(const zorl_common::ContainerID& id) { return fmt::format("{}", id); }

inline std::string describe(const TextModel& text) {
  std::string out;
  for (const StyledChar& c : text) {
    out += c.ch;
    if (c.styles.empty()) continue;
    out += '{';
    for (const auto& [key, value] : c.styles) out += fmt::format("{}={:?};", key, value);
    out += '}';
  }
  return out;
}

inline std::string describe(const TreeModel& tree) {
  std::string out;
  for (const auto& [parent, children] : tree) {
    out += parent ? fmt::format("{}@{}:", parent->counter, parent->peer) : std::string("root:");
    for (const TreeID child : children) out += fmt::format(" {}@{}", child.counter, child.peer);
    out += "; ";
  }
  return out;
}

inline std::string describe(const ContainerModel& model) {
  return std::visit([](const auto& m) { return describe(m); }, model);
}

// The text with its styles, as `get_delta` reads it.
inline std::optional<TextModel> read_text(const handler::TextHandler& text) {
  auto delta = text.get_delta();
  if (!delta) return std::nullopt;
  TextModel out;
  for (const handler::TextDelta& item : *delta) {
    const auto* insert = std::get_if<handler::TextDelta::Insert>(&item.v);
    if (insert == nullptr) return std::nullopt;
    std::map<std::string, ZorlValue> styles;
    if (insert->attributes) {
      for (const auto& [key, value] : *insert->attributes) {
        if (!value.is_null()) styles.emplace(key, value);
      }
    }
    const std::string_view s = insert->insert;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = 1;
      while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
      out.push_back({std::string(s.substr(i, n)), styles});
      i += n;
    }
  }
  return out;
}

// The live nodes of the tree.
inline std::optional<TreeModel> read_tree(const handler::TreeHandler& tree) {
  auto nodes = tree.get_all_hierarchy_nodes_under(delta::tree::TreeParentId::root());
  if (!nodes) return std::nullopt;
  TreeModel out;
  std::vector<
      std::pair<std::optional<TreeID>, const std::vector<state::tree_state::TreeNodeWithChildren>*>>
      stack{{std::nullopt, &*nodes}};
  while (!stack.empty()) {
    auto [parent, children] = stack.back();
    stack.pop_back();
    if (children->empty()) continue;
    auto& list = out[parent];
    for (const auto& child : *children) {
      list.push_back(child.id);
      stack.emplace_back(child.id, &child.children);
    }
  }
  return out;
}

// Applies a text event; an error text when the event does not fit the model.
inline std::optional<std::string> apply_text_diff(TextModel& text, const event::TextDiff& diff) {
  TextModel out;
  std::size_t at = 0;
  auto restyle = [](StyledChar& c, const event::TextMeta& meta) {
    for (const auto& [key, value] : meta.map) {
      if (value.is_null()) {
        c.styles.erase(key);
      } else {
        c.styles.insert_or_assign(key, value);
      }
    }
  };
  std::optional<std::string> error;
  diff.for_each([&](const auto& item) {
    if (error) return;
    if (item.is_retain()) {
      const auto& retain = item.as_retain();
      if (at + retain.len > text.size()) {
        error = fmt::format("retain {} at {} passes the length {}", retain.len, at, text.size());
        return;
      }
      for (std::size_t i = 0; i < retain.len; ++i) {
        StyledChar c = text[at + i];
        restyle(c, retain.attr);
        out.push_back(std::move(c));
      }
      at += retain.len;
      return;
    }
    const auto& replace = item.as_replace();
    const std::string_view s = replace.value.as_str();
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = 1;
      while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
      StyledChar c{std::string(s.substr(i, n)), {}};
      restyle(c, replace.attr);
      out.push_back(std::move(c));
      i += n;
    }
    if (at + replace.delete_len > text.size()) {
      error =
          fmt::format("delete {} at {} passes the length {}", replace.delete_len, at, text.size());
      return;
    }
    at += replace.delete_len;
  });
  if (error) return error;
  for (; at < text.size(); ++at) out.push_back(text[at]);
  text = std::move(out);
  return std::nullopt;
}

// Applies a tree event; an error text when the event does not fit the model.
inline std::optional<std::string> apply_tree_diff(TreeModel& tree,
                                                  const delta::tree::TreeDiff& diff) {
  using delta::tree::TreeExternalDiff;
  using delta::tree::TreeParentId;
  auto slot = [](const TreeParentId& parent) -> std::optional<std::optional<TreeID>> {
    if (parent.is_root()) return std::optional<TreeID>();
    if (const TreeID* node = parent.as_node()) return std::optional<TreeID>(*node);
    return std::nullopt;
  };
  auto take = [&](TreeID target, const TreeParentId& parent,
                  std::size_t index) -> std::optional<std::string> {
    auto where = slot(parent);
    if (!where)
      return fmt::format("{}@{} leaves a parent that is not live", target.counter, target.peer);
    auto& list = tree[*where];
    if (index >= list.size() || list[index] != target) {
      return fmt::format("{}@{} is not child {} of its old parent", target.counter, target.peer,
                         index);
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    if (list.empty()) tree.erase(*where);
    return std::nullopt;
  };
  auto put = [&](TreeID target, const TreeParentId& parent,
                 std::size_t index) -> std::optional<std::string> {
    auto where = slot(parent);
    if (!where)
      return fmt::format("{}@{} joins a parent that is not live", target.counter, target.peer);
    auto& list = tree[*where];
    if (index > list.size()) {
      return fmt::format("{}@{} joins at {} past {} children", target.counter, target.peer, index,
                         list.size());
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), target);
    return std::nullopt;
  };
  for (const auto& item : diff.diff) {
    std::optional<std::string> error;
    if (const auto* create = std::get_if<TreeExternalDiff::Create>(&item.action.v)) {
      error = put(item.target, create->parent, create->index);
    } else if (const auto* move = std::get_if<TreeExternalDiff::Move>(&item.action.v)) {
      error = take(item.target, move->old_parent, move->old_index);
      if (!error) error = put(item.target, move->parent, move->index);
    } else {
      const auto& del = std::get<TreeExternalDiff::Delete>(item.action.v);
      error = take(item.target, del.old_parent, del.old_index);
      // The subtree goes with the node: its children lists are no longer live.
      std::vector<TreeID> gone{item.target};
      while (!error && !gone.empty()) {
        const TreeID node = gone.back();
        gone.pop_back();
        auto it = tree.find(node);
        if (it == tree.end()) continue;
        gone.insert(gone.end(), it->second.begin(), it->second.end());
        tree.erase(it);
      }
    }
    if (error) return error;
  }
  return std::nullopt;
}

// One line per container diff: its id, then its text or tree items.
inline std::string describe(const event::DocDiff& diff) {
  using delta::tree::TreeExternalDiff;
  auto parent_text = [](const delta::tree::TreeParentId& parent) {
    if (const TreeID* node = parent.as_node())
      return fmt::format("{}@{}", node->counter, node->peer);
    return std::string(parent.is_root() ? "root" : "deleted");
  };
  std::string out;
  for (const event::ContainerDiff& container : diff.diff) {
    out += key_of(container.id) + ":";
    if (const auto* text = std::get_if<event::TextDiff>(&container.diff.v)) {
      text->for_each([&](const auto& item) {
        if (item.is_retain()) {
          out += fmt::format(" retain {}", item.as_retain().len);
        } else {
          out += fmt::format(" insert '{}' delete {}", item.as_replace().value.as_str(),
                             item.as_replace().delete_len);
        }
        for (const auto& [key, value] : item.attr().map) out += fmt::format(" {}={:?}", key, value);
      });
    } else if (const auto* tree = std::get_if<delta::tree::TreeDiff>(&container.diff.v)) {
      for (const auto& item : tree->diff) {
        out += fmt::format(" {}@{}", item.target.counter, item.target.peer);
        if (const auto* create = std::get_if<TreeExternalDiff::Create>(&item.action.v)) {
          out += fmt::format(" create {}[{}]", parent_text(create->parent), create->index);
        } else if (const auto* move = std::get_if<TreeExternalDiff::Move>(&item.action.v)) {
          out += fmt::format(" move {}[{}] -> {}[{}]", parent_text(move->old_parent),
                             move->old_index, parent_text(move->parent), move->index);
        } else {
          const auto& del = std::get<TreeExternalDiff::Delete>(item.action.v);
          out += fmt::format(" delete {}[{}]", parent_text(del.old_parent), del.old_index);
        }
        out += ";";
      }
    } else {
      out += " (other)";
    }
    out += "\n";
  }
  return out;
}

// Applies the text and tree parts of one document event to `model`; containers it names that the
// model lacks start empty. An error text when a part does not fit.
inline std::optional<std::string> apply_event(DocModel& model, const event::DocDiff& diff) {
  for (const event::ContainerDiff& container : diff.diff) {
    const std::string key = key_of(container.id);
    std::optional<std::string> error;
    if (const auto* text = std::get_if<event::TextDiff>(&container.diff.v)) {
      auto [it, fresh] = model.try_emplace(key, TextModel{});
      auto* m = std::get_if<TextModel>(&it->second);
      if (m == nullptr) return key + " is not a text";
      error = apply_text_diff(*m, *text);
    } else if (const auto* tree = std::get_if<delta::tree::TreeDiff>(&container.diff.v)) {
      auto [it, fresh] = model.try_emplace(key, TreeModel{});
      auto* m = std::get_if<TreeModel>(&it->second);
      if (m == nullptr) return key + " is not a tree";
      error = apply_tree_diff(*m, *tree);
    }
    if (error) return key + ": " + *error;
  }
  return std::nullopt;
}

// The first container whose model differs between `expected` (by default the models read from
// the document) and `got` (by default the models the events built); a container missing from
// `got` counts as empty. The labels name the two sides in the text. None when they agree.
inline std::optional<std::string> first_difference(
    const DocModel& expected, const DocModel& got, std::string_view got_label = "the events give",
    std::string_view expected_label = "the document shows") {
  for (const auto& [key, model] : expected) {
    auto it = got.find(key);
    const bool empty = std::visit([](const auto& m) { return m.empty(); }, model);
    if (it == got.end()) {
      if (empty) continue;
      return fmt::format("{}: {} nothing, {} {}", key, got_label, expected_label, describe(model));
    }
    if (!(it->second == model)) {
      return fmt::format("{}: {} {}, {} {}", key, got_label, describe(it->second), expected_label,
                         describe(model));
    }
  }
  return std::nullopt;
}

// The models of what `doc` shows: the root text `text_id`, the root tree `tree_id`, and the text
// each live node of the tree keeps under `body_key` in its metadata map. None when a read fails.
inline std::optional<DocModel> read_doc(zorl::ZorlDoc& doc, const zorl_common::ContainerID& text_id,
                                        const zorl_common::ContainerID& tree_id,
                                        std::string_view body_key) {
  DocModel out;
  auto text = read_text(*doc.get_text(text_id).get_if<handler::TextHandler>());
  if (!text) return std::nullopt;
  out.emplace(key_of(text_id), std::move(*text));
  const handler::TreeHandler tree = *doc.try_get_tree(tree_id)->get_if<handler::TreeHandler>();
  auto nodes = read_tree(tree);
  if (!nodes) return std::nullopt;
  for (const auto& [parent, children] : *nodes) {
    for (const TreeID node : children) {
      auto meta = tree.get_meta(node);
      if (!meta) return std::nullopt;
      auto body = meta->get_(body_key);
      if (!body) return std::nullopt;
      if (!*body || (*body)->as_handler() == nullptr) continue;
      const auto* body_text = (*body)->as_handler()->get_if<handler::TextHandler>();
      if (body_text == nullptr) continue;
      auto read = read_text(*body_text);
      if (!read) return std::nullopt;
      out.emplace(key_of(body_text->id()), std::move(*read));
    }
  }
  out.emplace(key_of(tree_id), std::move(*nodes));
  return out;
}

// Applies every event `doc` delivers, while it lives, to a model: the model to check against
// the document after an import or checkout. The first misfit is kept.
class EventRecorder {
 public:
  explicit EventRecorder(zorl::ZorlDoc& doc, DocModel start) : model_(std::move(start)) {
    subscription_ =
        doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
            [this](const event::DiffEvent& e) {
              log_ += describe(e.doc_diff);
              if (error_) return;
              error_ = apply_event(model_, e.doc_diff);
            }));
  }
  const DocModel& model() const { return model_; }
  const std::optional<std::string>& error() const { return error_; }
  // The events delivered, one line per container diff.
  const std::string& log() const { return log_; }

 private:
  DocModel model_;
  std::string log_;
  std::optional<std::string> error_;
  zorl::Subscription subscription_;
};

}  // namespace zorl_internal::tests::doc_model
