#include "core/markdown.hpp"

#include <absl/container/flat_hash_set.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "core/cursor.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::markdown {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

// ---------------------------------------------------------------------------------------
// Writing

// Characters that open inline markup wherever they stand.
bool always_escaped(char c) {
  switch (c) {
    case '*':
    case '<':
    case '[':
    case '\\':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Whether the '&' at `i` starts something the parser would decode as a character reference.
bool starts_reference(std::string_view t, std::size_t i) {
  std::size_t j = i + 1;
  if (j < t.size() && is_letter(t[j])) {
    while (j < t.size() && is_alnum(t[j])) ++j;
    return j < t.size() && t[j] == ';';
  }
  if (j >= t.size() || t[j] != '#') return false;
  // "&#x41;" is covered too: the 'x' is one of the letters.
  const std::size_t digits = ++j;
  while (j < t.size() && is_alnum(t[j])) ++j;
  return j > digits && j < t.size() && t[j] == ';';
}

// Whether the first character of `t` would otherwise open a block construct.
bool first_needs_escape(std::string_view t) {
  if (t.empty()) return false;
  const char c = t[0];
  if (c == '#') {
    std::size_t k = 0;
    while (k < t.size() && t[k] == '#') ++k;
    return k <= 6 && (k == t.size() || is_blank(t[k]));
  }
  if (c == '>') return true;
  if ((c == '*' || c == '+' || c == '-') &&
      (t.size() == 1 || is_blank(t[1]) || is_thematic_break(t))) {
    return true;
  }
  if (c == '_' && is_thematic_break(t)) return true;
  if (c == '-' || c == '=') {
    // A setext underline: the run, then only spaces and tabs.
    std::size_t k = 0;
    while (k < t.size() && t[k] == c) ++k;
    while (k < t.size() && is_blank(t[k])) ++k;
    if (k == t.size()) return true;
  }
  // A lone table delimiter cell such as ":-" or "--:" turns the line above into a table
  // header and vanishes itself; those without a colon are caught above.
  if (c == '-' || c == ':') {
    std::size_t k = t[0] == ':' ? 1 : 0;
    const std::size_t dashes = k;
    while (k < t.size() && t[k] == '-') ++k;
    if (k == dashes) return false;
    if (k < t.size() && t[k] == ':') ++k;
    while (k < t.size() && is_blank(t[k])) ++k;
    return k == t.size();
  }
  return false;
}

// Index of the '.' or ')' of an ordered-list marker at the start of `t`, if there is one.
std::optional<std::size_t> list_marker_end(std::string_view t) {
  std::size_t k = 0;
  while (k < t.size() && is_digit(t[k])) ++k;
  if (k == 0 || k == t.size() || (t[k] != '.' && t[k] != ')')) return std::nullopt;
  if (k + 1 < t.size() && !is_blank(t[k + 1])) return std::nullopt;
  return k;
}

// Index of the first '#' of a run at the end of a heading's text (trailing blanks aside)
// that the parser would strip as a closing sequence, if there is one.
std::optional<std::size_t> closing_sequence(std::string_view t) {
  std::size_t end = t.size();
  while (end > 0 && is_blank(t[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && t[start - 1] == '#') --start;
  if (start == end) return std::nullopt;
  if (start > 0 && !is_blank(t[start - 1])) return std::nullopt;
  return start;
}

// Blanks that the parser strips from either end of a line (or takes for indentation at its
// start): written as character references there, so that they stay text.
std::string_view blank_reference(char c) {
  switch (c) {
    case ' ':
      return "&#32;";
    case '\t':
      return "&#9;";
    case '\v':
      return "&#11;";
    case '\f':
      return "&#12;";
    default:
      return {};
  }
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where a URL that the autolink extension could pick up starts at `i` of `t`, the end of
// the run it would take it from: up to the next ASCII white space or '<'. Two forms: a
// scheme (http, https or ftp, any case, as the whole run of ASCII letters before "://"),
// and "www." after the line's start, white space or one of "*_~(". None elsewhere.
struct Url {
  std::size_t colon = 0;  // the scheme's ':', or none (0) for a "www." link
  std::size_t end = 0;
};
std::optional<Url> url_at(std::string_view t, std::size_t i) {
  auto end_of = [&](std::size_t from) {
    while (from < t.size() && !is_ascii_space(t[from]) && t[from] != '<') ++from;
    return from;
  };
  if (t.substr(i, 4) == "www.") {
    const bool after_delimiter = i == 0 || is_ascii_space(t[i - 1]) ||
                                 std::string_view("*_~(").find(t[i - 1]) != std::string_view::npos;
    if (!after_delimiter) return std::nullopt;
    return Url{0, end_of(i + 4)};
  }
  if (!is_letter(t[i]) || (i > 0 && is_letter(t[i - 1]))) return std::nullopt;
  std::size_t colon = i;
  while (colon < t.size() && is_letter(t[colon])) ++colon;
  if (t.substr(colon, 3) != "://") return std::nullopt;
  std::string scheme(t.substr(i, colon - i));
  for (char& c : scheme) c = static_cast<char>(c | 0x20);
  if (scheme != "http" && scheme != "https" && scheme != "ftp") return std::nullopt;
  return Url{colon, end_of(colon + 3)};
}

// Writes `t` (one block's text, no line breaks) with a backslash before every character
// that needs one. The rules only name ASCII characters, so working on UTF-8 bytes is the
// same as working on characters. `before_break` tells that a backslash line break follows.
void write_escaped(std::string_view t, bool heading, bool opens_text, bool before_break,
                   std::string& out) {
  std::optional<std::size_t> marker = list_marker_end(t);
  std::optional<std::size_t> closing = heading ? closing_sequence(t) : std::nullopt;
  // A "+++" line opening the text would start front matter on reading.
  const bool escape_first =
      first_needs_escape(t) ||
      (opens_text && t.starts_with("+++") &&
       std::all_of(t.begin() + 3, t.end(), [](char c) { return is_blank(c); }));
  auto needs_escape = [&](std::size_t i) {
    const char c = t[i];
    return (i == 0 && escape_first) || i == marker || i == closing || always_escaped(c) ||
           (c == '&' && starts_reference(t, i));
  };
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    // A carriage return (read from a character reference) would end the line wherever it
    // stands.
    if (c == '\r') {
      out += "&#13;";
      ++i;
      continue;
    }
    // Leading blanks would be indentation (a code block, or room before a heading, list or
    // quote marker) and blanks at either end are stripped: the outermost one is written as
    // a reference, which also makes it the line's first or last character.
    if ((i == 0 || i + 1 == t.size()) && !blank_reference(c).empty()) {
      out += blank_reference(c);
      ++i;
      continue;
    }
    if (const std::optional<Url> url = url_at(t, i)) {
      // The extension takes the link's bytes as they are written, backslashes included, up
      // to the next blank: a URL is left to it only when it needs no escape and ends at a
      // blank that stays one, or at the end of a line that no backslash line break follows
      // (an escaped '<' or a blank or carriage return written as a reference would join the
      // link).
      bool raw = url->end == t.size() ? !before_break
                                      : url->end + 1 < t.size() && is_ascii_space(t[url->end]) &&
                                            t[url->end] != '\r';
      for (std::size_t k = i; raw && k < url->end; ++k) raw = !needs_escape(k);
      if (raw) {
        out.append(t.substr(i, url->end - i));
        i = url->end;
        continue;
      }
      // In angle brackets the URL is taken literally, and it is still a link; the brackets
      // end it, and trailing punctuation stays outside as the extension would leave it.
      // References would be decoded inside; '|' and '[' are read before inline parsing.
      bool bracketable = url->colon != 0;
      for (std::size_t k = i; bracketable && k < url->end; ++k) {
        const auto b = static_cast<unsigned char>(t[k]);
        bracketable = b >= 0x20 && b != 0x7F && b != '>' && b != '|' && b != '[' &&
                      !(b == '&' && starts_reference(t, k));
      }
      if (bracketable) {
        std::size_t end = url->end;
        auto opens = [&](char open, char close) {
          return std::count(t.begin() + static_cast<std::ptrdiff_t>(i),
                            t.begin() + static_cast<std::ptrdiff_t>(end),
                            close) > std::count(t.begin() + static_cast<std::ptrdiff_t>(i),
                                                t.begin() + static_cast<std::ptrdiff_t>(end), open);
        };
        while (end > url->colon + 3 &&
               (std::string_view(".,:;!?'\"*_~").find(t[end - 1]) != std::string_view::npos ||
                (t[end - 1] == ')' && opens('(', ')')))) {
          --end;
        }
        out.push_back('<');
        out.append(t.substr(i, end - i));
        out.push_back('>');
        i = end;
        continue;
      }
      // Otherwise the link is broken up and the URL stays plain text: an escaped ':' or the
      // '.' of "www." no longer starts one.
      const std::size_t stop = url->colon != 0 ? url->colon : i + 3;
      out.append(t.substr(i, stop - i));
      out.push_back('\\');
      out.push_back(t[stop]);
      i = stop + 1;
      continue;
    }
    if (needs_escape(i)) out.push_back('\\');
    out.push_back(c);
    ++i;
  }
}

// Byte offsets of character offsets in one text, for offsets asked in increasing order (the
// blocks of a render map come in document order), so a whole document costs one pass.
class Offsets {
 public:
  explicit Offsets(std::string_view text) : text_(text) {}

  std::size_t byte_of(std::size_t chars) {
    if (chars < chars_) chars_ = bytes_ = 0;
    while (chars_ < chars && bytes_ < text_.size()) {
      std::size_t len = 1;
      zorl_common::utf::decode_at(text_, bytes_, &len);
      bytes_ += std::max<std::size_t>(len, 1);
      ++chars_;
    }
    return bytes_;
  }

 private:
  std::string_view text_;
  std::size_t chars_ = 0;
  std::size_t bytes_ = 0;
};

// ---------------------------------------------------------------------------------------
// Reading

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};
using Tree = std::unique_ptr<cmark_node, NodeDeleter>;

// Parses `text` as CommonMark with the GitHub extensions; null when the parser gives no tree.
Tree parse(std::string_view text) {
  // Registration fills a process-wide list without a lock; a static runs it exactly once.
  static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)registered;
  // Single tildes strike through too: the double-tilde option stays off.
  std::unique_ptr<cmark_parser, ParserDeleter> parser(
      cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8));
  if (!parser) return nullptr;
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return Tree(cmark_parser_finish(parser.get()));
}

// The line of `text` starting at `pos`, without its "\n", and where the next line starts.
std::pair<std::string_view, std::size_t> line_at(std::string_view text, std::size_t pos) {
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return {text.substr(pos), text.size()};
  return {text.substr(pos, nl - pos), nl + 1};
}

bool is_fence(std::string_view line, std::string_view fence) {
  if (!line.starts_with(fence)) return false;
  line.remove_prefix(fence.size());
  return std::all_of(line.begin(), line.end(), is_blank);
}

// `text` without a leading front matter block: a first line "---" or "+++" through the next
// line of the same three characters (trailing blanks allowed on both). Unclosed, it is text.
std::string_view without_front_matter(std::string_view text) {
  auto [first, pos] = line_at(text, 0);
  for (std::string_view fence : {"---", "+++"}) {
    if (!is_fence(first, fence)) continue;
    for (std::size_t p = pos; p < text.size();) {
      auto [line, next] = line_at(text, p);
      if (is_fence(line, fence)) return text.substr(next);
      p = next;
    }
  }
  return text;
}

// Labels of every "[^label]:" in `text`, in order of first appearance. This finds each
// footnote definition and possibly text that only looks like one.
std::vector<std::string_view> definition_labels(std::string_view text) {
  std::vector<std::string_view> labels;
  absl::flat_hash_set<std::string_view> seen;
  for (std::size_t at = text.find("[^"); at != std::string_view::npos;
       at = text.find("[^", at + 2)) {
    std::size_t end = at + 2;
    while (end < text.size() && !std::strchr("] \t\r\n", text[end]) && text[end] != '\0') ++end;
    if (end == at + 2 || end + 1 >= text.size() || text[end] != ']' || text[end + 1] != ':') {
      continue;
    }
    std::string_view label = text.substr(at + 2, end - at - 2);
    if (seen.insert(label).second) labels.push_back(label);
  }
  return labels;
}

// Parses `body`, keeping the footnote definitions nothing references: the parser drops
// those, so a paragraph of references to every definition label is added after the text and
// removed from the tree again. When that paragraph does not come out on its own (the text
// ends inside an unclosed fence or HTML block), the text is parsed as it is.
Tree parse_keeping_footnotes(std::string_view body) {
  const std::vector<std::string_view> labels = definition_labels(body);
  if (labels.empty()) return parse(body);
  std::string text(body);
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text.push_back('\n');
  const int first_line = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (std::string_view label : labels) {
    text += "[^";
    text += label;
    text += "]\n";
  }
  Tree tree = parse(text);
  if (!tree) return parse(body);
  for (cmark_node* n = cmark_node_first_child(tree.get()); n; n = cmark_node_next(n)) {
    if (cmark_node_get_type(n) == CMARK_NODE_PARAGRAPH &&
        cmark_node_get_start_line(n) == first_line) {
      cmark_node_unlink(n);
      cmark_node_free(n);
      return tree;
    }
  }
  return parse(body);
}

// The parser loses the text of a bracket that opens with "[^" and closes on a later line
// (no footnote label spans lines). A backslash before each such '[' keeps its text as text.
// Lines of code and HTML blocks in `tree` (parsed from `body`) are left alone. Returns
// whether anything was changed.
bool split_footnote_brackets(std::string_view body, cmark_node* tree, std::string& out) {
  std::vector<std::pair<int, int>> verbatim;  // first and last line of code and HTML blocks
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(tree));
  for (cmark_event_type e; (e = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(n);
    if (e == CMARK_EVENT_ENTER &&
        (type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK)) {
      verbatim.emplace_back(cmark_node_get_start_line(n), cmark_node_get_end_line(n));
    }
  }
  // Footnote bodies come after the text in the tree: put the blocks back in line order.
  std::sort(verbatim.begin(), verbatim.end());
  std::size_t next_block = 0;
  out.clear();
  bool changed = false;
  int line = 1;
  std::size_t copied = 0;
  // The next ']' and "\n" at or after a position, found again only once passed, so the
  // scan stays linear.
  std::size_t close = 0;
  std::size_t nl = 0;
  for (std::size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i] == '\n') ++line;
    if (body[i] != '[' || body[i + 1] != '^') continue;
    while (next_block < verbatim.size() && verbatim[next_block].second < line) ++next_block;
    if (next_block < verbatim.size() && verbatim[next_block].first <= line) continue;
    std::size_t backslashes = 0;
    while (backslashes < i && body[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) continue;  // an escaped '[' opens nothing
    if (close != std::string_view::npos && close < i + 2) close = body.find(']', i + 2);
    if (nl != std::string_view::npos && nl < i + 2) nl = body.find('\n', i + 2);
    if (close == std::string_view::npos || nl == std::string_view::npos || nl > close) continue;
    out.append(body.substr(copied, i - copied));
    out.push_back('\\');
    copied = i;
    changed = true;
  }
  out.append(body.substr(copied));
  return changed;
}

