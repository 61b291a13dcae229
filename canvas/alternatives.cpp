/*
 * Turns the takes of a choice point into short one-line rows and draws them, with misspellings
 * underlined, in a popup list. Rows come from `alternatives_of`, which renders each take and
 * passes the result through `row_text`. An `AlternativeList` then owns the rows, and
 * `with_checker` fills a second vector of marks that runs parallel to them. Marks are byte offsets
 * into the shortened row text, so they must be computed after the cut and asked for again if the
 * text changes. On drawing, `render_row` goes through `render_item` to `runs`, which splits the
 * text at those offsets.
 */
#include "canvas/alternatives.hpp"

#include <algorithm>
#include <utility>

#include "core/render.hpp"
#include "core/tree.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/theme.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_canvas::alternatives {

namespace {

// Whether byte `at` of `text` starts a character (or is its end).
bool on_character_boundary(std::string_view text, std::size_t at) {
  if (at == 0 || at == text.size()) return true;
  if (at > text.size()) return false;
  // UTF-8 continuation bytes have the form 10xxxxxx. In "é" (C3 A9), offset 1 holds A9, and A9 &
  // C0 is 80, so it is not a boundary.
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

ui::TextRun run_in(const ui::TextStyle& style, std::size_t len) {
  ui::TextRun run;
  run.len = len;
  run.font = style.font();
  run.color = style.color;
  run.underline = style.underline;
  run.strikethrough = style.strikethrough;
  return run;
}

}  // namespace

std::string row_text(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  // A space is owed, not yet written. It is paid only when another character follows, which trims
  // both ends: "  a \n b " becomes "a b".
  bool gap = false;
  // Characters up to the 56th, plus one to tell that there are more.
  for (std::size_t at = 0; at < text.size() && characters <= kRowCharacters;) {
    if (const std::size_t white = zorl_common::utf::white_space_at(text, at); white > 0) {
      gap = !out.empty();
      at += white;
      continue;
    }
    if (gap) {
      out.push_back(' ');
      ++characters;
      gap = false;
    }
    std::size_t length = 1;
    (void)zorl_common::utf::decode_at(text, at, &length);
    // A zero length would count a character without adding any bytes.
    length = std::max<std::size_t>(length, 1);
    out.append(text.substr(at, length));
    ++characters;
    at += length;
  }
  // The count, not the input left over, decides: 56 characters followed only by white space return
  // uncut. A space and its next character are added in one pass, so the count may reach 58.
  if (characters <= kRowCharacters) return out;
  // Keep the first 55 characters.
  std::size_t cut = 0;
  // `cut` is a byte offset moved on by whole characters, so the resize never splits one: 57 "é"
  // take 114 bytes and are cut at 110.
  for (std::size_t kept = 0; kept < kRowCharacters - 1; ++kept) {
    std::size_t length = 1;
    (void)zorl_common::utf::decode_at(out, cut, &length);
    cut += std::max<std::size_t>(length, 1);
  }
  out.resize(cut);
  out += "…";
  return out;
}

std::vector<Alternative> alternatives_of(
    const quenna::node::Node& root,
    const absl::flat_hash_map<quenna::Ulid, quenna::Ulid>& configuration, const quenna::Ulid& alt) {
  std::vector<Alternative> out;
  const quenna::node::Node* node = quenna::tree::find_node(root, alt);
  if (node == nullptr) return out;
  const auto* point = node->get_if<quenna::node::Alt>();
  if (point == nullptr) return out;
  for (std::size_t i = 0; i < point->children.size(); ++i) {
    const quenna::node::Node& take = point->children[i];
    std::optional<std::string> label;
    // `labels` may be shorter than `children`; takes past its end get no label.
    if (i < point->labels.size()) label = point->labels[i];
    const auto rendered = quenna::render::render(take, configuration);
    // A take that fails to render still gets a row, so row numbers match the positions in
    // `children`.
    out.push_back({take.id(), rendered ? row_text(*rendered) : std::string(), std::move(label)});
  }
  return out;
}

std::vector<std::vector<spelling::ByteRange>> check(const std::vector<Alternative>& items,
                                                    const Misspelled& misspelled) {
  std::vector<std::vector<spelling::ByteRange>> out;
  out.reserve(items.size());
  for (const Alternative& item : items) out.push_back(misspelled(item.text));
  return out;
}

// `misspelled_` is sized from the member `items_`, as the parameter has been moved from by then.
// This needs `items_` declared before `misspelled_` in the class.
AlternativeList::AlternativeList(std::vector<Alternative> items, std::size_t selected,
                                 ui::Hsla misspelling)
    : items_(std::move(items)),
      misspelled_(items_.size()),
      selected_(selected),
      misspelling_(misspelling) {}

AlternativeList AlternativeList::with_checker(
    const std::shared_ptr<spelling::SpellChecker>& checker) && {
  misspelled_ = check(items_, [&](std::string_view text) { return checker->misspelled(text); });
  return std::move(*this);
}

std::vector<ui::TextRun> AlternativeList::runs(std::size_t row, const ui::TextStyle& style,
                                               ui::Hsla misspelling) const {
  std::vector<ui::TextRun> out;
  if (row >= items_.size()) return out;
  const std::string& text = items_[row].text;
  // End of the bytes already covered by runs. With 10 bytes and marks [2,5) and [4,7), the runs
  // are 2 plain, 3 marked and 5 plain; the second mark is dropped because 4 < 5. The lengths add
  // up to the text's size.
  std::size_t p = 0;
  for (const spelling::ByteRange& range : misspelled_[row]) {
    // A skipped mark leaves `p` alone, so its bytes fall into the next plain run.
    if (range.start < p || range.start >= range.end || range.end > text.size() ||
        !on_character_boundary(text, range.start) || !on_character_boundary(text, range.end)) {
      continue;
    }
    if (range.start > p) out.push_back(run_in(style, range.start - p));
    ui::TextRun marked = run_in(style, range.end - range.start);
    marked.underline = ui::UnderlineStyle{1, misspelling, false};
    out.push_back(std::move(marked));
    p = range.end;
  }
  if (p < text.size()) out.push_back(run_in(style, text.size() - p));
  return out;
}

std::optional<ui::AnyElement> AlternativeList::render_item(std::size_t row, ui::App& app) const {
  if (row >= items_.size()) return std::nullopt;
  const ui::kit::Theme& theme = ui::kit::theme(app);
  const Alternative& item = items_[row];
  ui::TextStyle style;
  style.family = theme.font_family;
  style.size = theme.rem_size;
  style.color = theme.colors.popover_foreground;
  ui::Div box =
      ui::div().id("alternative-" + item.take.to_string()).flex_col().min_w(ui::Length::px(0));
  if (item.label && !item.label->empty()) {
    std::move(box).child(ui::div()
                             .text_size_rems(0.75f)
                             .text_color(theme.colors.muted_foreground)
                             .truncate()
                             .child(ui::text(*item.label)));
  }
  std::move(box).child(
      ui::div().truncate().child(ui::Text(item.text, runs(row, style, misspelling_))));
  return ui::AnyElement(std::move(box));
}

ui::AnyElement AlternativeList::render_row(std::size_t row, bool, ui::Window&, ui::App& app) {
  std::optional<ui::AnyElement> item = render_item(row, app);
  // The list needs an element for any row, so one past the end gives an empty box.
  return item ? std::move(*item) : ui::AnyElement(ui::div());
}

ui::AnyElement AlternativesPopup::into_overlay() && {
  // Copied out first, since the order in which the call's arguments are evaluated is not fixed and
  // one of them moves from `*this`.
  const ui::Bounds anchor = anchor_;
  return ui::kit::overlay(ui::AnyElement(std::move(*this)), anchor);
}

ui::AnyElement AlternativesPopup::render(ui::Window&, ui::App&) {
  ui::kit::Record record;
  record.id = std::string(kId);
  record.kind = "popup";
  report(std::move(record));
  std::vector<ui::BoxShadow> shadows;
  if (lift_.shadow) shadows.push_back({*lift_.shadow, {0, 2}, 6, 0});
  // The outline is a one-pixel spread of the edge colour.
  shadows.push_back({lift_.edge, {0, 0}, 0, 1});
  return ui::div()
      .id(std::string(kId))
      .absolute()
      .w(ui::Length::px(kPopupWidth))
      .flex_col()
      .bg(lift_.fill)
      .rounded(4)
      .shadow(std::move(shadows))
      .occlude()
      .p(ui::Length::rems(0.25f))
      .child(ui::kit::List("quenna-alternatives-list", list_).max_height(kListMaxHeight));
}

}  // namespace quenna_canvas::alternatives
