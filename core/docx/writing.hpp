#pragma once

// The DOCX writer: blocks become a minimal WordprocessingML package (transitional URIs),
// a ZIP archive of five members in this order:
//   "[Content_Types].xml"           content types: Default rels and xml, Override for the
//                                   document and the styles
//   "_rels/.rels"                   package relationship rId1: office document
//                                   "word/document.xml"
//   "word/_rels/document.xml.rels"  document relationship rId1: styles "styles.xml"
//   "word/styles.xml"               the Normal style and six heading styles, "Heading1" to
//                                   "Heading6" named "heading 1" to "heading 6": bold, kept
//                                   with the next paragraph, outline level n - 1, sizes 32,
//                                   28, 26, 24, 22 and 22 half-points
//   "word/document.xml"             one paragraph per block, nothing else in the body
// Each member is the XML declaration (version 1.0, UTF-8, standalone) and one line feed,
// then elements with no white space between them, attributes in a fixed order, and the
// short form for every element without content.
//
// A paragraph is one run: its lines are separated by `w:br`, the pieces of a line between
// tabs by `w:tab`, and each non-empty piece is a `w:t` with `xml:space="preserve"`. A heading
// paragraph names its heading style in `w:pStyle`. Characters XML 1.0 does not allow are
// dropped and only & < > " ' are escaped.
//
// Every member is compressed with Deflate at level 6 and dated 1980-01-01 00:00:00, so the
// same blocks always give the same bytes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/import.hpp"

namespace quenna::docx::writing {

// The whole package for `blocks`. Never fails.
std::vector<std::uint8_t> write_docx(std::span<const import::Block> blocks);

// `text` without the characters XML 1.0 does not allow (U+0000 to U+0008, U+000B, U+000C,
// U+000E to U+001F, U+FFFE, U+FFFF), then with & < > " ' escaped.
std::string xml_text(std::string_view text);

}  // namespace quenna::docx::writing
