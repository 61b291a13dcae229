/*
 * Builds small sample documents in memory, each a flat sequence of text runs, markers and
 * alternatives under one root. Paragraphs and headings are not containers: a marker node stands in
 * the sequence ahead of the text it governs. An alternative shows its first take unless the
 * document's configuration names another, which two of the fixtures use. Ids are random, so the
 * same fixture built twice has equal text but different ids.
 */
#include "canvas/fixture.hpp"

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "core/clock.hpp"

namespace quenna_canvas::fixture {
namespace {

using quenna::document::Document;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;

// Nodes have to be found by their place or content, as no id is the same from one run to the next.
quenna::Ulid fresh() { return quenna::clock::random_ulid(); }

Node text(std::string_view content) { return Node::text(fresh(), content); }
Node para() { return Node::marker(fresh(), MarkerKind::para()); }
Node section(std::uint8_t level) {
  return Node::marker(fresh(), MarkerKind::section(HeadingLevel(level)));
}

// An alternative with one text take per text, in order; no labels, no name.
Node alt(std::initializer_list<std::string_view> takes) {
  std::vector<Node> children;
  for (std::string_view take : takes) children.push_back(text(take));
  return Node::alt(fresh(), std::move(children));
}

// A named alternative of two labelled takes, given as (label, text) pairs.
Node named(std::string_view name, std::pair<std::string_view, std::string_view> first,
           std::pair<std::string_view, std::string_view> second) {
  // Takes and labels are matched by index, so both lists must keep the same order.
  return Node::alt(fresh(), {text(first.second), text(second.second)},
                   {std::string(first.first), std::string(second.first)}, std::string(name));
}

// Sentences two fixtures share.
constexpr std::string_view kBees =
    " kept bees at the top of the orchard, where the slope caught what sun there was.";
// A complete sentence, used as it is. Its two neighbours begin with a space because a name or a
// pronoun is put before them.
constexpr std::string_view kLedger =
    "The ledger was her grandfather's, and the hand in it was his until the last four pages.";
constexpr std::string_view kRows =
    " walked the rows with her coffee going cold, counting what the cold had spared.";

// The configuration starts empty; a fixture that shows a later take inserts its entry afterwards.
Document document(std::vector<Node> children) {
  return Document{Node::seq(fresh(), std::move(children)), {}, {}};
}

// Nothing is put between the two parts, so `rest` brings its own space or, as in "'s Orchard",
// joins on directly.
std::string owner_and(std::string_view rest) { return std::string(kOwner) + std::string(rest); }
std::string walker_and(std::string_view rest) { return std::string(kWalker) + std::string(rest); }

// The shown take of alternative `node`, as a configuration entry.
std::pair<quenna::Ulid, quenna::Ulid> showing(const Node& node, std::size_t take) {
  // `take` counts from 0 and is not checked against the number of takes. The ids are read from the
  // node, so this has to run before the node is moved into a document.
  return {node.id(), node.children()[take].id()};
}

// Four children per chapter: section (level), Text title, para, Text body.
void add_chapter(std::vector<Node>& children, std::uint8_t level, std::string_view title,
                 std::string_view body) {
  children.push_back(section(level));
  children.push_back(text(title));
  // Ends the title; without it the body would run on in the heading.
  children.push_back(para());
  children.push_back(text(body));
}

}  // namespace

Document paragraphs(std::span<const std::string_view> texts) {
  std::vector<Node> children;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Markers go between texts only: three texts make five nodes, and an empty span makes an empty
    // sequence.
    if (i > 0) children.push_back(para());
    children.push_back(text(texts[i]));
  }
  return document(std::move(children));
}

Document with_prefix(std::string_view prefix) {
  // Built ahead of the document because its ids are needed for the configuration entry.
  Node third = alt({"surrendered on the vine",
                    "given up, one by one, the way a crowd leaves a field after the final whistle",
                    "gone soft"});
  // Index 1 is the long middle take, so this document shows something other than the first take of
  // its last alternative.
  const auto shown = showing(third, 1);
  Document doc = document({
      text(prefix),
      alt({"overnight, without ceremony", "in the night, quiet as a debt being collected"}),
      text(". By morning the beds were "),
      alt({"silvered", "stiff and shining", "gone grey"}),
      text(", and the last of the tomatoes had "),
      std::move(third),
      text("."),
  });
  doc.configuration.insert(shown);
  return doc;
}

// The alternative stands alone between two paragraph markers, so each of its takes is a whole
// paragraph.
Document paragraph_variant() {
  return document({
      text("The frost came overnight, without ceremony."),
      para(),
      alt({"By morning the beds were silvered.", "By morning the beds were stiff and shining."}),
      para(),
      text(owner_and(" counted the trees he had lost.")),
  });
}

Document plain(std::string_view content) { return document({text(content)}); }

// One chapter at each heading level from 1 to 4, sixteen nodes in all, with no alternatives.
Document scale() {
  std::vector<Node> children;
  add_chapter(children, 1, owner_and("'s Orchard"),
              "The frost came overnight, without ceremony, and by morning the beds were silvered "
              "and the last of the apples had gone soft on the branch.");
  add_chapter(children, 2, "The first frost", owner_and(kBees));
  add_chapter(children, 3, "The bees", walker_and(kRows));
  add_chapter(children, 4, "A note on the ledger", kLedger);
  return document(std::move(children));
}

// Three chapters at the same level, unlike the descending levels of `scale`.
Document chapters() {
  std::vector<Node> children;
  add_chapter(children, 1, "One", "She" + std::string(kRows));
  add_chapter(children, 1, "Two", owner_and(kBees));
  add_chapter(children, 1, "Three", kLedger);
  return document(std::move(children));
}

// No text separates the two alternatives, so the end of the first is the start of the second:
// character 15 with "The frost came " shown, 14 with "Frost arrived ". The space between the words
// belongs to the takes.
Document adjacent() {
  return document({
      alt({"The frost came ", "Frost arrived "}),
      alt({"overnight", "in the night"}),
      text("."),
  });
}

// Brings many cases into one document: an alternative inside a heading, named and unnamed ones,
// labelled and unlabelled ones, two and three takes, and a shown take with no text.
Document palette() {
  // Built named with an empty name, then left without one: its labels stay.
  Node hedge = named("", {"the hedge", ", and the hedge had held"}, {"nothing", ""});
  hedge.get_if<quenna::node::Alt>()->name.reset();
  // Index 1 is the take with empty text, so this alternative takes up no characters on the page
  // and the sentence reads "going cold, counting".
  const auto shown = showing(hedge, 1);
  Document doc = document({
      section(1),
      text(owner_and("'s Orchard")),
      section(2),
      text("The first "),
      alt({"frost", "freeze"}),
      para(),
      text("The frost came "),
      named("the arrival", {"plain", "in the night, quiet as a debt being collected"},
            {"shorter", "overnight"}),
      text(". By morning the beds were "),
      alt({"silvered", "stiff and shining", "gone grey"}),
      text("."),
      para(),
      text(walker_and(" walked the rows with her coffee going cold")),
      std::move(hedge),
      text(", counting what the cold had spared \u2014 "),
      alt({"less than she feared", "more than she had let herself expect"}),
      text("."),
  });
  doc.configuration.insert(shown);
  return doc;
}

}  // namespace quenna_canvas::fixture
