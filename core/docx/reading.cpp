#include "core/docx/reading.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/zip.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::docx::reading {

namespace {

using import::ImportError;

constexpr std::string_view kDocument = "word/document.xml";
constexpr std::string_view kStyles = "word/styles.xml";

ImportError rejected(std::string reason) { return ImportError::rejected("", std::move(reason)); }

// ---------------------------------------------------------------------------------------
// Memory of the XML tree. A member may inflate to 256 MiB and its tree takes several times
// that for densely tagged XML, so each parse draws its allocations from a budget; past it
// the parser fails and the member counts as unreadable.

constexpr std::size_t kTreeBudget = std::size_t{512} << 20;

thread_local std::size_t* tree_budget = nullptr;  // the running parse's budget, if any

void* allocate_counted(std::size_t size) {
  if (tree_budget != nullptr) {
    if (size > *tree_budget) return nullptr;
    *tree_budget -= size;
  }
  return std::malloc(size);
}

void release_counted(void* p) { std::free(p); }

// The parser's own allocator is malloc and free too, so trees made before this runs are
// freed correctly after.
void count_tree_memory() {
  static std::once_flag once;
  std::call_once(once,
                 [] { pugi::set_memory_management_functions(allocate_counted, release_counted); });
}

// ---------------------------------------------------------------------------------------
// References

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The character a reference's name (between "&" and ";") stands for.
std::optional<char32_t> referenced(std::string_view name) {
  if (name == "amp") return U'&';
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  const bool hex = name.starts_with('x');
  if (hex) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name) {
    if (hex ? !is_hex(c) : !(c >= '0' && c <= '9')) return std::nullopt;
    const std::uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Appends `raw` to `out` with its references decoded. A reference is "&", a run of
// characters other than ";", "&", "<" and white space, and ";"; one that names nothing, or
// an "&" not closed that way, gives nothing and makes the answer false.
bool decode(std::string_view raw, std::string& out) {
  bool whole = true;
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    out.append(raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) break;
    std::size_t end = amp + 1;
    while (end < raw.size() && raw[end] != ';' && raw[end] != '&' && raw[end] != '<' &&
           raw[end] != ' ' && raw[end] != '\t' && raw[end] != '\n' && raw[end] != '\r') {
      ++end;
    }
    if (end < raw.size() && raw[end] == ';') {
      if (auto c = referenced(raw.substr(amp + 1, end - amp - 1))) {
        zorl_common::utf::append_utf8(out, *c);
      } else {
        whole = false;
      }
      i = end + 1;
    } else {
      whole = false;
      i = end;
    }
  }
  return whole;
}

// ---------------------------------------------------------------------------------------
// Parsing

// How many elements are still open at the end of `xml`, for a member whose parse ran out of
// input inside elements. The parser has accepted everything up to there, so counting start
// and end tags, passing over comments, CDATA, processing instructions, the document type
// and quoted attribute values, is enough.
std::size_t open_at_end(std::string_view xml) {
  std::size_t depth = 0;
  std::size_t i = 0;
  auto skip_past = [&](std::string_view close, std::size_t from) {
    const std::size_t at = xml.find(close, from);
    i = at == std::string_view::npos ? xml.size() : at + close.size();
  };
  while (i < xml.size()) {
    if (xml[i] != '<') {
      const std::size_t next = xml.find('<', i);
      i = next == std::string_view::npos ? xml.size() : next;
      continue;
    }
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      skip_past("-->", i + 4);
    } else if (rest.starts_with("<![CDATA[")) {
      skip_past("]]>", i + 9);
    } else if (rest.starts_with("<?")) {
      skip_past("?>", i + 2);
    } else if (rest.starts_with("<!")) {
      std::size_t j = i + 2;
      int brackets = 0;
      char quote = 0;
      for (; j < xml.size(); ++j) {
        const char c = xml[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && brackets <= 0) {
          break;
        }
      }
      i = j + 1;
    } else if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      skip_past(">", i + 2);
    } else {
      std::size_t j = i + 1;
      char quote = 0;
      for (; j < xml.size(); ++j) {
        const char c = xml[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j < xml.size() && xml[j - 1] != '/') ++depth;
      i = j + 1;
    }
  }
  return depth;
}

