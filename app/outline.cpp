#include "app/outline.hpp"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "core/cursor.hpp"
#include "core/session.hpp"
#include "ui/window.hpp"

namespace quenna_app::outline {

void register_actions(ui::ActionRegistry& registry) {
  registry.add(ui::unit_action<SelectUp>("Move the selection one row up."));
  registry.add(ui::unit_action<SelectDown>("Move the selection one row down."));
  registry.add(
      ui::unit_action<SelectLeft>("Close the selected row; on a closed row, go to its parent."));
  registry.add(ui::unit_action<SelectRight>(
      "Open the selected row; on an open row, go to its first child."));
  registry.add(ui::unit_action<ActivateRow>("Do what the selected row is for, and go there."));
  registry.add(
      ui::unit_action<ActivateInPlace>("Do what the selected row is for, and stay in the pane."));
  registry.add(
      ui::unit_action<CollapseAll>("Close every row with children but the top-level headings."));
  registry.add(ui::unit_action<ExpandAll>("Open every row with children, alts included."));
}

Outline Outline::make(ui::Entity<DocumentView> canvas, ui::Entity<ui::kit::TreeState> tree,
                      std::vector<std::string> issues, ui::Context<Outline>& cx) {
  using quenna_canvas::document::ViewEvent;
  Outline made;
  made.subscriptions.push_back(
      cx.subscribe<ViewEvent>(canvas, [](Outline& self, const ui::Entity<DocumentView>&,
                                         const ViewEvent& event, ui::Context<Outline>& oc) {
        if (event == ViewEvent::Changed) {
          self.read_later(oc);
        } else if (!self.behind) {
          self.follow_the_caret(oc);
        }
      }));
  // The tree opened or closed a row by itself: it already shows the change, so the pane only
  // remembers it, in `open` and in what it gave the tree, and nothing is rebuilt.
  made.subscriptions.push_back(cx.subscribe<ui::kit::TreeToggleEvent>(
      tree, [](Outline& self, const ui::Entity<ui::kit::TreeState>&,
               const ui::kit::TreeToggleEvent& event, ui::Context<Outline>& oc) {
        self.open[event.key] = event.open;
        auto entry = std::ranges::find(self.given, event.key, &Given::key);
        if (entry != self.given.end()) entry->open = event.open;
        // When that toggle is all that changed the tree, it holds what `given` says again.
        const std::uint64_t now = oc.read(self.tree).version();
        if (entry != self.given.end() && now == self.tree_version + 1) self.tree_version = now;
        oc.notify();
      }));
  made.canvas = std::move(canvas);
  made.tree = std::move(tree);
  made.issues = std::make_shared<const std::vector<std::string>>(std::move(issues));
  return made;
}

namespace {

// The row standing for each node of `all`, a later row winning.
absl::flat_hash_map<quenna::Ulid, std::size_t> rows_of_nodes(const std::vector<rows::Row>& all) {
  std::size_t ids = 0;
  for (const rows::Row& each : all) ids += each.ids.size();
  absl::flat_hash_map<quenna::Ulid, std::size_t> nodes;
  nodes.reserve(ids);
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const quenna::Ulid& id : all[i].ids) nodes.insert_or_assign(id, i);
  }
  return nodes;
}

// Row position by key.
absl::flat_hash_map<std::string, std::size_t> keys_of(const std::vector<rows::Row>& all) {
  absl::flat_hash_map<std::string, std::size_t> keys;
  keys.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) keys.emplace(all[i].key, i);
  return keys;
}

// Moves `positions` (row positions by key) over a splice of the rows at `first`, where
// `removed` rows became `added`: the entries of the rows removed go, and those after move by
// the difference. Answers the keys that went.
template <typename Map>
std::vector<typename Map::key_type> spliced_positions(Map& positions, std::size_t first,
                                                      std::size_t removed, std::size_t added) {
  std::vector<typename Map::key_type> gone;
  const std::size_t end = first + removed;
  for (auto it = positions.begin(); it != positions.end();) {
    std::size_t& at = it->second;
    if (at >= first && at < end) {
      gone.push_back(it->first);
      positions.erase(it++);
      continue;
    }
    if (at >= end) at = at - removed + added;
    ++it;
  }
  return gone;
}

