/*
 * Turns what the history pane last painted, and what the shell shows beside it, into transcript
 * lines. The printing functions read the shell in one step through print_from_the_shell, pass
 * plain values to a text builder, and print the string once the step has ended. Builders that take
 * both a Painted and a label test its ready flag first, because its measurements mean nothing
 * before the graph has been drawn. Two shell readers print nothing: painted returns a snapshot and
 * what_the_checkpoints_say returns its text.
 */
#include "app/tour/map.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "app/history_pane.hpp"
#include "app/outline.hpp"
#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "canvas/reading.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::map {
namespace {

using history_graph::MarkKind;
using transcript::fixed;
using Shell = quenna_app::shell::Shell;

constexpr std::string_view kNotDrawn = "the graph has not been drawn";
// How much of the text the page or the reading shows is quoted.
constexpr std::size_t kReads = 28;

// Pieces joined by `by`.
std::string joined(const std::vector<std::string>& pieces, std::string_view by) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += by;
    out += pieces[i];
  }
  return out;
}

// What the page beside the pane shows, copied out of the shell.
Page page_of(const Shell& s, ui::App& app) {
  // The block count, full height, held span and scroll come from the reading's own state, while
  // the text falls back to the live canvas when no past version is shown.
  Page page;
  page.bar = s.status(app);
  page.words = s.word_count(app);
  // Read only while a past version stands in place of the page; an open pane at the present
  // leaves the page live.
  page.reading = s.reading_prose != nullptr;
  {
    // The inner scope ends the borrow of the frame before the canvas and the outline are read.
    const auto frame = s.reading_frame.borrow();
    page.blocks = frame->blocks.size();
    page.full = frame->content_height;
    // Stored as top and height, and left empty until the frame has been painted.
    if (frame->painted) page.held = std::pair(frame->bounds.y, frame->bounds.height);
  }
  page.scroll = s.reading_scroll;
  std::optional<std::string> read = reading_text(s);
  page.text = read ? std::move(*read) : s.canvas.read(app).rendered->text;
  const outline::Outline& outline = s.outline.read(app);
  page.rows = outline.rows->size();
  page.outline_reading = outline.reading != nullptr;
  return page;
}

template <class F>
void print_from_the_shell(const ui::Entity<Shell>& shell, const ui::AsyncApp& async, F&& format) {
  // The callback must return text that owns its characters, since the Shell it reads is only lent
  // for the step.
  transcript::print(
      input::holding(async, [&](ui::App& app) { return format(shell.read(app), app); }));
}

}  // namespace

std::string line(std::string_view label, std::size_t width, std::string_view rest) {
  // The line feed is part of the result, so callers join several lines by plain concatenation.
  // Follow-on lines pass an empty label with the same width as the first.
  return fmt::format("{}{} {}\n", transcript::kPrefix, transcript::left(label, width), rest);
}

std::string first_characters(std::string_view text, std::size_t count) {
  // Cuts between scalars, not inside one: the first two characters of "née" are 3 bytes.
  return std::string(text.substr(0, zorl_common::utf::byte_offset_of_scalar(text, count)));
}

std::optional<std::string> reading_text(const Shell& s) {
  if (!s.reading_prose) return std::nullopt;
  return s.reading_prose->rendered->text;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Hour:
      return "Hour";
    case Level::Week:
      return "Week";
    case Level::Month:
      return "Month";
    case Level::Year:
      return "Year";
    // Overview has no name of its own here and shares "Day". There is no default, so the compiler
    // can warn about an enumerator that is not listed.
    case Level::Day:
    case Level::Overview:
      break;
  }
  return "Day";
}

std::string pane_height_lines(const Painted& painted, float fits, std::string_view label) {
  if (!painted.ready) return line(label, 6, kNotDrawn);
  // These bounds cover the graph alone, so the band is added to get the pane's height: with a band
  // of 40, a graph of 160 reads as a pane of 200.
  const float graph = painted.bounds.height;
  return line(label, 6,
              fmt::format("pane {}px \xC2\xB7 band {} + graph {} \xC2\xB7 fits {} \xC2\xB7 {} "
                          "tracks at a {}px gap",
                          fixed(graph + kBand, 0), fixed(kBand, 0), fixed(graph, 0), fixed(fits, 0),
                          painted.lines.size(), fixed(painted.spacing, 0)));
}

std::string label_text(const Painted& painted) {
  if (!painted.label) return "no label";
  const history_graph::PaintedLabel& l = *painted.label;
  return fmt::format("{}{} {}x{} at {},{} {}", transcript::quoted(l.first),
                     l.second ? " / " + transcript::quoted(*l.second) : std::string(),
                     transcript::plain(l.width), transcript::plain(l.height), fixed(l.x, 0),
                     fixed(l.y, 0), l.below ? "under it" : "over the marker");
}

