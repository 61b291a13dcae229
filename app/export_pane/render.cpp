/*
 * Turns the state of the export pane into what is drawn. The helpers in `render` take plain values
 * and return labels, a shortened destination, a percentage and the look of a checklist line;
 * `ExportPane::render` first reads stale lines, then builds header, list and foot from those
 * results. Lines outside the view are replaced by spacers, so `line_of`, the spacers and
 * `scroll_to_selected` must agree on one line height and one top padding. Handlers reach the pane
 * through a weak handle and change it by calling its methods.
 */
#include "app/export_pane/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "app/document.hpp"
#include "app/export_pane.hpp"
#include "app/export_pane/writing.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/checkbox.hpp"
#include "ui/kit/clip.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/progress.hpp"
#include "ui/kit/scrollbar.hpp"
#include "ui/kit/theme.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::export_pane::render {

namespace {

// The two limits must stay one apart: a text of 38 characters is shown as it is, and a shortened
// one may be just as long.
constexpr std::size_t kLongFrom = 39;  // characters from which the destination is shortened
constexpr std::size_t kShortest = 38;  // characters a shortened destination keeps at most

// Counts Unicode scalar values, not bytes: "…" takes three bytes in UTF-8 but counts as one
// character against the limits above.
std::size_t characters(std::string_view text) { return zorl_common::utf::scalar_count(text); }

// Keeps empty parts, so "/a/b" gives "", "a", "b" and joining with slashes restores the text. The
// result has at least one part even for empty text, which `shorten` relies on for `size() - 1` and
// `back()`. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_at_slashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// p0/…/p(first - 1)/…/pi/…/pk: the first `keep` parts, "…", then parts `from` to the end.
std::string joined(const std::vector<std::string_view>& parts, std::size_t keep, std::size_t from) {
  std::string out;
  for (std::size_t i = 0; i < keep; ++i) {
    out.append(parts[i]);
    out += '/';
  }
  out += "…";
  for (std::size_t i = from; i < parts.size(); ++i) {
    out += '/';
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

// No count gives the bare label, and `ExportPane::render` disables the button in that same case.
std::string go_label(const std::optional<quenna::Natural>& count) {
  if (!count) return "Export";
  if (*count == quenna::Natural(1)) return "Export 1 File";
  return fmt::format("Export {} Files", writing::grouped(*count));
}

// Both paths are sanitized before they are compared, and trailing slashes are taken off the home
// folder, so "/home/me/" still matches "/home/me/book", which becomes "~/book".
std::string relative_to_home(const std::filesystem::path& path,
                             const std::optional<std::filesystem::path>& home) {
  const std::string whole = zorl_common::utf::sanitize_utf8(path.string());
  if (!home) return whole;
  std::string root = zorl_common::utf::sanitize_utf8(home->string());
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  // An empty home would match the start of every path and put "~" before absolute ones; a home of
  // "/" would turn the root itself into "~".
  if (root.empty() || root == "/") return whole;
  if (whole == root) return "~";
  // The slash after the prefix is required so that a home of "/home/me" does not claim
  // "/home/me2/book".
  if (whole.starts_with(root) && whole.size() > root.size() && whole[root.size()] == '/') {
    return "~" + whole.substr(root.size());
  }
  return whole;
}

// Tries the first two components with as many last ones as fit, then the first component alone,
// then just the last. `i` grows, so the first text that fits drops the fewest components. For
// "~/Documents/Writing/Novels/Drafts/Export 12" (43 characters), `i` = 3 gives
// "~/Documents/…/Novels/Drafts/Export 12" (37), which is returned. The last component is kept
// whole in every case. An absolute path has an empty first part, so its one-component form starts
// with "/…".
std::string shorten(std::string_view full) {
  if (characters(full) < kLongFrom) return std::string(full);
  const std::vector<std::string_view> parts = split_at_slashes(full);
  const std::size_t k = parts.size() - 1;
  if (parts.size() >= 4) {
    for (std::size_t i = 3; i <= k; ++i) {
      std::string text = joined(parts, 2, i);
      if (characters(text) <= kShortest) return text;
    }
  }
  if (parts.size() >= 3) {
    for (std::size_t i = 2; i <= k; ++i) {
      std::string text = joined(parts, 1, i);
      if (characters(text) <= kShortest) return text;
    }
  }
  return "…/" + std::string(parts.back());
}

// `leading` followed by `name` always spells the shortened text, so the foot can draw the two side
// by side in different weights. `full` stays unshortened for the tooltip.
Destination destination(const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& home) {
  Destination out;
  out.full = relative_to_home(path, home);
  std::string shown = shorten(out.full);
  out.name = document::name_of(path);
  if (shown.ends_with(out.name)) {
    out.leading = shown.substr(0, shown.size() - out.name.size());
  } else {
    // "~" alone, or a root: the whole text is the name.
    out.name = shown;
  }
  return out;
}

// The total goes through its decimal text to become a double, which is precise enough for a bar:
// 50 of 200 gives 25.
float progress_percent(std::uint64_t written, const quenna::Natural& total) {
  const std::string digits = total.to_decimal();
  char* end = nullptr;
  const double whole = std::strtod(digits.c_str(), &end);
  // Written as `!(whole > 0)` so that a NaN is turned away along with zero, before the division.
  if (end == digits.c_str() || !(whole > 0)) return 0;
  return static_cast<float>(std::min(static_cast<double>(written) / whole * 100.0, 100.0));
}

std::string progress_text(std::uint64_t written, const quenna::Natural& total) {
  return fmt::format("{} of {}", writing::grouped(written), writing::grouped(total));
}

// Dimming replaces the alpha of a take's text instead of multiplying it, so it must come after the
// take's own setting. Opacity does multiply: a dimmed line has 0.6, and 0.3 while a job runs.
Look look(const checklist::Checklist& list, const checklist::Tallies& tallies,
          const checklist::Item& item, bool running, bool dark) {
  Look out;
  out.dimmed = list.dimmed(item);
  if (item.take() != nullptr) out.text_alpha = dark ? 0.6f : 0.7f;
  if (out.dimmed) {
    out.text_alpha = dark ? 0.4f : 0.55f;
    out.opacity = 0.6f;
  }
  // While a job runs the whole list is drawn at half strength.
  if (running) out.opacity *= 0.5f;
  if (const auto* take = item.take()) {
    auto found = tallies.find(take->choice);
    // True when this take is checked and its choice point has no other checked take; locking the
    // box then keeps the last one from being unchecked. The tooltip is given only if the line is
    // not dimmed, since a dimmed box is locked for another reason.
    const bool only =
        list.is_checked(take->take) && found != tallies.end() && found->second.checked == 1;
    out.check_disabled = running || only || out.dimmed;
    if (only && !out.dimmed) out.tooltip = std::string(kKeepsOneTake);
  }
  if (const auto* choice = item.choice(); choice != nullptr && !out.dimmed) {
    auto found = tallies.find(choice->choice);
    const checklist::Tally tally = found == tallies.end() ? checklist::Tally{} : found->second;
    out.count = fmt::format("{} of {}", tally.checked, tally.takes);
  }
  return out;
}

std::string_view close_tooltip(bool running) { return running ? "Cancel" : "Hide Export All"; }

}  // namespace quenna_app::export_pane::render

// ---- the pane's view ----

namespace quenna_app::export_pane {

namespace {

using ui::Length;

// Fixed height of each line in pixels. Spacers, the choice of lines in view and scrolling all
// multiply by it, so a line that grew with its content would put them out of step.
constexpr float kLineHeight = 32;
// Indent for each level. The icon slot starts at 12 + 24 × depth and is 16 wide, so its centre
// falls at 20 + 24 × depth, where deeper lines draw their guide. At depth 2 the guides are at 20
// and 44, the slot at 60 to 76 and the text at 84.
constexpr float kLevel = 24;

// Runs `f(pane, cx)` in an update of the pane, from a handler of its view.
template <class F>
auto on_pane(ui::WeakEntity<ExportPane> weak, F f) {
  return [weak, f](auto&&... args) {
    // The handlers take different arguments but all end with the app, so the last argument is
    // picked whatever their number.
    ui::App& app = std::get<sizeof...(args) - 1>(std::forward_as_tuple(args...));
    (void)weak.update(app, [&](ExportPane& pane, ui::Context<ExportPane>& cx) { f(pane, cx); });
  };
}

ui::AnyElement line_of(const ExportPane& pane, const checklist::Tallies& tallies, const Item& item,
                       std::size_t index, bool focused, ui::WeakEntity<ExportPane> weak,
                       ui::App& app) {
  const ui::kit::Theme& theme = ui::kit::theme(app);
  const bool running = pane.running.has_value();
  const render::Look look = render::look(pane.checklist, tallies, item, running, theme.is_dark());
  const ui::Hsla text = theme.colors.foreground;
  const float depth = static_cast<float>(item.depth());
  // Opacity is folded into each colour's alpha here, not set on the element. A dimmed take in the
  // dark theme during a job gets 0.4 × 0.6 × 0.5 = 0.12 of the foreground's alpha. The selection's
  // background and focus ring skip this and keep their strength.
  const auto dim = [&](ui::Hsla color, float alpha) {
    return color.with_alpha(color.a * alpha * look.opacity);
  };
  ui::Div line = ui::div()
                     .id(item.key())
                     .relative()
                     .flex_row()
                     .items(ui::Align::Center)
                     .w(Length::full())
                     .h(Length::px(kLineHeight))
                     .overflow_hidden()
                     .pl(Length::px(36 + kLevel * depth))
                     .pr(Length::rems(0.75f))
                     .text_size(13)
                     .text_color(dim(text, look.text_alpha));
  for (std::size_t level = 0; level < item.depth(); ++level) {
    // Relies on the builder calls changing `line` in place, as their return value is dropped and
    // `line` is used again below.
    std::move(line).child(ui::div()
                              .absolute()
                              .top(Length::px(0))
                              .bottom(Length::px(0))
                              .left(Length::px(20 + kLevel * static_cast<float>(level)))
                              .w(Length::px(1))
                              .bg(dim(text, 0.08f)));
  }
  ui::Div slot = ui::div()
                     .absolute()
                     .top(Length::px(0))
                     .bottom(Length::px(0))
                     .left(Length::px(12 + kLevel * depth))
                     .w(Length::px(16))
                     .flex_row()
                     .items(ui::Align::Center)
                     .justify(ui::Justify::Center);
  // Selection is matched by key, not by index, and wins over the hover colour. Other lines lose
  // their hover while a job runs.
  if (pane.selected && *pane.selected == item.key()) {
    std::move(line).bg(text.with_alpha(text.a * 0.05f));
    if (focused) std::move(line).border(ui::Edges::all(1), theme.colors.ring);
  } else if (!running) {
    const ui::Hsla hover = text.with_alpha(text.a * 0.03f);
    std::move(line).hover([hover](ui::Style& s) { s.background = hover; });
  }
  if (const auto* heading = std::get_if<Item::Heading>(&item.value)) {
    // `index` counts from the start of the whole list, not of the lines in view, so scrolling does
    // not take the rule off a heading.
    if (index > 0) {
      std::move(line).border(ui::Edges{1, 0, 0, 0}, dim(theme.colors.border, 0.08f));
    }
    return std::move(line)
        .font_weight(500)
        .child(std::move(slot).child(
            ui::kit::icon(fmt::format("heading-{}", heading->level)).size(16).color(dim(text, 1))))
        .child(ui::div().flex_1().truncate().child(ui::text(heading->label)));
  }
  if (const auto* choice = item.choice()) {
    const float branch = theme.is_dark() ? 0.35f : 0.45f;
    ui::Div label = ui::div().flex_1().truncate().child(ui::text(choice->text));
    if (choice->named) std::move(label).italic();
    std::move(line)
        .child(std::move(slot).child(ui::kit::icon("git-branch").size(16).color(dim(text, branch))))
        .child(std::move(label));
    if (look.count) {
      std::move(line).child(ui::div()
                                .ml(Length::rems(0.5f))
                                .text_size(12)
                                .text_color(dim(theme.colors.muted_foreground, 1))
                                .child(ui::text(*look.count)));
    }
    // The id is copied into the handler because the checklist, and `item` with it, may be read
    // anew before the click.
    const quenna::Ulid id = choice->choice;
    return std::move(line).on_click(
        on_pane(weak, [id](ExportPane& p, ui::Context<ExportPane>& cx) { p.reveal(id, cx); }));
  }
  // What is neither a heading nor a choice point must be a take: the pointer is used unchecked, so
  // a further kind of item needs its own branch above.
  const auto* take = item.take();
  const quenna::Ulid id = take->take;
  // Set by the box's own press, which the line hears next: the line must not toggle it back.
  auto box_pressed = std::make_shared<bool>(false);
  ui::kit::Checkbox box =
      ui::kit::Checkbox("check-" + id.to_string())
          .checked(pane.checklist.is_checked(id))
          .disabled(look.check_disabled)
          .on_click([weak, id, box_pressed](bool on, ui::Window&, ui::App& a) {
            *box_pressed = true;
            (void)weak.update(
                a, [&](ExportPane& p, ui::Context<ExportPane>& cx) { p.set_checked(id, on, cx); });
          });
  if (look.tooltip) box = std::move(box).tooltip(*look.tooltip);
  std::move(line)
      .child(std::move(slot).child(std::move(box)))
      .child(ui::div().flex_1().truncate().child(ui::text(take->text)));
  // A locked box must lock its whole line too, or a press on the text would get round it.
  if (look.check_disabled) return line;
  return std::move(line).on_click(
      [weak, id, box_pressed](const ui::ClickEvent&, ui::Window&, ui::App& a) {
        // Reads and clears the flag in one step. A press on the box sets it, and the line then
        // swallows that one click; the next press on the text finds it false and toggles.
        if (std::exchange(*box_pressed, false)) return;
        (void)weak.update(a, [&](ExportPane& p, ui::Context<ExportPane>& cx) {
          // Toggles from the state at the time of the click, not the one that was drawn.
          p.set_checked(id, !p.checklist.is_checked(id), cx);
        });
      });
}

ui::Div foot_label(std::string text, const ui::kit::Theme& theme) {
  return ui::div()
      .w(Length::px(68))
      .flex_none()
      .text_size(12)
      .text_color(theme.colors.muted_foreground)
      .child(ui::text(std::move(text)));
}

}  // namespace

// Scrolls by the least distance that brings the selected line into view, and does nothing if there
// is no selection or its key is no longer in the list. `top_pad` must be the list's top padding in
// pixels.
void ExportPane::scroll_to_selected(float top_pad, ui::Window& window) const {
  if (!selected) return;
  const auto at = std::ranges::find(checklist.items, *selected, &Item::key);
  if (at == checklist.items.end()) return;
  // The method is const, so it moves the list through a copy of the handle, which counts on copies
  // sharing one scroll position.
  ui::ScrollHandle handle = list_scroll;
  const ui::Bounds view = handle.bounds();
  const ui::Point offset = handle.offset();
  // The offset is zero or negative, falling as the list scrolls down. With a view from 100 to 420,
  // offset 0, padding 4 and index 12, the line runs from 488 to 520, so the shift is -100 and the
  // line ends at 420.
  const float top =
      view.y + offset.y + top_pad + kLineHeight * static_cast<float>(at - checklist.items.begin());
  float shift = 0;
  if (top < view.y) shift = view.y - top;
  if (top + kLineHeight > view.bottom()) shift = view.bottom() - (top + kLineHeight);
  if (shift == 0) return;
  // Keeps the offset between the end of the list and its start.
  handle.set_offset({offset.x, std::clamp(offset.y + shift, -handle.max_offset().y, 0.0f)});
  window.refresh();
}

ui::AnyElement ExportPane::render(ui::Window& window, ui::Context<ExportPane>& cx) {
  ui::App& app = cx.app();
  const ui::kit::Theme& theme = ui::kit::theme(app);
  const ui::WeakEntity<ExportPane> weak = cx.weak_entity();
  const ui::Hsla rule = theme.colors.border.with_alpha(theme.colors.border.a * 0.08f);
  const bool is_running = running.has_value();
  // Drawn, so on screen: lines a change left stale while the pane was hidden are read now, and
  // the token kept with this frame tells the next change that the pane is still shown.
  shown = true;
  // Must run before anything below reads `checklist`.
  if (stale) read_lines(cx);
  auto token = std::make_shared<char>();
  window.keep_for_frame(token);
  drawn = token;

  ui::AnyElement header =
      ui::div()
          .flex_row()
          .items(ui::Align::Center)
          .justify(ui::Justify::SpaceBetween)
          .h(Length::px(36))
          .pl(Length::rems(0.75f))
          .pr(Length::rems(0.5f))
          .border(ui::Edges{0, 0, 1, 0}, rule)
          .child(ui::div().text_size(13).font_weight(600).child(ui::text("Export All")))
          .child(ui::kit::Button("export-close")
                     .icon("x")
                     .variant(ui::kit::ButtonVariant::Ghost)
                     .size(ui::kit::ButtonSize::XSmall)
                     .tooltip(std::string(render::close_tooltip(is_running)))
                     .on_click(on_pane(weak, [](ExportPane& p, ui::Context<ExportPane>& c) {
                       p.press_close(c);
                     })));

  ui::AnyElement head =
      ui::div()
          .flex_row()
          .justify(ui::Justify::End)
          .py(Length::rems(0.25f))
          .px(Length::rems(0.5f))
          .border(ui::Edges{0, 0, 1, 0}, rule)
          .child(ui::kit::Button("export-select-all")
                     .label("Select All")
                     .size(ui::kit::ButtonSize::XSmall)
                     .disabled(is_running || checklist.unchecked.empty())
                     .on_click(on_pane(weak, [](ExportPane& p, ui::Context<ExportPane>& c) {
                       p.select_all(c);
                     })));

  const bool list_focused = window.is_focused(list_focus);
  // Only the lines in view are built: a book has thousands of takes. Boxes as high as the
  // lines left out keep the scroll range.
  const float top_pad = 0.25f * window.rem_size();
  const std::size_t total = checklist.items.size();
  // The list's bounds come from an earlier layout and may be too small, as before the first one;
  // the window's height makes sure enough lines are built.
  const float extent = std::max(list_scroll.bounds().height, window.viewport_size().height);
  // The third argument is how far the top of the view lies below the top of the first line: offset
  // -324 with padding 4 gives 320, the top of the line with index 10.
  const ui::kit::RowSpan span =
      ui::kit::rows_in_view(total, kLineHeight, -list_scroll.offset().y - top_pad, extent);
  std::vector<ui::AnyElement> lines;
  // Stands in for `count` lines at their exact height. With 1000 lines and 10 to 40 built, 320 +
  // 960 + 30720 adds up to the same 32000 as the full list.
  const auto spacer = [](std::size_t count) {
    return ui::div()
        .flex_none()
        .w(Length::full())
        .h(Length::px(kLineHeight * static_cast<float>(count)));
  };
  if (span.first > 0) lines.push_back(spacer(span.first));
  const checklist::Tallies tallies = checklist.tallies();
  for (std::size_t i = span.first; i < span.last; ++i) {
    lines.push_back(line_of(*this, tallies, checklist.items[i], i, list_focused, weak, app));
  }
  if (span.last < total) lines.push_back(spacer(total - span.last));
  // The request is cleared as it is taken, so later draws do not pull the list back from where the
  // user has scrolled. The scroll itself is deferred because it needs the bounds and range of the
  // list being built here.
  if (std::exchange(wants_scroll, false)) {
    window.defer([weak, top_pad](ui::Window& w, ui::App& a) {
      if (auto live = weak.upgrade()) live->read(a).scroll_to_selected(top_pad, w);
    });
  }
  // The top padding below must stay equal to `top_pad`, which the line arithmetic above and the
  // deferred scroll use.
  ui::AnyElement list =
      ui::div()
          .id("export-list")
          .track_scroll(list_scroll)
          .key_context("ExportAllList")
          .track_focus(list_focus)
          .flex_col()
          .flex_1()
          // The list gives way to the foot, whose go button must stay in the window.
          .min_h(Length::px(0))
          .overflow_y_scroll()
          .pt(Length::rems(0.25f))
          .pb(Length::rems(0.5f))
          .on_action<RowUp>(
              on_pane(weak, [](ExportPane& p, ui::Context<ExportPane>& c) { p.step(-1, c); }))
          .on_action<RowDown>(
              on_pane(weak, [](ExportPane& p, ui::Context<ExportPane>& c) { p.step(1, c); }))
          .on_action<ShowRow>(
              on_pane(weak, [](ExportPane& p, ui::Context<ExportPane>& c) { p.show_row(c); }))
          .on_action<CheckRow>(
              on_pane(weak, [](ExportPane& p, ui::Context<ExportPane>& c) { p.check_row(c); }))
          .children(std::move(lines));
  // The list and its scrollbar laid over it, giving way to the foot together.
  ui::AnyElement list_area = ui::div()
                                 .relative()
                                 .flex_col()
                                 .flex_1()
                                 .min_h(Length::px(0))
                                 .w(Length::full())
                                 .child(std::move(list))
                                 .child(ui::kit::Scrollbar("export-scrollbar", list_scroll));

  // Before `::` only namespaces and types are looked up, so `render` names the namespace here even
  // inside the method of the same name.
  const render::Destination where = render::destination(destination, home);
  const float folder_alpha = theme.is_dark() ? 0.65f : 0.75f;
  ui::Div go = ui::div().flex_row().items(ui::Align::Center).gap(Length::px(8)).w(Length::full());
  // The go button and the cancel button take each other's place. Progress joins the latter only
  // once the job is marked slow, and a cancelled job that is still running keeps its button,
  // disabled.
  if (!is_running) {
    std::move(go).child(ui::kit::Button("export-files")
                            .label(render::go_label(count))
                            .variant(ui::kit::ButtonVariant::Primary)
                            .full_width()
                            .disabled(!count.has_value())
                            .on_click(on_pane(weak, [](ExportPane& p, ui::Context<ExportPane>& c) {
                              p.press_go(c);
                            })));
  } else {
    if (running->slow) {
      std::move(go)
          .child(ui::kit::Progress("export-progress")
                     .value(render::progress_percent(running->written, running->total)))
          .child(ui::div().text_size(12).child(
              ui::text(render::progress_text(running->written, running->total))));
    }
    std::move(go).child(ui::kit::Button("export-cancel")
                            .label("Cancel")
                            .disabled(running->cancelled)
                            .on_click(on_pane(weak, [](ExportPane& p, ui::Context<ExportPane>& c) {
                              p.cancel(c);
                            })));
  }
  // Format and folder cannot be changed from here while a job runs. In the destination row the
  // leading text may shrink and be cut, while the name does not shrink and so stays readable in a
  // narrow pane.
  ui::AnyElement foot =
      ui::div()
          .flex_col()
          .gap(Length::px(8))
          .p(Length::rems(0.75f))
          .border(ui::Edges{1, 0, 0, 0}, rule)
          .child(ui::div()
                     .flex_row()
                     .items(ui::Align::Center)
                     .child(foot_label("Format", theme))
                     .child(ui::div()
                                .flex_1()
                                .min_w(Length::px(0))
                                .child(ui::kit::Select("export-format", format_select)
                                           .disabled(is_running)
                                           .text_size(12))))
          .child(ui::div()
                     .flex_row()
                     .items(ui::Align::Center)
                     .child(foot_label("Destination", theme))
                     .child(ui::kit::Button("export-choose")
                                .label("Choose…")
                                .size(ui::kit::ButtonSize::Small)
                                .disabled(is_running)
                                .on_click(on_pane(weak,
                                                  [](ExportPane& p, ui::Context<ExportPane>& c) {
                                                    p.choose_the_parent(c);
                                                  }))))
          .child(ui::div()
                     .id("export-destination")
                     .flex_row()
                     .items(ui::Align::Center)
                     .gap(Length::px(6))
                     .tooltip(where.full)
                     .child(ui::kit::icon("folder").size(14).color(
                         theme.colors.border.with_alpha(theme.colors.border.a * folder_alpha)))
                     .child(ui::div()
                                .flex_row()
                                .flex_1()
                                .min_w(Length::px(0))
                                .overflow_hidden()
                                .whitespace_nowrap()
                                .text_size(12)
                                .child(ui::div()
                                           .min_w(Length::px(0))
                                           .truncate()
                                           .child(ui::text(where.leading)))
                                .child(ui::div().flex_none().font_weight(500).child(
                                    ui::text(where.name)))))
          .child(std::move(go));

  return ui::div()
      .id("export-pane")
      .key_context("ExportAllPane")
      .track_focus(focus)
      .flex_col()
      .size_full()
      .bg(theme.colors.background)
      .text_color(theme.colors.foreground)
      .child(std::move(header))
      .child(std::move(head))
      .child(std::move(list_area))
      .child(std::move(foot));
}

}  // namespace quenna_app::export_pane