// `rows_of_nodes` after a splice of `all` at `first` (`removed` rows became `added`), from the
// map before it, touching only the nodes of the rows spliced.
void splice_rows_of_nodes(absl::flat_hash_map<quenna::Ulid, std::size_t>& nodes,
                          const std::vector<rows::Row>& all, std::size_t first, std::size_t removed,
                          std::size_t added) {
  const std::vector<quenna::Ulid> gone = spliced_positions(nodes, first, removed, added);
  for (std::size_t i = first; i < first + added; ++i) {
    for (const quenna::Ulid& id : all[i].ids) {
      // A later row wins: one after the splice keeps what it holds.
      auto [at, fresh] = nodes.try_emplace(id, i);
      if (!fresh && at->second < i) at->second = i;
    }
  }
  // A node whose row went may still stand in an earlier row, which wins now.
  for (const quenna::Ulid& id : gone) {
    if (nodes.contains(id)) continue;
    for (std::size_t i = first; i-- > 0;) {
      if (std::ranges::find(all[i].ids, id) != all[i].ids.end()) {
        nodes.emplace(id, i);
        break;
      }
    }
  }
}

}  // namespace

void Outline::read_later(ui::Context<Outline>& cx) {
  if (std::exchange(behind, true) || !on_screen()) return;
  cx.app().catch_up_later([pane = cx.weak_entity()](ui::App& app) {
    (void)pane.update(app, [](Outline& o, ui::Context<Outline>& oc) { o.keep_up(oc); });
  });
}

void Outline::keep_up(ui::Context<Outline>& cx) {
  if (behind) read_the_document(cx);
}

void Outline::read_the_document(ui::Context<Outline>& cx) {
  ++reads;
  behind = false;
  const quenna::document::Document& source = reading ? *reading : cx.read(canvas).session.document;
  // After typing, the page's map was patched from the one read last: the runs typed in are
  // all that changed, and only their blocks are read again.
  std::shared_ptr<const quenna::cursor::RenderMap> map;
  std::vector<std::span<const quenna::Ulid>> typed;
  bool texts_alone = false;
  if (!reading) {
    const quenna::session::Session& session = cx.read(canvas).session;
    map = session.shown_map();
    const std::optional<quenna::session::Session::MapPatch>& patch = session.map_patch();
    texts_alone =
        patch && !read_map.owner_before(patch->from) && !patch->from.owner_before(read_map);
    for (std::size_t i = 0; texts_alone && i < patch->runs.size(); ++i) {
      const std::optional<std::size_t> at = map->spans.find_key(patch->runs[i]);
      // A run no take shows has no path in the map: the document is compared whole.
      texts_alone = at.has_value();
      if (at) typed.emplace_back(map->spans[*at].path.data(), map->spans[*at].path.size());
    }
  }
  // Markers shown or gone (a paragraph broken or joined) cut the document into other blocks,
  // which no reading in place can follow: comparing every node for one is spared.
  const bool same_blocks = !map || !markers_read || *markers_read == map->markers.size();
  read_map = map;
  markers_read = map ? std::optional(map->markers.size()) : std::nullopt;
  if ((same_blocks && read_the_change(source, cx, typed, texts_alone)) ||
      read_the_splice(source, cx)) {
    return;
  }
  std::shared_ptr<std::vector<Row>> previous = std::move(rows_read);
  rows_read = std::make_shared<std::vector<Row>>(
      rows::read_whole(source, std::move(spare_rows), rows_reading));
  spare_rows.clear();
  std::shared_ptr<const std::vector<Row>> built = rows_read;

  by_key = keys_of(*built);
  node_rows = rows_of_nodes(*built);
  rows = std::move(built);

  if (naming && !by_key.contains(naming->key)) naming.reset();
  rebuild(cx);
  follow_the_caret(cx);
  // The earlier rows are kept for the next read to write over, unless someone still holds
  // them.
  if (previous && previous.use_count() == 1) spare_rows = std::move(*previous);
}