std::string marker_lines(const Painted& painted, const Page& page, std::string_view label) {
  if (!painted.ready) return line(label, kMarkerColumn, kNotDrawn);
  // Checked before the dereference below, and worded differently from a graph that has not been
  // drawn.
  if (!painted.marker) return line(label, kMarkerColumn, "the map holds nowhere to stand");
  const auto& marker = *painted.marker;
  // A top of 90 and a height of 600 print as "held to 90..690". The pane's top is the graph's top
  // less the band, because the band lies above the graph.
  const std::string held =
      page.held ? fmt::format("held to {}..{}, pane at {}", fixed(page.held->first, 0),
                              fixed(page.held->first + page.held->second, 0),
                              fixed(painted.bounds.y - kBand, 0))
                : std::string("the reading has not been drawn");
  // Two lines come back as one string. The ellipsis after the quoted text is fixed, so it also
  // follows a text shorter than kReads; a missing word count prints as a quoted empty string.
  return line(label, kMarkerColumn,
              fmt::format("line {} frame {} at {},{} \xC2\xB7 label {}", marker.track, marker.index,
                          fixed(marker.x, 0), fixed(marker.y, 0), label_text(painted))) +
         line("", kMarkerColumn,
              fmt::format("bar {} \xC2\xB7 words {} \xC2\xB7 canvas {} \xC2\xB7 {} blocks, scroll "
                          "{} of {}, reads {}\xE2\x80\xA6 \xC2\xB7 {} \xC2\xB7 outline {} rows{}",
                          transcript::quoted(page.bar), transcript::quoted(page.words.value_or("")),
                          page.reading ? "read only" : "live", page.blocks, fixed(page.scroll, 0),
                          fixed(page.full, 0),
                          transcript::quoted(first_characters(page.text, kReads)), held, page.rows,
                          page.outline_reading ? " (read only)" : ""));
}

std::string checkpoints_say(std::span<const quenna::checkpoint::Checkpoint> checkpoints) {
  std::vector<std::string> pieces;
  for (const quenna::checkpoint::Checkpoint& c : checkpoints) {
    // A name wins over the automatic flag. One named checkpoint, an unnamed automatic one and an
    // unnamed manual one give the quoted name, then (the app's own), then (no message). No
    // checkpoints give an empty string.
    if (c.name) {
      pieces.push_back(transcript::quoted(*c.name));
    } else {
      pieces.emplace_back(c.automatic ? "(the app's own)" : "(no message)");
    }
  }
  return joined(pieces, ", ");
}

std::string map_lines(const Painted& painted, std::string_view label) {
  if (!painted.ready) return line(label, 6, kNotDrawn);
  std::size_t filled = 0;
  // The field is added as a number, so the sum counts rings only while each holds 0 or 1. The ring
  // list below marks anything nonzero as a head.
  for (const history_graph::Ring& ring : painted.rings) filled += ring.filled;
  // Measured from the middle of the graph's width, with the marker's x counted from its left edge:
  // 380 in a graph 800 wide gives -20.
  const std::string marker =
      painted.marker ? fmt::format("{}px of the centre",
                                   fixed(painted.marker->x - painted.bounds.width / 2, 0, true))
                     : std::string("nowhere");
  const std::string now =
      painted.now ? "now at " + fixed(*painted.now, 0) : std::string("no present moment");
  // The tracks, curves and rules counted here are the Path, Joint and Tick marks. The track list
  // further down is built from painted.lines, a separate list.
  std::string out = line(
      label, 6,
      fmt::format("{} rings ({} filled) \xC2\xB7 {} dots \xC2\xB7 {} tracks \xC2\xB7 {} curves "
                  "\xC2\xB7 {} rules \xC2\xB7 gap {} \xC2\xB7 step {} \xC2\xB7 scroll {} of {} "
                  "\xC2\xB7 {} left out \xC2\xB7 marker {} \xC2\xB7 {}",
                  painted.rings.size(), filled, painted.dots.size(),
                  painted.marks_of(MarkKind::Path).size(), painted.marks_of(MarkKind::Joint).size(),
                  painted.marks_of(MarkKind::Tick).size(), fixed(painted.spacing, 0),
                  fixed(painted.scale, 1), fixed(painted.scroll, 0), fixed(painted.content, 0),
                  painted.culled, marker, now));
  std::vector<std::string> tracks;
  for (const history_graph::PaintedLine& l : painted.lines) {
    // Row 2 on the trunk, at y 40 and running from 10 to 300, reads "t2 main@y40 10→300".
    tracks.push_back(fmt::format("t{}{}@y{} {}\xE2\x86\x92{}", l.row, l.trunk ? " main" : " path",
                                 fixed(l.y, 0), fixed(l.x0, 0), fixed(l.x1, 0)));
  }
  std::vector<std::string> rings;
  for (const history_graph::Ring& r : painted.rings) {
    // Row 1 centred at 50,40 with an outer of 9 and filled set reads "t1@50,40Ø9.0 head".
    rings.push_back(fmt::format("t{}@{},{}\xC3\x98{}{}", r.row, fixed(r.centre.x, 0),
                                fixed(r.centre.y, 0), fixed(r.outer, 1),
                                r.filled != 0 ? " head" : ""));
  }
  std::vector<std::string> words;
  for (const history_graph::Written& w : painted.written) {
    // Alpha becomes a percentage, so 0.6 prints as 60%.
    words.push_back(fmt::format("{}@{},{} {}px at ink {}%", transcript::quoted(w.text),
                                fixed(w.x, 0), fixed(w.y, 0), fixed(w.size, 0),
                                fixed(w.colour.a * 100, 0)));
  }
  // Each list keeps its line even when it is empty, so a drawn graph gives four lines in every
  // case.
  out += line("", 6, "tracks " + joined(tracks, " \xC2\xB7 "));
  out += line("", 6, "rings " + joined(rings, " \xC2\xB7 "));
  out += line("", 6, "it says " + joined(words, " \xC2\xB7 "));
  return out;
}

