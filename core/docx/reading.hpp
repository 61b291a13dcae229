#pragma once

// The DOCX reader of the import table. It reads the main body of a WordprocessingML package
// (the text of its paragraphs, line breaks, tabs) and recognises headings by the names of
// their paragraph styles in "word/styles.xml". Formatting, numbering, footnotes, comments,
// headers and footers are not read; deleted text and text boxes are left out; the text of
// tables, hyperlinks and field results comes through as ordinary paragraphs.
//
// Only elements in the main WordprocessingML namespace count, matched by local name under
// whatever prefix is bound to it; other elements are passed over, their children still
// read. Attributes match by local name alone. A member is parsed as UTF-8; entity and
// character references are decoded here: the five predefined entities and references to
// Unicode scalar values give their character, any other reference gives nothing. A
// document.xml cut short after a whole tag reads as far as it goes. A member with no root
// element, only white space, declarations and comments (or nothing at all), holds nothing:
// no blocks from document.xml, no styles from styles.xml.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/import.hpp"
#include "core/zip.hpp"

namespace quenna::docx::reading {

// The main WordprocessingML namespace (transitional).
inline constexpr std::string_view kMainNamespace =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The paragraph being read.
struct Paragraph {
  std::vector<std::string> lines{std::string()};  // starts as one empty line
  std::optional<std::string> style;               // the paragraph's style id
};

// Style ids to style names, from "word/styles.xml": the first `import::kMaxStyles` ids.
using Styles = absl::flat_hash_map<std::string, std::string>;

// The paragraphs of a DOCX package, or `Rejected` (empty name) with one of "not a Word
// file", "no word/document.xml in it", "{member} could not be read", "the XML in {member}
// is broken", "{member} is not UTF-8" and the reasons of the importer's ceilings (more than
// `import::kMaxFileSize` bytes, more than `import::kMaxPieces` paragraphs and line breaks,
// counted as the body is read).
std::expected<std::vector<import::Block>, import::ImportError> read_docx(
    std::span<const std::uint8_t> bytes);

// The whole content of member `name`, or nothing when the archive has none by that name;
// "{name} could not be read" when it cannot be located, inflated, checked or is larger
// than the archive's member limit.
std::expected<std::optional<std::vector<std::uint8_t>>, import::ImportError> member(
    zip::Archive& archive, std::string_view name);

// The value of the first attribute of `element` whose local name is `local_name` and whose
// value normalises (references resolved; a reference that names nothing fails it and the
// search goes on).
std::optional<std::string> attribute(pugi::xml_node element, std::string_view local_name);

// The part of a qualified name after its first ":", or the whole name.
std::string_view local(std::string_view qualified);

// The heading level of a style named `name`: "title" is level 1, "heading 1" to "heading 6"
// (any case, white space around) their level; see `import::heading_of_style`.
std::optional<node::HeadingLevel> heading_of_style_name(std::string_view name);

}  // namespace quenna::docx::reading