bool Outline::read_the_change(const quenna::document::Document& source, ui::Context<Outline>& cx,
                              std::span<const std::span<const quenna::Ulid>> typed,
                              bool texts_alone) {
  if (!rows_read || lift || rows.get() != rows_read.get()) return false;
  // The rows are held by `rows_read`, `rows` and perhaps `given_rows`; anyone else holding
  // them expects them to stay as they are.
  const long held = 2 + (given_rows.get() == rows_read.get() ? 1 : 0);
  if (rows_read.use_count() != held) return false;
  std::optional<rows::Changed> changed;
  if (texts_alone) changed = rows::read_runs(source, typed, node_rows, *rows_read, rows_reading);
  if (!changed) changed = rows::read_changed(source, *rows_read, rows_reading);
  if (!changed) return false;
  // The keys are unchanged, and so is the key map, whose views into them stay good.
  if (changed->ids) node_rows = rows_of_nodes(*rows);
  rebuild_rows(changed->written, cx);
  follow_the_caret(cx);
  return true;
}

bool Outline::read_the_splice(const quenna::document::Document& source, ui::Context<Outline>& cx) {
  if (!rows_read || lift || rows.get() != rows_read.get()) return false;
  // As for a change in place: nothing but the pane may hold the rows.
  const long held = 2 + (given_rows.get() == rows_read.get() ? 1 : 0);
  if (rows_read.use_count() != held) return false;
  const bool in_step = given_rows.get() == rows_read.get() && given.size() == rows->size() &&
                       tree_version == cx.read(tree).version();
  std::optional<rows::Spliced> spliced = rows::read_spliced(source, *rows_read, rows_reading);
  if (!spliced) return false;
  // The rows live on in a new vector, as after any reading that moves rows.
  rows_read = std::make_shared<std::vector<Row>>(std::move(*rows_read));
  rows = rows_read;
  // The two maps follow the splice.
  const std::vector<Row>& all = *rows;
  spliced_positions(by_key, spliced->first, spliced->removed, spliced->added);
  for (std::size_t i = spliced->first; i < spliced->first + spliced->added; ++i) {
    by_key.insert_or_assign(all[i].key, i);
  }
  // Every row has a key of its own; should two share one, the map is made as a whole reading
  // makes it.
  if (by_key.size() != all.size()) by_key = keys_of(all);
  splice_rows_of_nodes(node_rows, all, spliced->first, spliced->removed, spliced->added);
  if (naming && !by_key.contains(naming->key)) naming.reset();
  if (!in_step || !splice_the_tree(*spliced, cx)) {
    if (in_step) {
      // `given` follows the rows, the entries of the rows read left to be made again.
      rows::splice(given, spliced->first, spliced->removed, std::vector<Given>(spliced->added));
      given_rows = rows;
      std::vector<std::size_t> rewritten(spliced->added);
      std::iota(rewritten.begin(), rewritten.end(), spliced->first);
      rewritten.insert(rewritten.end(), spliced->recounted.begin(), spliced->recounted.end());
      std::ranges::sort(rewritten);
      rebuild(cx, rewritten);
    } else {
      rebuild(cx);
    }
  }
  follow_the_caret(cx);
  return true;
}

bool Outline::splice_the_tree(const rows::Spliced& spliced, ui::Context<Outline>& cx) {
  if (spliced.headings) return false;
  const std::vector<Row>& all = *rows;
  // The rows read sit under the heading open before them, whose open state must hold.
  std::optional<std::size_t> parent;
  if (spliced.parent) {
    parent = position(*spliced.parent);
    if (!parent || given[*parent].open != is_open(all[*parent])) return false;
  }
  const std::size_t depth = parent ? all[*parent].depth + 1 : 0;
  // Where the rows read stand among the parent's children, and how many there were and are.
  std::size_t first = 0;
  for (std::size_t i = parent ? *parent + 1 : 0; i < spliced.first; ++i) {
    first += all[i].depth == depth ? 1 : 0;
  }
  std::size_t removed = 0;
  for (std::size_t i = spliced.first; i < spliced.first + spliced.removed; ++i) {
    removed += given[i].depth == depth ? 1 : 0;
  }
  std::vector<Given> fresh;
  fresh.reserve(spliced.added);
  for (std::size_t i = spliced.first; i < spliced.first + spliced.added; ++i) {
    const Row& each = all[i];
    fresh.push_back(Given{each.key, each.spoken(), each.depth, is_open(each)});
  }
  rows::splice(given, spliced.first, spliced.removed, std::move(fresh));
  given_rows = rows;
  std::vector<ui::kit::TreeItem> items =
      items_of(spliced.first, spliced.first + spliced.added, depth);
  bool done = false;
  cx.update(tree, [&](ui::kit::TreeState& state, ui::Context<ui::kit::TreeState>& tc) {
    done = state
               .splice(
                   spliced.parent ? std::optional<std::string_view>(*spliced.parent) : std::nullopt,
                   first, removed, std::move(items))
               .has_value();
    tree_version = state.version();
    tc.notify();
  });
  if (!done) {
    // Never so while the tree holds what `given` said; made whole again all the same.
    given_rows.reset();
    rebuild(cx);
  }
  cx.notify();
  return true;
}

