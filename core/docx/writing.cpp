/*
 * Turns imported blocks into the bytes of a DOCX package held wholly in memory. Three of the
 * package members are fixed strings behind a shared XML declaration. The styles member is
 * generated from a size table, and the document member is built block by block, with text escaped
 * piece by piece on its way in. The parts refer to each other only by strings: style ids, member
 * paths and relationship targets must agree across the constants and the functions that build the
 * XML.
 */
#include "core/docx/writing.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "core/zip.hpp"

namespace quenna::docx::writing {

namespace {

constexpr std::string_view kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Must stay equal to the reader's `kMainNamespace`, because the reader passes over elements in any
// other namespace.
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Part names here start with "/", while the archive members they refer to are added without it.
constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "</Types>";

constexpr std::string_view kPackageRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

// The target is relative to the folder of the source part, so "styles.xml" means
// "word/styles.xml"; the package relationship above starts from the root and needs the "word/"
// prefix.
constexpr std::string_view kDocumentRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";

// Heading sizes in half-points, for levels 1 to 6.
constexpr std::array<int, 6> kHeadingSizes = {32, 28, 26, 24, 22, 22};

// MS-DOS time 00:00:00 and date 1980-01-01.
constexpr std::uint16_t kDosTime = 0;
// Packed as (year - 1980) << 9 | month << 5 | day: 0 + 32 + 1 = 0x21.
constexpr std::uint16_t kDosDate = 0x0021;
constexpr std::uint32_t kLevel = 6;

std::string styles() {
  std::string out(kDeclaration);
  out += fmt::format("<w:styles xmlns:w=\"{}\">", kMain);
  out +=
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
      "<w:name w:val=\"Normal\"/><w:qFormat/></w:style>";
  // Outline levels count from 0 and so does the size array: n = 3 gives "Heading3", outline level
  // 2 and size 26.
  for (int n = 1; n <= 6; ++n) {
    out += fmt::format(
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading{0}\"><w:name w:val=\"heading {0}\"/>"
        "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
        "<w:pPr><w:keepNext/><w:outlineLvl w:val=\"{1}\"/></w:pPr>"
        "<w:rPr><w:b/><w:sz w:val=\"{2}\"/></w:rPr></w:style>",
        n, n - 1, kHeadingSizes[static_cast<std::size_t>(n - 1)]);
  }
  out += "</w:styles>";
  return out;
}

// The content of a paragraph's one run.
std::string run_content(const import::Block& block) {
  std::string out;
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    if (i > 0) out += "<w:br/>";
    const std::string_view line = block.lines[i];
    std::size_t start = 0;
    // Runs once more than the line has tabs, so leading, trailing and doubled tabs all survive.
    // For "a\tb\t" the pieces are "a", "b" and "", giving a, tab, b, tab; the last `substr` starts
    // at the line's end, which is allowed and yields an empty piece.
    for (bool first = true;; first = false) {
      const std::size_t tab = line.find('\t', start);
      const std::string_view piece =
          line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      if (!first) out += "<w:tab/>";
      if (!piece.empty()) {
        const std::string text = xml_text(piece);
        // A non-empty piece can still escape to nothing, for example a lone U+0001, and then takes
        // the short form.
        out += text.empty() ? "<w:t xml:space=\"preserve\"/>"
                            : "<w:t xml:space=\"preserve\">" + text + "</w:t>";
      }
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
  }
  return out;
}

std::string document(std::span<const import::Block> blocks) {
  std::string body;
  for (const import::Block& block : blocks) {
    body += "<w:p>";
    // The id written here must be one that `styles()` defines, so the level has to lie in 1 to 6.
    if (block.heading) {
      body += fmt::format("<w:pPr><w:pStyle w:val=\"Heading{}\"/></w:pPr>", block.heading->get());
    }
    const std::string run = run_content(block);
    // A block with no lines, or with one empty line, gives an empty run but still keeps its
    // paragraph.
    body += run.empty() ? "<w:r/>" : "<w:r>" + run + "</w:r>";
    body += "</w:p>";
  }
  std::string out(kDeclaration);
  out += fmt::format("<w:document xmlns:w=\"{}\">", kMain);
  out += body.empty() ? "<w:body/>" : "<w:body>" + body + "</w:body>";
  out += "</w:document>";
  return out;
}

}  // namespace

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where plain `char` is signed, bytes from 0x80 up would be negative and the test below 0x20
    // would drop all non-ASCII text.
    const auto c = static_cast<unsigned char>(text[i]);
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      // Skips two bytes here and the third through the loop's `++i`. The mask 0xFE clears the
      // lowest bit, so BE and BF both match.
      i += 2;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::vector<std::uint8_t> write_docx(std::span<const import::Block> blocks) {
  zip::Writer writer;
  auto add = [&](std::string_view name, std::string content) {
    writer.add(name, std::move(content), kLevel, kDosTime, kDosDate);
  };
  add("[Content_Types].xml", std::string(kDeclaration) + std::string(kContentTypes));
  add("_rels/.rels", std::string(kDeclaration) + std::string(kPackageRelationships));
  add("word/_rels/document.xml.rels",
      std::string(kDeclaration) + std::string(kDocumentRelationships));
  add("word/styles.xml", styles());
  add("word/document.xml", document(blocks));
  return writer.finish();
}

}  // namespace quenna::docx::writing