std::string history_lines(const Panes& panes, std::string_view label) {
  // No ready test is needed: the values describe the shell and the pane's settings, not a
  // painting, so the line can be written before the first draw.
  return line(label, 6,
              fmt::format("history {} \xC2\xB7 {} \xC2\xB7 {} \xC2\xB7 canvas {} \xC2\xB7 outline "
                          "{} \xC2\xB7 {} checkpoints \xC2\xB7 bar {}",
                          panes.open ? "open" : "closed", panes.timeline ? "Timeline" : "Overview",
                          level_name(panes.level), panes.reading ? "read only" : "live",
                          panes.outline ? "showing" : "away", panes.checkpoints,
                          transcript::quoted(panes.bar)));
}

std::string tooltip_lines(const Painted& painted, std::string_view label) {
  if (!painted.ready) return line(label, 6, kNotDrawn);
  if (!painted.tooltip) return line(label, 6, "the pointer is on no ring and nothing is told");
  const history_graph::PaintedTooltip& t = *painted.tooltip;
  // The name is optional and the time is not, so the sentence starts either with the quoted name
  // and "over" or with "no name and".
  return line(
      label, 6,
      fmt::format("the ring tells {} {} in a pill {}x{} at {},{}",
                  t.name ? transcript::quoted(*t.name) + " over" : std::string("no name and"),
                  transcript::quoted(t.when), fixed(t.width, 0), fixed(t.height, 0), fixed(t.x, 0),
                  fixed(t.y, 0)));
}

Painted painted(const ui::Entity<Shell>& shell, const ui::AsyncApp& async) {
  // The lambda returns by value, so the caller's copy stays as it was when later frames are
  // painted.
  return input::holding(
      async, [&](ui::App& app) { return shell.read(app).history_pane.read(app).painted(); });
}

void pane_height(const ui::Entity<Shell>& shell, std::string_view label,
                 const ui::AsyncApp& async) {
  print_from_the_shell(shell, async, [&](const Shell& s, ui::App& app) {
    // The fitting height is worked out from the pane's source and layout, not taken from the
    // painting, so the line sets it beside the height that was really painted.
    const history_pane::HistoryPane& pane = s.history_pane.read(app);
    return pane_height_lines(pane.painted(),
                             history_pane::HistoryPane::fits(pane.source.get(), pane.layout == 1),
                             label);
  });
}

void where_the_marker_is(const ui::Entity<Shell>& shell, std::string_view label,
                         const ui::AsyncApp& async) {
  print_from_the_shell(shell, async, [&](const Shell& s, ui::App& app) {
    return marker_lines(s.history_pane.read(app).painted(), page_of(s, app), label);
  });
}

std::string what_the_checkpoints_say(const ui::Entity<Shell>& shell, const ui::App& app) {
  std::vector<quenna::checkpoint::Checkpoint> checkpoints;
  // The checkpoints are copied into one contiguous vector, as checkpoints_say takes a span. The
  // dereference relies on each listed step carrying a checkpoint.
  for (const quenna::checkpoint::Step* step : shell.read(app).history.checkpoints()) {
    checkpoints.push_back(*step->checkpoint);
  }
  return checkpoints_say(checkpoints);
}

void map(const ui::Entity<Shell>& shell, std::string_view label, const ui::AsyncApp& async) {
  print_from_the_shell(shell, async, [&](const Shell& s, ui::App& app) {
    return map_lines(s.history_pane.read(app).painted(), label);
  });
}

void history(const ui::Entity<Shell>& shell, std::string_view label, const ui::AsyncApp& async) {
  print_from_the_shell(shell, async, [&](const Shell& s, ui::App& app) {
    const history_pane::HistoryPane& pane = s.history_pane.read(app);
    // The values fill Panes by position and several neighbours are bools, so swapping two would
    // still compile and mislabel the line. Layout 1 is the one printed as Timeline.
    return history_lines(
        Panes{s.history_shown, pane.layout == 1, pane.level(), s.reading_prose != nullptr,
              s.outline_shown, s.history.checkpoints().size(), s.status(app)},
        label);
  });
}

void tooltip(const ui::Entity<Shell>& shell, std::string_view label, const ui::AsyncApp& async) {
  print_from_the_shell(shell, async, [&](const Shell& s, ui::App& app) {
    return tooltip_lines(s.history_pane.read(app).painted(), label);
  });
}

}  // namespace quenna_app::tour::map
