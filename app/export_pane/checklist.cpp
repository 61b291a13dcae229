/*
 * Turns outline rows into checklist lines and keeps the set of unchecked takes in step with them.
 * `items` reads the rows once and remembers a place for the rows it accepts, from which the rows
 * below draw their label, depth and path. `set` changes a mark only when `may_set` allows it,
 * while `rebuild` and `reset` swap in new lines and then repair or clear the set. `count` does not
 * look at the lines: it works from the node tree and the same set of ids.
 */
#include "app/export_pane/checklist.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <utility>

#include "core/versions/shape.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::export_pane::checklist {

namespace {

using quenna::Ulid;
using quenna_app::outline::rows::Row;
using quenna_app::outline::rows::RowKind;

// `Item::path` returns a reference, so a heading needs an empty path that outlives the call.
const std::vector<Ulid> kNoPath;

// What the builder remembers of a row already read, for the rows under it.
struct PlainPlace {
  std::string label;
};
struct ChoicePlace {
  std::size_t depth = 0;
  std::string label;
  std::vector<Ulid> path;
};
// `label` is inherited from the heading or paragraph above, not the take's own words, so an
// unnamed choice point inside the take is titled from that text too.
struct TakePlace {
  std::size_t depth = 0;
  std::string label;
  std::vector<Ulid> path;  // the choice point's path and the take's own id
};
using Place = std::variant<PlainPlace, ChoicePlace, TakePlace>;

std::string label_or_empty(const std::string& name) {
  return name.empty() ? std::string(kEmpty) : name;
}

// Null for a row without a parent and for one whose parent was not recorded; since a skipped row
// is not recorded, everything under it is skipped as well. The pointer goes into a flat hash map,
// so callers must finish reading it before they insert.
const Place* parent_place(const absl::flat_hash_map<std::string, Place>& places, const Row& row) {
  if (!row.parent) return nullptr;
  auto found = places.find(*row.parent);
  return found == places.end() ? nullptr : &found->second;
}

}  // namespace

const std::string& Item::key() const {
  return std::visit([](const auto& line) -> const std::string& { return line.key; }, value);
}

std::size_t Item::depth() const {
  if (const auto* c = choice()) return c->depth;
  if (const auto* t = take()) return t->depth;
  return 0;
}

const std::vector<Ulid>& Item::path() const {
  if (const auto* c = choice()) return c->path;
  if (const auto* t = take()) return t->path;
  return kNoPath;
}

std::vector<Item> items(const quenna::document::Document& document) {
  return items(quenna_app::outline::rows::rows(document));
}

// For example, a choice point under a paragraph has depth 0 and an empty path, its take A depth 1
// and an empty path, a choice point inside A depth 2 and path [A], and that one's takes depth 3
// and path [A].
std::vector<Item> items(std::span<const Row> rows) {
  std::vector<Item> lines;
  lines.reserve(rows.size());
  absl::flat_hash_map<std::string, Place> places;
  for (const Row& row : rows) {
    switch (row.kind.tag) {
      case RowKind::Tag::Heading: {
        std::string label = label_or_empty(row.name);
        // Lines are filled in place: GCC 12 takes the fields of a line moved into the list
        // for uninitialised.
        auto& line = lines.emplace_back().value.emplace<Item::Heading>();
        line.key = row.key;
        line.label = label;
        line.level = row.kind.level.get();
        places.insert_or_assign(row.key, PlainPlace{std::move(label)});
        break;
      }
      // A paragraph makes no line, but choice points under it need its label.
      case RowKind::Tag::Paragraph:
        places.insert_or_assign(row.key, PlainPlace{label_or_empty(row.name)});
        break;
      case RowKind::Tag::Choice: {
        const Place* parent = parent_place(places, row);
        if (parent == nullptr || std::holds_alternative<ChoicePlace>(*parent)) break;
        ChoicePlace place;
        if (const auto* plain = std::get_if<PlainPlace>(parent)) {
          place.label = plain->label;
        } else {
          const auto& take = std::get<TakePlace>(*parent);
          // The take's stored path already ends with its own id, so it is inherited unchanged.
          place = ChoicePlace{take.depth + 1, take.label, take.path};
        }
        std::string text = row.named ? row.name : first_words(place.label, 4);
        auto& line = lines.emplace_back().value.emplace<Item::Choice>();
        line.named = row.named;
        line.depth = place.depth;
        line.key = row.key;
        line.text = std::move(text);
        line.path = place.path;
        line.choice = row.kind.choice;
        places.insert_or_assign(row.key, std::move(place));
        break;
      }
      case RowKind::Tag::Take: {
        const Place* parent = parent_place(places, row);
        const auto* choice = parent ? std::get_if<ChoicePlace>(parent) : nullptr;
        if (choice == nullptr) break;
        const std::string& opening = row.named ? row.words : row.name;
        std::string text = first_words(label_or_empty(opening), 5);
        // The id is added only to the path stored for rows below. The line keeps the choice
        // point's path, so unchecking a take dims what lies inside it and not the take itself.
        std::vector<Ulid> inner = choice->path;
        inner.push_back(row.node);
        TakePlace place{choice->depth + 1, choice->label, std::move(inner)};
        auto& line = lines.emplace_back().value.emplace<Item::Take>();
        line.depth = place.depth;
        line.key = row.key;
        line.text = std::move(text);
        line.path = choice->path;
        line.take = row.node;
        line.choice = row.kind.choice;
        places.insert_or_assign(row.key, std::move(place));
        break;
      }
    }
  }
  return lines;
}

