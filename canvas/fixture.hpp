#pragma once

// Small documents built in code for the scripted run: one story of an orchard after a frost,
// cut into the shapes its page scenarios need (plain paragraphs, a fork in a sentence, a
// ladder of headings, every kind of take at once). The scenarios find known phrases in them,
// so the texts are fixed.
//
// Every builder returns a whole document: a root sequence whose direct children are the texts,
// markers and alternatives in document order (no nested sequences), a configuration (empty
// unless a builder says otherwise; an alternative missing from it shows its first take) and no
// comments. Each take is one text node. Every node gets a fresh ULID from the present time and
// random bits, never the document clock's sequence, so two builds differ in their ids alone.

#include <span>
#include <string>
#include <string_view>

#include "core/document.hpp"

namespace quenna_canvas::fixture {

// The orchard owner's surname and the first name of the woman who walks its rows.
inline constexpr std::string_view kOwner = "Penhallow";
inline constexpr std::string_view kWalker = "Ilse";

// Plain paragraphs: texts[0], then a paragraph marker and the next text for each further one.
// No texts: a root without children.
quenna::document::Document paragraphs(std::span<const std::string_view> texts);

// One paragraph of seven children: `prefix`, then three alternatives with texts between them;
// the third shows its second take. The scenarios pass "The frost came ".
quenna::document::Document with_prefix(std::string_view prefix);

// Two plain paragraphs with an alternative between them that is a paragraph of its own.
quenna::document::Document paragraph_variant();

// One text node holding `text`.
quenna::document::Document plain(std::string_view text);

// Four headings of levels 1 to 4, each followed by a paragraph.
quenna::document::Document scale();

// Two headings and two paragraphs holding plain, named, labelled and empty takes. Child 14 (of
// 17, from 1) is an unnamed alternative with labelled takes whose shown take is the empty one;
// child 15's text is 40 bytes and 38 characters (it holds an em dash).
quenna::document::Document palette();

// One sentence made of two alternatives side by side and a full stop.
quenna::document::Document adjacent();

// Three chapters under the level-1 headings "One", "Two" and "Three".
quenna::document::Document chapters();

}  // namespace quenna_canvas::fixture
