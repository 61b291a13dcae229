#pragma once

// The Export All checklist: the document's choice points with their takes, a check mark per
// take, and how many files the checked takes make. The state is the set of unchecked take
// ids; a take is checked exactly when its id is not in the set, so the lines can be rebuilt
// from the document at any time without losing the marks of the takes that are still there.
//
// Everything here is a pure function of a document and the set, run on the UI thread.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/outline/rows.hpp"
#include "core/document.hpp"
#include "core/natural.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna_app::export_pane::checklist {

// The label shown for a heading or paragraph without text, and for a take without words.
inline constexpr std::string_view kEmpty = "empty";

// One line of the list. `depth` counts choice point and take levels only: 0 for a choice
// point no take encloses, its takes one deeper, a choice point inside a take one deeper than
// the take. `path` lists the ids of the takes enclosing the line, outermost first (a take's
// own id is on the paths of what lies inside it, not on its own).
struct Item {
  struct Heading {
    std::string key;
    std::string label;
    std::uint8_t level;  // 1..6, which its icon shows
    friend bool operator==(const Heading&, const Heading&) = default;
  };
  struct Choice {
    bool named = false;  // `text` is the choice point's own name
    std::size_t depth = 0;
    std::string key;
    std::string text;
    std::vector<quenna::Ulid> path;
    quenna::Ulid choice;
    friend bool operator==(const Choice&, const Choice&) = default;
  };
  struct Take {
    std::size_t depth = 0;
    std::string key;
    std::string text;
    std::vector<quenna::Ulid> path;
    quenna::Ulid take;
    quenna::Ulid choice;  // the take's own choice point
    friend bool operator==(const Take&, const Take&) = default;
  };
  using Variant = std::variant<Heading, Choice, Take>;
  Variant value;

  // The key of the outline row the line comes from: its element id and selection key.
  const std::string& key() const;
  // 0 for a heading.
  std::size_t depth() const;
  // Empty for a heading.
  const std::vector<quenna::Ulid>& path() const;
  const Take* take() const { return std::get_if<Take>(&value); }
  const Choice* choice() const { return std::get_if<Choice>(&value); }

  friend bool operator==(const Item&, const Item&) = default;
};

// Ids of the takes whose mark is off.
using Unchecked = absl::flat_hash_set<quenna::Ulid>;

// What asking for a mark did: changed it, or the first reason it stayed.
enum class Mark : std::uint8_t {
  Changed = 0,
  Running = 1,          // an export job runs
  AlreadySo = 2,        // the take has the wanted state
  UnknownTake = 3,      // no line has this take
  InsideUnchecked = 4,  // an enclosing take is unchecked
  LastChecked = 5,      // the last checked take of its choice point
};

// The take lines of one choice point, and how many of them are checked.
struct Tally {
  std::size_t checked = 0;
  std::size_t takes = 0;
  friend bool operator==(const Tally&, const Tally&) = default;
};
using Tallies = absl::flat_hash_map<quenna::Ulid, Tally>;

struct Checklist {
  std::vector<Item> items;
  Unchecked unchecked;

  // Take lines of `choice` whose take is checked.
  std::size_t checked_of(const quenna::Ulid& choice) const;
  // Take lines of `choice`.
  std::size_t takes_of(const quenna::Ulid& choice) const;
  // Every choice point's tally in one pass over the lines.
  Tallies tallies() const;
  bool is_checked(const quenna::Ulid& take) const { return !unchecked.contains(take); }
  // The take's line, or none.
  const Item::Take* take_line(const quenna::Ulid& take) const;
  // A line is dimmed when a take on its path is unchecked.
  bool dimmed(const Item& item) const;
  // Whether the take's mark may change now, and why not (without changing it). `checked` is
  // the wanted state.
  Mark may_set(const quenna::Ulid& take, bool checked, bool running) const;
  // Applies `may_set` and, when allowed, changes the mark.
  Mark set(const quenna::Ulid& take, bool checked, bool running);
  // Takes new lines after a document change: drops the marks of takes that are gone, and
  // checks every take again of a choice point left with none checked.
  void rebuild(std::vector<Item> new_items);
  // New lines with every take checked.
  void reset(std::vector<Item> new_items);
};

// The lines of `document`, in document order. Rows under a missing or wrong-kind parent make
// no line, and neither do the rows under them.
std::vector<Item> items(const quenna::document::Document& document);
// The same from outline rows, parents before children.
std::vector<Item> items(std::span<const quenna_app::outline::rows::Row> rows);

// The first `n` words of `text` (split at runs of Unicode white space) joined by one space,
// with "…" after them when the text has more words and they do not already end in "…".
std::string first_words(std::string_view text, std::size_t n);

// The number of files the checked takes of `root` make: the versions that use no unchecked
// take. None when the tree cannot be numbered.
std::optional<quenna::Natural> count(const quenna::node::Node& root, const Unchecked& unchecked);

}  // namespace quenna_app::export_pane::checklist
