/*
 * Pins down the contents of the ready-made documents by reducing each one to plain strings. Root
 * children become one line each and the configuration becomes child and take positions, so ids,
 * which change with every build, stay out of the comparison. One table of cases serves two tests:
 * the first compares each document with its expected strings, the second builds it twice and
 * compares the builds with each other. The remaining tests look closely at an empty take and at
 * the time stored in the ids.
 */
#include "canvas/fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/spans.hpp"
#include "core/clock.hpp"
#include "core/datetime.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_canvas::fixture {
namespace {

using quenna::document::Document;
using quenna::node::Node;

// The quotes make trailing spaces and empty texts visible in the expected strings, as in "The
// first " or an empty take.
std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", text); }

// The node must be a Text: get_if gives a null pointer for another kind, and it is dereferenced
// unchecked.
std::string text_of(const Node& node) {
  return node.get_if<quenna::node::Text>()->content.to_string();
}

// A child as the table below writes it: its kind, texts, heading level, takes, labels, name.
std::string describe(const Node& node) {
  // Sections are written with their level, as in "section 2", since their name alone would not
  // tell a chapter heading from a deeper one. Other markers are written by name, as in "para".
  if (const auto* marker = node.get_if<quenna::node::Marker>()) {
    if (marker->kind.is_section()) return fmt::format("section {}", marker->kind.level.get());
    return std::string(marker->kind.name());
  }
  if (node.is<quenna::node::Text>()) return "Text " + in_quotes(text_of(node));
  // Whatever is neither Marker nor Text is taken to be an Alt whose takes are all Text. A fixture
  // that gains another kind of child needs a branch above this line, or a null pointer is
  // dereferenced here.
  const auto& alt = *node.get_if<quenna::node::Alt>();
  std::vector<std::string> takes;
  for (const Node& take : alt.children) takes.push_back(in_quotes(text_of(take)));
  std::string out = "Alt " + fmt::format("{}", fmt::join(takes, " | "));
  if (!alt.labels.empty()) {
    std::vector<std::string> labels;
    // A take without a label is written as a dash, which keeps each label in the same position as
    // its take.
    for (const auto& label : alt.labels) labels.push_back(label ? in_quotes(*label) : "-");
    out += fmt::format(" labels [{}]", fmt::join(labels, ", "));
  }
  if (alt.name) out += " name " + in_quotes(*alt.name);
  return out;
}

// The configuration as "child i shows take t", children counted from 1 as the tables are.
std::vector<std::string> shown(const Document& doc) {
  std::vector<std::string> out;
  const auto children = doc.root.children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    // The configuration maps the id of an alternative to the id of its shown take. A child without
    // an entry is left out, so an empty result means that no root child has a recorded choice.
    const auto found = doc.configuration.find(children[i].id());
    if (found == doc.configuration.end()) continue;
    const auto takes = children[i].children();
    for (std::size_t t = 0; t < takes.size(); ++t) {
      // An entry naming an id that is not among the child's own takes adds no line, so a wrong
      // choice shows up as a missing string.
      if (takes[t].id() == found->second) out.push_back(fmt::format("{} shows {}", i + 1, t + 1));
    }
  }
  return out;
}

// Every id of the tree, root first, in pre-order.
void ids_of(const Node& node, std::vector<quenna::Ulid>& out) {
  out.push_back(node.id());
  for (const Node& child : node.children()) ids_of(child, out);
}

// Kept as std::string so that the expected texts below can be joined to literals with +.
const std::string kOwnerText(kOwner);
const std::string kWalkerText(kWalker);

// The children of `with_prefix(prefix)`, as `describe` writes them.
std::vector<std::string> with_prefix_children(std::string_view prefix) {
  // The prefix stays a child of its own even when empty, so positions do not shift: the third
  // alternative is child 6 with either prefix, which is why both cases expect "6 shows 2".
  return {"Text " + in_quotes(prefix),
          "Alt \"overnight, without ceremony\" | \"in the night, quiet as a debt being collected\"",
          "Text \". By morning the beds were \"",
          "Alt \"silvered\" | \"stiff and shining\" | \"gone grey\"",
          "Text \", and the last of the tomatoes had \"",
          "Alt \"surrendered on the vine\" | \"given up, one by one, the way a crowd leaves a "
          "field after the final whistle\" | \"gone soft\"",
          "Text \".\""};
}

struct Case {
  std::string name;
  // A function rather than a finished document, because the tests need a new build, with new ids,
  // on each call.
  std::function<Document()> build;
  std::vector<std::string> children;
  std::vector<std::string> configuration;
  std::string page;  // the shown takes, flattened
};