void Outline::follow_the_caret(ui::Context<Outline>& cx) {
  ++follows;
  std::optional<std::size_t> found;
  if (!reading) {
    const auto& caret = cx.read(canvas).session.caret;
    if (caret) {
      if (auto at = node_rows.find(caret->node); at != node_rows.end()) found = at->second;
    }
  }
  if (found == caret_row) return;
  caret_row = found;
  cx.notify();
}

void Outline::read_from(std::optional<quenna::document::Document> source,
                        ui::Context<Outline>& cx) {
  if (!source && !reading) return;
  reading =
      source ? std::make_shared<const quenna::document::Document>(std::move(*source)) : nullptr;
  naming.reset();
  read_the_document(cx);
  follow_the_caret(cx);
  rebuild(cx);
}

void Outline::rebuild(ui::Context<Outline>& cx, std::span<const std::size_t> rewritten) {
  // Rows are read anew after every edit, but most equal the ones the tree was last given at
  // the same place: those keep their description rather than spell it out again, and when
  // every entry matches nothing new is made at all.
  // A carried row and the rows under it are left out of the tree while it is dragged.
  std::shared_ptr<const std::vector<Row>> source = rows;
  if (lift && !lift->hidden.empty()) {
    const absl::flat_hash_set<std::string_view> hidden(lift->hidden.begin(), lift->hidden.end());
    std::vector<Row> kept;
    kept.reserve(rows->size());
    for (const Row& each : *rows) {
      if (!hidden.contains(each.key)) kept.push_back(each);
    }
    source = std::make_shared<const std::vector<Row>>(std::move(kept));
  }
  const std::vector<Row>& all = *source;
  const std::vector<Row>* before = given_rows.get();
  const bool aligned = before && before->size() == given.size();
  // Row i reads as it did: what its description is made of is equal.
  auto unchanged = [&](std::size_t i) {
    if (!aligned || i >= before->size()) return false;
    if (std::ranges::binary_search(rewritten, i)) return false;
    const Row& was = (*before)[i];
    const Row& is = all[i];
    return was.kind == is.kind && was.children == is.children && was.name == is.name &&
           was.words == is.words;
  };
  // Entries before `first` match their rows.
  std::size_t first = 0;
  const std::size_t common = std::min(all.size(), given.size());
  for (; first < common; ++first) {
    const Row& each = all[first];
    const Given& old = given[first];
    if (!(old.key == each.key && old.depth == each.depth && old.open == is_open(each) &&
          (unchanged(first) || old.description == each.spoken()))) {
      break;
    }
  }
  if (first == all.size() && all.size() == given.size()) {
    given_rows = source;
    cx.notify();
    return;
  }
  // The entries from `first` on are written over in place: a description is the old one
  // exactly when its row is unchanged, and the strings keep their room.
  given.resize(all.size());
  for (std::size_t i = first; i < all.size(); ++i) {
    const Row& each = all[i];
    Given& entry = given[i];
    // Rows shift when one is added or removed: a row reading as the one before it at this
    // place still has its own key.
    if (entry.key != each.key) entry.key.assign(each.key);
    if (!unchanged(i)) entry.description = each.spoken();
    entry.depth = each.depth;
    entry.open = is_open(each);
  }
  given_rows = source;

  std::vector<ui::kit::TreeItem> top = items_of(0, given.size(), 0);

  std::vector<ui::kit::TreeItem> replaced;
  cx.update(tree, [&](ui::kit::TreeState& state, ui::Context<ui::kit::TreeState>& tc) {
    replaced = state.replace_items(std::move(top));
    tree_version = state.version();
    tc.notify();
  });
  cx.notify();
  // Keeps the strings of the replaced items; depth first over a stack, as trees can be deep.
  spare_strings.clear();
  std::vector<std::vector<ui::kit::TreeItem>> levels;
  levels.push_back(std::move(replaced));
  while (!levels.empty()) {
    std::vector<ui::kit::TreeItem> level = std::move(levels.back());
    levels.pop_back();
    for (ui::kit::TreeItem& item : level) {
      spare_strings.push_back(std::move(item.key));
      spare_strings.push_back(std::move(item.label));
      if (!item.children.empty()) levels.push_back(std::move(item.children));
    }
  }
}