// What the walk does with a syntax node.
enum class Action : std::uint8_t {
  Children,   // read the children in order
  Paragraph,  // a paragraph: its inlines make one block
  Heading,    // a heading: as a paragraph, closed with the heading's level
  Push,       // inline text: push the literal
  SoftBreak,  // a line break in the source: read as a space
  HardBreak,  // finish the line
  Code,       // a code block: its lines, as they are
  Html,       // HTML: the text between the tags
  Row,        // a table row: its cells joined by tabs, one block
  Cell,       // a table cell
  Skip,       // nothing of it is kept, children included
};

Action action_of(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:  // task-list items too
    case CMARK_NODE_FOOTNOTE_DEFINITION:
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_LINK:  // autolinks too
      return Action::Children;
    case CMARK_NODE_PARAGRAPH:
      return Action::Paragraph;
    case CMARK_NODE_HEADING:
      return Action::Heading;
    case CMARK_NODE_TEXT:
    case CMARK_NODE_CODE:
      return Action::Push;
    case CMARK_NODE_SOFTBREAK:
      return Action::SoftBreak;
    case CMARK_NODE_LINEBREAK:
      return Action::HardBreak;
    case CMARK_NODE_CODE_BLOCK:
      return Action::Code;
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_HTML_INLINE:
      return Action::Html;
    default:
      break;
  }
  // Extension nodes are known by name only.
  const char* name = cmark_node_get_type_string(node);
  if (!name) return Action::Skip;
  const std::string_view type(name);
  if (type == "table" || type == "strikethrough") return Action::Children;
  if (type == "table_row" || type == "table_header") return Action::Row;
  if (type == "table_cell") return Action::Cell;
  return Action::Skip;
}