// An alternative without a configuration entry shows its first take: adjacent has no entries, and
// its page reads "The frost came overnight." An empty page beside a non-empty list of children
// means the page is not compared for that case.
std::vector<Case> cases() {
  return {
      {"paragraphs of three",
       [] {
         // The views point at string literals, which outlive the vector, so nothing dangles once
         // the lambda returns.
         const std::vector<std::string_view> texts = {"One.", "Two.", "Three."};
         return paragraphs(texts);
       },
       {"Text \"One.\"", "para", "Text \"Two.\"", "para", "Text \"Three.\""},
       {},
       "One.\n\nTwo.\n\nThree."},
      {"paragraphs of one",
       [] {
         const std::vector<std::string_view> texts = {"Alone."};
         return paragraphs(texts);
       },
       {"Text \"Alone.\""},
       {},
       "Alone."},
      {"paragraphs of none", [] { return paragraphs({}); }, {}, {}, ""},
      {"plain", [] { return plain("Just this."); }, {"Text \"Just this.\""}, {}, "Just this."},
      {"with_prefix",
       [] { return with_prefix("The frost came "); },
       with_prefix_children("The frost came "),
       {"6 shows 2"},
       "The frost came overnight, without ceremony. By morning the beds were silvered, and the "
       "last of the tomatoes had given up, one by one, the way a crowd leaves a field after the "
       "final whistle."},
      {"with an empty prefix",
       [] { return with_prefix(""); },
       with_prefix_children(""),
       {"6 shows 2"},
       "overnight, without ceremony. By morning the beds were silvered, and the last of the "
       "tomatoes had given up, one by one, the way a crowd leaves a field after the final "
       "whistle."},
      {"paragraph_variant",
       [] { return paragraph_variant(); },
       {"Text \"The frost came overnight, without ceremony.\"", "para",
        "Alt \"By morning the beds were silvered.\" | \"By morning the beds were stiff and "
        "shining.\"",
        "para", "Text \"" + kOwnerText + " counted the trees he had lost.\""},
       {},
       "The frost came overnight, without ceremony.\n\nBy morning the beds were silvered.\n\n" +
           kOwnerText + " counted the trees he had lost."},
      {"scale",
       [] { return scale(); },
       {"section 1", "Text \"" + kOwnerText + "'s Orchard\"", "para",
        "Text \"The frost came overnight, without ceremony, and by morning the beds were silvered "
        "and the last of the apples had gone soft on the branch.\"",
        "section 2", "Text \"The first frost\"", "para",
        "Text \"" + kOwnerText +
            " kept bees at the top of the orchard, where the slope caught what sun there was.\"",
        "section 3", "Text \"The bees\"", "para",
        "Text \"" + kWalkerText +
            " walked the rows with her coffee going cold, counting what the cold had spared.\"",
        "section 4", "Text \"A note on the ledger\"", "para",
        "Text \"The ledger was her grandfather's, and the hand in it was his until the last four "
        "pages.\""},
       {},
       ""},
      {"chapters",
       [] { return chapters(); },
       {"section 1", "Text \"One\"", "para",
        "Text \"She walked the rows with her coffee going cold, counting what the cold had "
        "spared.\"",
        "section 1", "Text \"Two\"", "para",
        "Text \"" + kOwnerText +
            " kept bees at the top of the orchard, where the slope caught what sun there was.\"",
        "section 1", "Text \"Three\"", "para",
        "Text \"The ledger was her grandfather's, and the hand in it was his until the last four "
        "pages.\""},
       {},
       ""},
      {"adjacent",
       [] { return adjacent(); },
       {"Alt \"The frost came \" | \"Frost arrived \"", "Alt \"overnight\" | \"in the night\"",
        "Text \".\""},
       {},
       "The frost came overnight."},
      {"palette",
       [] { return palette(); },
       {"section 1", "Text \"" + kOwnerText + "'s Orchard\"", "section 2", "Text \"The first \"",
        "Alt \"frost\" | \"freeze\"", "para", "Text \"The frost came \"",
        "Alt \"in the night, quiet as a debt being collected\" | \"overnight\" labels [\"plain\", "
        "\"shorter\"] name \"the arrival\"",
        "Text \". By morning the beds were \"",
        "Alt \"silvered\" | \"stiff and shining\" | \"gone grey\"", "Text \".\"", "para",
        "Text \"" + kWalkerText + " walked the rows with her coffee going cold\"",
        "Alt \", and the hedge had held\" | \"\" labels [\"the hedge\", \"nothing\"]",
        "Text \", counting what the cold had spared \u2014 \"",
        "Alt \"less than she feared\" | \"more than she had let herself expect\"", "Text \".\""},
       {"14 shows 2"},
       ""},
  };
}