std::vector<ui::kit::TreeItem> Outline::items_of(std::size_t from, std::size_t to,
                                                 std::size_t depth) {
  // Items are built depth first: the stack holds the open path, and an entry of depth d first
  // closes every item deeper than d into its parent.
  // Their strings are written over those of the items the tree gave back last time.
  const std::vector<Row>& all = *given_rows;
  std::vector<ui::kit::TreeItem> top;
  std::vector<ui::kit::TreeItem> stack;
  auto pop = [&] {
    ui::kit::TreeItem done = std::move(stack.back());
    stack.pop_back();
    (stack.empty() ? top : stack.back().children).push_back(std::move(done));
  };
  auto copy = [this](const std::string& text) {
    if (spare_strings.empty()) return text;
    std::string out = std::move(spare_strings.back());
    spare_strings.pop_back();
    out.assign(text);
    return out;
  };
  // Each row knows its number of children, so no list of items grows more than once.
  top.reserve(static_cast<std::size_t>(
      std::count_if(given.begin() + static_cast<std::ptrdiff_t>(from),
                    given.begin() + static_cast<std::ptrdiff_t>(to),
                    [depth](const Given& entry) { return entry.depth == depth; })));
  for (std::size_t i = from; i < to; ++i) {
    const Given& entry = given[i];
    while (stack.size() > entry.depth - depth) pop();
    stack.push_back(ui::kit::TreeItem{copy(entry.key), copy(entry.description), {}, entry.open});
    stack.back().children.reserve(all[i].children);
  }
  while (!stack.empty()) pop();
  return top;
}

void Outline::rebuild_rows(std::span<const std::size_t> positions, ui::Context<Outline>& cx) {
  const std::vector<Row>& all = *rows;
  const bool in_step = !lift && given_rows == rows && given.size() == all.size() &&
                       tree_version == cx.read(tree).version();
  if (!in_step) {
    rebuild(cx, positions);
    return;
  }
  // The open rows may have been chosen anew without a rebuild since. Only a row the writer or
  // the pane chose for can read otherwise than the tree was given it: every other one is open
  // by its kind, which a change read in place keeps. Rows sharing a key are all looked at.
  auto differs = [&](std::size_t i) {
    return all[i].children > 0 && given[i].open != is_open(all[i]);
  };
  bool chosen_anew = false;
  if (by_key.size() == all.size()) {
    for (auto chosen = open.begin(); !chosen_anew && chosen != open.end(); ++chosen) {
      const auto at = by_key.find(chosen->first);
      chosen_anew = at != by_key.end() && differs(at->second);
    }
  } else {
    for (std::size_t i = 0; !chosen_anew && i < all.size(); ++i) chosen_anew = differs(i);
  }
  if (chosen_anew) {
    rebuild(cx, positions);
    return;
  }
  std::vector<ui::kit::TreeLabel> labels;
  for (const std::size_t i : positions) {
    const Row& each = all[i];
    const Given& entry = given[i];
    if (entry.key != each.key || entry.depth != each.depth || entry.open != is_open(each)) {
      rebuild(cx, positions);
      return;
    }
    std::string description = each.spoken();
    if (description != entry.description) labels.push_back({i, std::move(description)});
  }
  if (!labels.empty()) {
    for (const ui::kit::TreeLabel& label : labels) given[label.position].description = label.label;
    cx.update(tree, [&](ui::kit::TreeState& state, ui::Context<ui::kit::TreeState>& tc) {
      state.relabel(labels);
      tree_version = state.version();
      tc.notify();
    });
  }
  cx.notify();
}