// With n = 2, "one  two three" gives "one two…", while "one two " gives "one two": only a further
// word counts as a cut, not trailing white space.
std::string first_words(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t words = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::size_t space = zorl_common::utf::white_space_at(text, pos); space > 0) {
      pos += space;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && zorl_common::utf::white_space_at(text, end) == 0) {
      std::size_t len = 1;
      zorl_common::utf::decode_at(text, end, &len);
      // Moving at least one byte keeps the loop from standing still if the decoder reports length
      // 0.
      end += std::max<std::size_t>(len, 1);
    }
    if (words == n) {
      // A word past the first n: the text is cut.
      if (!out.ends_with("…")) out += "…";
      return out;
    }
    if (words > 0) out += ' ';
    out.append(text.substr(pos, end - pos));
    ++words;
    pos = end;
  }
  return out;
}

std::size_t Checklist::checked_of(const Ulid& choice) const {
  return static_cast<std::size_t>(std::ranges::count_if(items, [&](const Item& item) {
    const auto* t = item.take();
    return t != nullptr && t->choice == choice && !unchecked.contains(t->take);
  }));
}

std::size_t Checklist::takes_of(const Ulid& choice) const {
  return static_cast<std::size_t>(std::ranges::count_if(items, [&](const Item& item) {
    const auto* t = item.take();
    return t != nullptr && t->choice == choice;
  }));
}

const Item::Take* Checklist::take_line(const Ulid& take) const {
  for (const Item& item : items) {
    if (const auto* t = item.take(); t != nullptr && t->take == take) return t;
  }
  return nullptr;
}

bool Checklist::dimmed(const Item& item) const {
  return std::ranges::any_of(item.path(), [&](const Ulid& id) { return unchecked.contains(id); });
}

// The order of the tests decides which reason is reported. An id with no line and not in the set
// counts as checked, so checking it gives `AlreadySo` and unchecking it `UnknownTake`.
Mark Checklist::may_set(const Ulid& take, bool checked, bool running) const {
  if (running) return Mark::Running;
  if (is_checked(take) == checked) return Mark::AlreadySo;
  const Item::Take* line = take_line(take);
  if (line == nullptr) return Mark::UnknownTake;
  if (std::ranges::any_of(line->path, [&](const Ulid& id) { return unchecked.contains(id); })) {
    return Mark::InsideUnchecked;
  }
  // The take is known to be checked here, so a count of 1 means it is the one left.
  if (!checked && checked_of(line->choice) == 1) return Mark::LastChecked;
  return Mark::Changed;
}

Mark Checklist::set(const Ulid& take, bool checked, bool running) {
  Mark mark = may_set(take, checked, running);
  if (mark != Mark::Changed) return mark;
  if (checked) {
    unchecked.erase(take);
  } else {
    unchecked.insert(take);
  }
  return mark;
}

// A choice point without take lines gets no entry.
Tallies Checklist::tallies() const {
  Tallies out;
  for (const Item& item : items) {
    const auto* t = item.take();
    if (t == nullptr) continue;
    Tally& tally = out[t->choice];
    ++tally.takes;
    if (!unchecked.contains(t->take)) ++tally.checked;
  }
  return out;
}

void Checklist::rebuild(std::vector<Item> new_items) {
  items = std::move(new_items);
  Unchecked takes;
  for (const Item& item : items) {
    if (const auto* t = item.take()) takes.insert(t->take);
  }
  absl::erase_if(unchecked, [&](const Ulid& id) { return !takes.contains(id); });
  // A choice point left with no checked take gets all of its takes back.
  const Tallies tally = tallies();
  // The tallies were taken before this loop and stay fixed, so all takes of an emptied choice
  // point come back, not just the first. If A and B are unchecked and C is deleted, the tally is 0
  // of 2 and both are checked again.
  for (const Item& item : items) {
    const auto* t = item.take();
    if (t != nullptr && tally.at(t->choice).checked == 0) unchecked.erase(t->take);
  }
}

void Checklist::reset(std::vector<Item> new_items) {
  items = std::move(new_items);
  unchecked.clear();
}

std::optional<quenna::Natural> count(const quenna::node::Node& root, const Unchecked& unchecked) {
  auto shape = quenna::versions::shape::Shape::of(root);
  if (!shape) return std::nullopt;
  return shape->count_without(unchecked);
}

}  // namespace quenna_app::export_pane::checklist