TEST(Fixture, EachFixtureHoldsItsChildrenAndConfiguration) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Document doc = c.build();
    // The later checks assume a Seq root. ASSERT ends the whole test, so the cases after a failing
    // one are not run.
    ASSERT_TRUE(doc.root.is<quenna::node::Seq>());
    std::vector<std::string> children;
    for (const Node& child : doc.root.children()) children.push_back(describe(child));
    EXPECT_EQ(children, c.children);
    EXPECT_EQ(shown(doc), c.configuration);
    // The strings from shown leave out entries that match no root child or none of its takes.
    // Comparing the sizes catches such stray entries.
    EXPECT_EQ(doc.configuration.size(), c.configuration.size());
    EXPECT_TRUE(doc.comments.threads.empty());
    // The second half of the condition keeps the document without paragraphs in the check: its
    // page is empty too, but there the empty string is the real expectation.
    if (!c.page.empty() || c.children.empty()) {
      EXPECT_EQ(spans::render_with(doc.root, doc.configuration).text, c.page);
    }
  }
}

TEST(Fixture, PalettesSecondParagraphShowsTheEmptyTakeBetweenItsNeighbours) {
  const Document doc = palette();
  const spans::Rendered page = spans::render_with(doc.root, doc.configuration);
  // The empty take adds nothing, so "cold" runs straight into the comma of the next text. The last
  // alternative has no entry and shows its first take, "less than she feared".
  const std::string second = kWalkerText +
                             " walked the rows with her coffee going cold, counting what the "
                             "cold had spared \u2014 less than she feared.";
  EXPECT_TRUE(page.text.ends_with(second)) << page.text;
  // The empty take is a take of its own all the same, the shown one.
  const Node& hedge = doc.root.children()[13];
  ASSERT_EQ(hedge.children().size(), 2u);
  EXPECT_EQ(text_of(hedge.children()[1]), "");
  EXPECT_EQ(doc.configuration.at(hedge.id()), hedge.children()[1].id());
  EXPECT_FALSE(hedge.get_if<quenna::node::Alt>()->name.has_value());
  // The dash text measures differently in bytes and in characters.
  const std::string dash = text_of(doc.root.children()[14]);
  // The dash takes three bytes in UTF-8 and counts as one character; the other 37 characters take
  // one byte each, so 37 + 3 = 40 bytes against 38 characters.
  EXPECT_EQ(dash.size(), 40u);
  EXPECT_EQ(zorl_common::utf::scalar_count(dash), 38u);
}

TEST(Fixture, TwoBuildsDifferInTheirIdsAlone) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Document a = c.build();
    const Document b = c.build();
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (const Node& child : a.root.children()) first.push_back(describe(child));
    for (const Node& child : b.root.children()) second.push_back(describe(child));
    EXPECT_EQ(first, second);
    // The choices are compared by position, since the ids stored in the two configurations are
    // expected to differ.
    EXPECT_EQ(shown(a), shown(b));
    std::vector<quenna::Ulid> ids;
    // Both trees go into one list, takes included, so a repeat is found within a build as well as
    // between the two.
    ids_of(a.root, ids);
    ids_of(b.root, ids);
    // adjacent_find sees only neighbours, so equal ids have to be sorted next to each other first.
    std::ranges::sort(ids);
    EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end()) << "an id is drawn twice";
  }
}

TEST(Fixture, IdsAreFreshEvenUnderTheDocumentsFixedClock) {
  // A fixed clock would give every id its standing time; fixture ids take the present one.
  quenna::clock::set_fixed_clock({42, quenna::DateTime{}});
  // Built while the fixed clock is set, the only step that needs it. The clock is cleared before
  // the first check, so a failure cannot leave it fixed for later tests.
  const Document doc = with_prefix("The frost came ");
  quenna::clock::clear_fixed_clock();
  // Read from the system clock after the build, which makes it an upper bound for the ids' times.
  const auto now_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  std::vector<quenna::Ulid> ids;
  ids_of(doc.root, ids);
  for (const quenna::Ulid& id : ids) {
    // Each id, the root's and the takes' included, has to fall within the minute before now_ms.
    // The minute leaves room for a slow run, while a time far in the past still fails.
    EXPECT_LE(id.timestamp_ms(), now_ms);
    // The minute is added to the id's time instead of being taken from now_ms, so no unsigned
    // subtraction can wrap round.
    EXPECT_GT(id.timestamp_ms() + 60'000, now_ms);
  }
}

}  // namespace
}  // namespace quenna_canvas::fixture