void Outline::reveal(std::string_view key, ui::Context<Outline>& cx) {
  const Row* found = row(key);
  if (!found) return;
  for (const Row* at = found; at && at->parent;) {
    open[*at->parent] = true;
    at = row(*at->parent);
  }
  rebuild(cx);
}

bool Outline::is_shown(const Row& shown) const {
  for (const Row* at = &shown; at->parent;) {
    const Row* parent = row(*at->parent);
    if (!parent || !is_open(*parent)) return false;
    at = parent;
  }
  return true;
}

std::string Outline::on_screen_from(std::size_t position) const {
  const std::vector<Row>& all = *rows;
  if (position >= all.size()) return {};
  std::vector<std::size_t> chain{position};
  for (const Row* at = &all[position]; at->parent;) {
    auto parent = this->position(*at->parent);
    if (!parent) break;
    chain.push_back(*parent);
    at = &all[*parent];
  }
  // From the top-level ancestor down, the row itself left out.
  for (std::size_t i = chain.size(); i-- > 1;) {
    if (!is_open(all[chain[i]])) return all[chain[i]].key;
  }
  return all[position].key;
}

bool Outline::is_open(const Row& shown) const {
  if (shown.children == 0) return false;
  if (open.empty()) return shown.kind.tag == rows::RowKind::Tag::Heading;
  if (auto chosen = open.find(shown.key); chosen != open.end()) return chosen->second;
  return shown.kind.tag == rows::RowKind::Tag::Heading;
}

const rows::Row* Outline::row(std::string_view key) const {
  auto at = position(key);
  return at ? &(*rows)[*at] : nullptr;
}

std::optional<std::size_t> Outline::position(std::string_view key) const {
  // Abseil takes its own string view, which hashes as the key does, without a copy.
  auto at = by_key.find(absl::string_view(key.data(), key.size()));
  if (at == by_key.end()) return std::nullopt;
  return at->second;
}

std::vector<std::pair<std::string, std::string>> Outline::drawn(const ui::App& app) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ui::kit::TreeEntry& entry : tree.read(app).entries()) {
    out.emplace_back(entry.key, entry.label);
  }
  return out;
}

void Outline::take_the_keyboard(ui::Window& window, ui::Context<Outline>& cx) {
  keep_up(cx);
  std::optional<std::string> key;
  if (caret_row) {
    key = on_screen_from(*caret_row);
  } else if (!rows->empty()) {
    key = rows->front().key;
  }
  cx.update(tree, [&](ui::kit::TreeState& state, ui::Context<ui::kit::TreeState>& tc) {
    if (!key || !state.select_key(*key)) state.set_selected_index(std::nullopt);
    tc.notify();
  });
  window.focus(focus);
  cx.notify();
}

ui::Div listen_for_keys(ui::Div pane, ui::WeakEntity<Outline> outline) {
  auto on = [outline](auto step) {
    return [outline, step](const auto&, ui::Window& window, ui::App& app) {
      (void)outline.update(app, [&](Outline& o, ui::Context<Outline>& cx) { step(o, window, cx); });
    };
  };
  return std::move(pane)
      .on_action<SelectUp>(on([](Outline& o, ui::Window&, auto& cx) { o.select_up(cx); }))
      .on_action<SelectDown>(on([](Outline& o, ui::Window&, auto& cx) { o.select_down(cx); }))
      .on_action<SelectLeft>(on([](Outline& o, ui::Window&, auto& cx) { o.select_left(cx); }))
      .on_action<SelectRight>(on([](Outline& o, ui::Window&, auto& cx) { o.select_right(cx); }))
      .on_action<ActivateRow>(
          on([](Outline& o, ui::Window& w, auto& cx) { o.activate_selected(w, cx); }))
      .on_action_with_context<ActivateInPlace>(
          [outline](const ActivateInPlace&, ui::Window& window, ui::ActionContext& ac) {
            auto taken = outline.update(ac.app(), [&](Outline& o, ui::Context<Outline>& cx) {
              return o.activate_in_place(window, cx);
            });
            // While a row is being named the space is the name field's.
            if (!taken || !*taken) ac.propagate();
          });
}

}  // namespace quenna_app::outline