// Whether `xml` holds no element and nothing else a document may not hold outside its root:
// only white space, an XML declaration or other processing instructions, comments and a
// document type declaration (after an optional byte order mark), each complete.
bool prolog_only(std::string_view xml) {
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
  std::size_t i = 0;
  auto skip_past = [&](std::string_view close) {
    const std::size_t at = xml.find(close, i);
    if (at == std::string_view::npos) return false;
    i = at + close.size();
    return true;
  };
  while (i < xml.size()) {
    const char c = xml[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (xml.substr(i).starts_with("<?")) {
      if (!skip_past("?>")) return false;
    } else if (xml.substr(i).starts_with("<!--")) {
      i += 4;
      if (!skip_past("-->")) return false;
    } else if (xml.substr(i).starts_with("<!DOCTYPE")) {
      // Up to the '>' that is outside the internal subset's brackets and outside quotes.
      int brackets = 0;
      char quote = 0;
      std::size_t j = i + 9;
      for (; j < xml.size(); ++j) {
        const char d = xml[j];
        if (quote != 0) {
          if (d == quote) quote = 0;
        } else if (d == '"' || d == '\'') {
          quote = d;
        } else if (d == '[') {
          ++brackets;
        } else if (d == ']') {
          --brackets;
        } else if (d == '>' && brackets <= 0) {
          break;
        }
      }
      if (j >= xml.size()) return false;
      i = j + 1;
    } else {
      return false;
    }
  }
  return true;
}

// A parsed member and the elements its input ended inside of (they get no end event).
struct Parsed {
  pugi::xml_document document;
  absl::flat_hash_set<pugi::xml_node_struct*> open;
};

// Parses `bytes` (changed in place; the tree points into them) as the XML of `name`.
std::expected<void, ImportError> parse(std::vector<std::uint8_t>& bytes, std::string_view name,
                                       Parsed& parsed) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t open = open_at_end(text);
  // Looked at before parsing, which changes the bytes; it stops at the first element.
  const bool no_root = prolog_only(text);

  count_tree_memory();
  std::size_t budget = kTreeBudget;
  tree_budget = &budget;
  // Escapes stay undecoded (see `decode`); CDATA, comments and processing instructions are
  // not text; white space between tags is kept, so a lone space in a text element counts.
  const pugi::xml_parse_result result = parsed.document.load_buffer_inplace(
      bytes.data(), bytes.size(),
      pugi::parse_minimal | pugi::parse_ws_pcdata | pugi::parse_wconv_attribute,
      pugi::encoding_utf8);
  tree_budget = nullptr;

  if (result.status == pugi::status_out_of_memory) {
    return std::unexpected(rejected(fmt::format("{} could not be read", name)));
  }
  const bool truncated = result.status == pugi::status_end_element_mismatch &&
                         static_cast<std::size_t>(result.offset) + 1 >= bytes.size();
  // A member with no root element at all (empty, white space, a declaration, comments) is a
  // document of nothing: its input simply ends before any element.
  if (result.status == pugi::status_no_document_element && no_root) {
    parsed.document.reset();
    return {};
  }
  if (!result && !truncated) {
    return std::unexpected(rejected(fmt::format("the XML in {} is broken", name)));
  }
  if (truncated) {
    // The open elements are the chain of last children from the top.
    pugi::xml_node node = parsed.document;
    for (std::size_t k = 0; k < open; ++k) {
      node = node.last_child();
      if (node.type() != pugi::node_element) break;
      parsed.open.insert(node.internal_object());
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Walking

enum class Event { Start, Empty, End };

// The namespace prefixes in scope while walking.
class Namespaces {
 public:
  // Takes the declarations of an element being entered.
  void enter(pugi::xml_node element) {
    marks_.push_back(log_.size());
    for (pugi::xml_attribute a : element.attributes()) {
      const std::string_view name = a.name();
      if (name == "xmlns") {
        bind("", a.value());
      } else if (name.starts_with("xmlns:")) {
        bind(name.substr(6), a.value());
      }
    }
  }
  // Drops the declarations of the element being left.
  void leave() {
    const std::size_t mark = marks_.back();
    marks_.pop_back();
    while (log_.size() > mark) {
      bound_[log_.back()].pop_back();
      log_.pop_back();
    }
  }
  // Whether an element named `qualified` is in the main namespace.
  bool in_main(std::string_view qualified) const {
    const std::size_t colon = qualified.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    const auto it = bound_.find(prefix);
    return it != bound_.end() && !it->second.empty() && it->second.back() == kMainNamespace;
  }

 private:
  void bind(std::string_view prefix, std::string_view uri) {
    bound_[prefix].push_back(uri);
    log_.push_back(prefix);
  }

  // Prefix to the URIs bound to it, innermost last; "" is the default namespace.
  absl::flat_hash_map<std::string_view, std::vector<std::string_view>> bound_;
  std::vector<std::string_view> log_;  // prefixes bound, in order
  std::vector<std::size_t> marks_;     // size of `log_` when each open element was entered
};

// Walks the tree in document order without recursion, calling `on_element(event, element,
// local name)` for elements of the main namespace and `on_text(node)` for text; a false
// answer from either stops the walk, and the walk answers false.
template <typename OnElement, typename OnText>
bool walk(const Parsed& parsed, OnElement&& on_element, OnText&& on_text) {
  Namespaces namespaces;
  auto event = [&](Event e, pugi::xml_node element) {
    return !namespaces.in_main(element.name()) || on_element(e, element, local(element.name()));
  };
  pugi::xml_node node = parsed.document.first_child();
  while (node) {
    if (node.type() == pugi::node_element) {
      namespaces.enter(node);
      if (node.first_child()) {
        if (!event(Event::Start, node)) return false;
        node = node.first_child();
        continue;
      }
      // Childless: the self-closed form, unless the input ended inside it.
      const bool open = parsed.open.contains(node.internal_object());
      if (!event(open ? Event::Start : Event::Empty, node)) return false;
      namespaces.leave();
    } else if (node.type() == pugi::node_pcdata) {
      if (!on_text(node)) return false;
    }
    while (!node.next_sibling()) {
      node = node.parent();
      if (!node || node.type() == pugi::node_document) return true;
      if (!parsed.open.contains(node.internal_object()) && !event(Event::End, node)) return false;
      namespaces.leave();
    }
    node = node.next_sibling();
  }
  return true;
}

Styles read_styles(const Parsed& parsed) {
  Styles styles;
  std::optional<std::string> current;
  walk(
      parsed,
      [&](Event event, pugi::xml_node element, std::string_view name) {
        if (name == "style") {
          if (event == Event::Start) current = attribute(element, "styleId");
          if (event == Event::End) current.reset();
        } else if (name == "name" && event != Event::End && current) {
          auto value = attribute(element, "val");
          if (value && (styles.size() < import::kMaxStyles || styles.contains(*current))) {
            styles.insert_or_assign(*current, *std::move(value));
          }
        }
        return true;
      },
      [](pugi::xml_node) { return true; });
  return styles;
}

// The state of the body pass.
struct Body {
  explicit Body(const Styles& s) : styles(s) {}

  const Styles& styles;
  std::optional<Paragraph> paragraph;
  std::size_t skip = 0;  // depth inside deleted text and text boxes
  std::size_t runs = 0;  // depth inside runs
  bool in_text = false;
  std::vector<import::Block> blocks;
  std::size_t pieces = 0;  // line breaks and kept paragraphs so far

  // Takes one element event; false once the paragraphs and line breaks are past the ceiling.
  bool element(Event event, pugi::xml_node element, std::string_view name) {
    if (name == "txbxContent" || name == "del") {
      if (event == Event::Start) ++skip;
      if (event == Event::End && skip > 0) --skip;
      return true;
    }
    if (skip > 0) return true;
    if (event == Event::End) {
      if (name == "t") in_text = false;
      if (name == "r" && runs > 0) --runs;
      if (name == "p" && paragraph) finish();
      return pieces <= import::kMaxPieces;
    }
    if (name == "tab" || name == "br") {
      if (runs == 0 || !paragraph) return true;
      if (name == "tab") {
        paragraph->lines.back().push_back('\t');
      } else {
        // Counted even in a paragraph that is dropped at its end for being empty: the lines
        // are held until then.
        if (++pieces > import::kMaxPieces) return false;
        paragraph->lines.emplace_back();  // page and column breaks too
      }
    } else if (name == "pStyle") {
      if (runs == 0 && paragraph && !paragraph->style) {
        paragraph->style = attribute(element, "val");
      }
    } else if (name == "t") {
      in_text = event == Event::Start;
    } else if (event == Event::Start && name == "p") {
      paragraph.emplace();  // an unfinished paragraph is dropped
    } else if (event == Event::Start && name == "r") {
      ++runs;
    }
    return true;
  }

  // Appends the text of a node inside a text element; false when it is not UTF-8.
  bool text(pugi::xml_node node) {
    if (!in_text) return true;
    const std::string_view raw = node.value();
    if (!zorl_common::utf::is_valid_utf8(raw)) return false;
    if (paragraph) decode(raw, paragraph->lines.back());
    return true;
  }

  void finish() {
    Paragraph done = std::move(*paragraph);
    paragraph.reset();
    const bool empty = std::all_of(done.lines.begin(), done.lines.end(),
                                   [](const std::string& line) { return line.empty(); });
    if (empty || ++pieces > import::kMaxPieces) return;
    std::optional<node::HeadingLevel> heading;
    if (done.style && !styles.empty()) {
      if (const auto it = styles.find(*done.style); it != styles.end()) {
        heading = heading_of_style_name(it->second);
      }
    }
    blocks.push_back(import::Block{std::move(done.lines), heading});
  }
};

}  // namespace

std::string_view local(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::optional<std::string> attribute(pugi::xml_node element, std::string_view local_name) {
  for (pugi::xml_attribute a : element.attributes()) {
    if (local(a.name()) != local_name) continue;
    std::string value;
    if (decode(a.value(), value)) return value;
  }
  return std::nullopt;
}

std::optional<node::HeadingLevel> heading_of_style_name(std::string_view name) {
  std::string lower(zorl_common::utf::trim_white_space(name));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "title") return node::HeadingLevel(1);
  return import::heading_of_style(lower);
}

std::expected<std::optional<std::vector<std::uint8_t>>, ImportError> member(zip::Archive& archive,
                                                                            std::string_view name) {
  auto bytes = archive.member(name);
  if (!bytes && bytes.error() == zip::ReadError::TooLarge) {
    return std::unexpected(rejected(zip::message(bytes.error(), name)));
  }
  if (!bytes) return std::unexpected(rejected(fmt::format("{} could not be read", name)));
  return std::move(*bytes);
}

std::expected<std::vector<import::Block>, ImportError> read_docx(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() > import::kMaxFileSize) return std::unexpected(import::too_large());
  auto archive = zip::Archive::open(bytes);
  if (!archive) return std::unexpected(rejected("not a Word file"));

  auto document = member(*archive, kDocument);
  if (!document) return std::unexpected(document.error());
  if (!*document) return std::unexpected(rejected("no word/document.xml in it"));
  auto styles_xml = member(*archive, kStyles);
  if (!styles_xml) return std::unexpected(styles_xml.error());

  Styles styles;
  if (*styles_xml) {
    Parsed parsed;
    if (auto ok = parse(**styles_xml, kStyles, parsed); !ok) return std::unexpected(ok.error());
    styles = read_styles(parsed);
  }
  styles_xml->reset();

  Parsed parsed;
  if (auto ok = parse(**document, kDocument, parsed); !ok) return std::unexpected(ok.error());
  Body body{styles};
  const bool whole = walk(
      parsed,
      [&](Event event, pugi::xml_node element, std::string_view name) {
        return body.element(event, element, name);
      },
      [&](pugi::xml_node node) { return body.text(node); });
  if (body.pieces > import::kMaxPieces) return std::unexpected(import::too_many_pieces());
  if (!whole) return std::unexpected(rejected(fmt::format("{} is not UTF-8", kDocument)));
  return std::move(body.blocks);
}

}  // namespace quenna::docx::reading