// The text of HTML: tags removed (an unclosed '<' removes the rest), then the five
// references HTML escaping writes decoded; any other '&' stays.
std::string html_text(std::string_view html) {
  std::string stripped;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      stripped.push_back(html[i++]);
      continue;
    }
    const std::size_t close = html.find('>', i);
    if (close == std::string_view::npos) break;
    i = close + 1;
  }
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  std::string_view rest = stripped;
  while (!rest.empty()) {
    bool decoded = false;
    if (rest.front() == '&') {
      for (auto [reference, c] : kReferences) {
        if (!rest.starts_with(reference)) continue;
        out.push_back(c);
        rest.remove_prefix(reference.size());
        decoded = true;
        break;
      }
    }
    if (decoded) continue;
    out.push_back(rest.front());
    rest.remove_prefix(1);
  }
  return out;
}

std::string_view literal_of(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? std::string_view(literal) : std::string_view();
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool is_thematic_break(std::string_view line) {
  std::size_t count = 0;
  char mark = 0;
  for (char c : line) {
    if (is_blank(c)) continue;
    if (count == 0) {
      if (c != '*' && c != '-' && c != '_') return false;
      mark = c;
    } else if (c != mark) {
      return false;
    }
    ++count;
  }
  return count >= 3;
}

std::expected<std::string, render::RenderError> range_to_markdown(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration, std::size_t start,
    std::size_t end) {
  std::expected<std::string, render::RenderError> rendered = render::render(root, configuration);
  if (!rendered) return std::unexpected(rendered.error());
  const std::string_view text = *rendered;
  const std::size_t n = zorl_common::utf::scalar_count(text);
  const cursor::RenderMap map = cursor::RenderMap::build(root, configuration);

  // The blocks to write, each with the line breaks that separate it from the one before:
  // the most of its own and those of the empty blocks left out since (an empty line that
  // opens a paragraph must not join the paragraph to the block before it).
  struct Written {
    std::string_view text;
    std::optional<node::HeadingLevel> heading;
    std::size_t breaks;
    std::string joined;  // when not empty, a heading's text with its line breaks as spaces
  };
  std::vector<Written> written;
  Offsets offsets(text);
  std::size_t breaks = 0;
  for (const cursor::RenderBlock& block : map.blocks()) {
    breaks = std::max(breaks, block.breaks);
    const std::size_t lo = std::max(start, block.start);
    const std::size_t hi = std::min({end, block.end, n});
    if (block.start < block.end) {
      if (lo >= hi) continue;
    } else if (start > block.start || block.end > end) {
      continue;
    }
    const bool empty = lo >= hi;
    if (empty && !block.heading) continue;
    std::string_view t;
    if (!empty) {
      const std::size_t from = offsets.byte_of(lo);
      t = text.substr(from, offsets.byte_of(hi) - from);
    }
    // A heading is one line: a line break inside it is written as a space, so that it reads
    // back as one heading with the same words rather than a heading and a paragraph.
    if (!written.empty() && written.back().heading && !block.heading && breaks < 2) {
      Written& heading = written.back();
      if (!t.empty()) {
        if (heading.joined.empty()) heading.joined = heading.text;
        if (!heading.joined.empty()) heading.joined.push_back(' ');
        heading.joined += t;
      }
      breaks = 0;
      continue;
    }
    written.push_back(Written{t, block.heading, breaks, {}});
    breaks = 0;
  }

  std::string out;
  for (std::size_t k = 0; k < written.size(); ++k) {
    const Written& block = written[k];
    const bool before_break = k + 1 < written.size() && written[k + 1].breaks < 2;
    if (k > 0) out += block.breaks >= 2 ? "\n\n" : "\\\n";
    const std::string_view body = block.joined.empty() ? block.text : block.joined;
    if (block.heading) {
      out.append(block.heading->get(), '#');
      if (body.empty()) continue;
      out.push_back(' ');
    }
    write_escaped(body, block.heading.has_value(), k == 0, before_break, out);
  }
  return out;
}

std::vector<import::Block> plain_blocks(std::string_view text) {
  std::vector<import::Block> blocks;
  for (std::string_view paragraph : import::paragraphs_of(text)) {
    import::Block block;
    for (std::size_t pos = 0;;) {
      const std::size_t nl = paragraph.find('\n', pos);
      if (nl == std::string_view::npos) {
        block.lines.emplace_back(paragraph.substr(pos));
        break;
      }
      block.lines.emplace_back(paragraph.substr(pos, nl - pos));
      pos = nl + 1;
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

import::ImportError too_large(){return import::ImportError::rejected(
    "", fmt::format("too large to read as Markdown (over {} MiB, or over {} lines and marks)",
                    kMaxMarkdownSize >> 20, import::grouped(kMaxMarkdownMarks)));
}  // namespace quenna::markdown

std::expected<std::vector<import::Block>, import::ImportError> from_markdown(
    std::string_view text) {
  // The parser aborts the process when an allocation fails, so what it is handed is bounded
  // first, by counting what can make it allocate.
  std::size_t marks = 0;
  // The parser's table rows take time quadratic in their cells, so the bars on one line
  // (each can open a cell) are bounded as well.
  std::size_t bars = 0;
  std::size_t most_bars = 0;
  for (std::size_t i = 0; i < text.size() && i <= kMaxMarkdownSize; ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    const bool punctuation = (b >= '!' && b <= '/') || (b >= ':' && b <= '@') ||
                             (b >= '[' && b <= '`') || (b >= '{' && b <= '~');
    if (punctuation || c == '\n' || c == '\r' || c == 'w' || c == 'W') ++marks;
    if (c == '|') most_bars = std::max(most_bars, ++bars);
    if (c == '\n' || c == '\r') bars = 0;
  }
  if (text.size() > kMaxMarkdownSize || marks > kMaxMarkdownMarks) {
    return std::unexpected(too_large());
  }
  // A row of n cells is written with up to n + 1 bars.
  if (most_bars > kMaxTableCells + 1) {
    return std::unexpected(import::ImportError::rejected(
        "", fmt::format("too large to read as Markdown (a table row of over {} cells)",
                        import::grouped(kMaxTableCells))));
  }
  // The parser's own repair of ill-formed UTF-8 and NUL can cut a character in two inside a
  // footnote label, so both are repaired before it sees the text.
  std::string normalised = import::newlines(zorl_common::utf::sanitize_utf8(text));
  // In one pass: replacing each NUL in place would move the rest of the text every time.
  if (normalised.find('\0') != std::string::npos) {
    std::string replaced;
    for (const char c : normalised) {
      if (c == '\0') {
        replaced += "\uFFFD";
      } else {
        replaced.push_back(c);
      }
    }
    normalised = std::move(replaced);
  }
  const std::string_view body = without_front_matter(normalised);
  // Without a tree the text is read plainly, its lines bounded by the marks counted above.
  auto plain = [&]() -> std::expected<std::vector<import::Block>, import::ImportError> {
    std::vector<import::Block> blocks = plain_blocks(body);
    std::size_t pieces = 0;
    for (const import::Block& block : blocks) pieces += block.lines.size();
    if (pieces > import::kMaxPieces) return std::unexpected(import::too_many_pieces());
    return blocks;
  };
  Tree tree = parse_keeping_footnotes(body);
  if (!tree) return plain();
  std::string patched;
  if (split_footnote_brackets(body, tree.get(), patched)) {
    // One tree at a time: the first is let go before the second is built.
    tree.reset();
    tree = parse_keeping_footnotes(patched);
    if (!tree) tree = parse_keeping_footnotes(body);
    if (!tree) return plain();
  }
  Reading reading;
  reading.read(tree.get());
  if (reading.over()) return std::unexpected(import::too_many_pieces());
  // The parser can still cut a character in two in the literal text of an unresolved
  // footnote bracket; no ill-formed UTF-8 may reach a document.
  for (import::Block& block : reading.blocks) {
    for (std::string& line : block.lines) {
      if (!zorl_common::utf::is_valid_utf8(line)) line = zorl_common::utf::sanitize_utf8(line);
    }
  }
  return std::move(reading.blocks);
}

void Reading::push(std::string_view text) {
  const std::size_t from = line.size();
  line += text;
  std::replace(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), '\n', ' ');
}

void Reading::raw(std::string_view text) {
  std::size_t nl = text.find('\n');
  line += text.substr(0, nl);
  while (nl != std::string_view::npos) {
    if (++pieces > import::kMaxPieces) return;
    lines.push_back(std::move(line));
    const std::size_t next = text.find('\n', nl + 1);
    line.assign(text.substr(nl + 1, next == std::string_view::npos ? next : next - nl - 1));
    nl = next;
  }
}

void Reading::block(std::optional<node::HeadingLevel> heading) {
  if (++pieces > import::kMaxPieces) return;
  lines.push_back(std::move(line));
  line.clear();
  const bool all_empty =
      std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return l.empty(); });
  if (heading || !all_empty) blocks.push_back(import::Block{std::move(lines), heading});
  lines.clear();
}

void Reading::read(cmark_node* node) {
  if (!node) return;
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(node));
  // The enclosing `in_paragraph` of each open paragraph or heading.
  std::vector<bool> outer;
  // Each open table row's cell texts, and the row's reading state while a cell is read.
  struct Saved {
    std::vector<std::string> lines;
    std::string line;
    bool in_paragraph;
  };
  std::vector<std::vector<std::string>> rows;
  std::vector<Saved> saved;

  cmark_event_type event;
  while (!over() && (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* current = cmark_iter_get_node(iter.get());
    const bool enter = event == CMARK_EVENT_ENTER;
    switch (action_of(current)) {
      case Action::Children:
        break;
      case Action::Paragraph:
      case Action::Heading:
        if (enter) {
          outer.push_back(in_paragraph);
          in_paragraph = true;
          break;
        }
        if (!outer.empty()) {
          in_paragraph = outer.back();
          outer.pop_back();
        }
        if (action_of(current) == Action::Paragraph) {
          block(std::nullopt);
        } else {
          const int depth = std::clamp(cmark_node_get_heading_level(current), 0, 6);
          block(node::HeadingLevel(static_cast<std::uint8_t>(depth)));
        }
        break;
      case Action::Push:
        push(literal_of(current));
        break;
      case Action::SoftBreak:
        push("\n");
        break;
      case Action::HardBreak:
        ++pieces;
        lines.push_back(std::move(line));
        line.clear();
        break;
      case Action::Code: {
        // The literal ends in the newline of its last line, which is no line of its own.
        std::string_view code = literal_of(current);
        if (code.ends_with('\n')) code.remove_suffix(1);
        raw(code);
        block(std::nullopt);
        break;
      }
      case Action::Html: {
        const std::string text = html_text(literal_of(current));
        if (in_paragraph) {
          push(text);
        } else {
          raw(zorl_common::utf::trim_white_space(text));
          block(std::nullopt);
        }
        break;
      }
      case Action::Row:
        if (enter) {
          rows.emplace_back();
          break;
        }
        if (!rows.empty()) {
          std::string joined;
          for (std::size_t i = 0; i < rows.back().size(); ++i) {
            if (i > 0) joined.push_back('\t');
            joined += rows.back()[i];
          }
          rows.pop_back();
          push(joined);
          block(std::nullopt);
        }
        break;
      case Action::Cell:
        // Outside a row a cell is read like any container.
        if (rows.empty()) break;
        if (enter) {
          saved.push_back(Saved{std::move(lines), std::move(line), in_paragraph});
          lines.clear();
          line.clear();
          in_paragraph = true;
          break;
        }
        if (!saved.empty()) {
          std::string cell;
          for (const std::string& l : lines) {
            cell += l;
            cell.push_back(' ');
          }
          cell += line;
          rows.back().push_back(std::move(cell));
          lines = std::move(saved.back().lines);
          line = std::move(saved.back().line);
          in_paragraph = saved.back().in_paragraph;
          saved.pop_back();
        }
        break;
      case Action::Skip:
        // Jump past the node's exit, leaving its children unread.
        if (enter) cmark_iter_reset(iter.get(), current, CMARK_EVENT_EXIT);
        break;
    }
  }
}

}  // namespace quenna::markdown
