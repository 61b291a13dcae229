/*
 * Runs two edit-and-undo scenarios against the outline pane and prints what each edit did to the
 * rows. Both coroutines read the pane's current rows, let a pure function choose a target, apply
 * an edit through `on_the_pane`, tick, then read the rows again for the printed counts. What they
 * carry from one step to the next is ids, labels and counts, since the rows are fetched afresh
 * after each edit. Either scenario ends before editing anything when its target is not found.
 */
#include "app/tour/name_and_delete.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <variant>

#include "app/outline/commands.hpp"
#include "app/outline/drive.hpp"
#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/tour/the_outline_pane.hpp"
#include "app/transcript.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::name_and_delete {

using outline::Outline;
using outline::commands::RowCommand;
using the_outline_pane::label;
using Tag = outline::rows::RowKind::Tag;

std::optional<std::pair<quenna::Ulid, quenna::Ulid>> spare_take(std::span<const Row> rows) {
  // The kind is tested first, so `in_use` only counts on take rows; rows of other kinds are passed
  // over.
  const auto at = std::ranges::find_if(
      rows, [](const Row& row) { return row.kind.tag == Tag::Take && !row.kind.in_use; });
  if (at == rows.end()) return std::nullopt;
  // On a take row `kind.choice` is the id of the choice point it belongs to and `node` is the
  // take's own id. Both are copied out, so the pair outlives the rows.
  return std::make_pair(at->kind.choice, at->node);
}

std::size_t takes_of(std::span<const Row> rows, const quenna::Ulid& choice) {
  return static_cast<std::size_t>(std::ranges::count_if(rows, [&](const Row& row) {
    return row.kind.tag == Tag::Take && row.kind.choice == choice;
  }));
}

// The pointers refer into the storage behind `rows`, so the result must not outlive it. The two
// functions below copy the labels and ids they return for that reason.
std::vector<const Row*> blocks(std::span<const Row> rows) {
  std::vector<const Row*> out;
  for (const Row& row : rows) {
    if (row.kind.tag == Tag::Heading || row.kind.tag == Tag::Paragraph) out.push_back(&row);
  }
  return out;
}

std::optional<Neighboured> with_neighbours(std::span<const Row> rows) {
  const std::vector<const Row*> all = blocks(rows);
  // Starting at 1 and stopping one short of the end guarantees both neighbours. With three blocks
  // only index 1 is tried; with two or fewer, none. Writing `i + 1 < size` instead of `i < size -
  // 1` keeps an empty list from wrapping the unsigned size.
  for (std::size_t i = 1; i + 1 < all.size(); ++i) {
    // A heading can be a neighbour but is not itself chosen.
    if (all[i]->kind.tag != Tag::Paragraph) continue;
    return Neighboured{all[i]->node, label(*all[i]), label(*all[i - 1]), label(*all[i + 1])};
  }
  return std::nullopt;
}

std::optional<std::string> block_after(std::span<const Row> rows, std::string_view label_text) {
  const std::vector<const Row*> all = blocks(rows);
  const auto at =
      std::ranges::find_if(all, [&](const Row* row) { return label(*row) == label_text; });
  // The end test comes first, so `at + 1` is only formed from a real element. With labels A, B, A,
  // C, asking for A gives B, because the first match decides; asking for C gives none.
  if (at == all.end() || at + 1 == all.end()) return std::nullopt;
  return label(**(at + 1));
}

namespace {

using Shell = quenna_app::shell::Shell;

// The pane's rows now.
std::shared_ptr<const std::vector<Row>> rows_of(const ui::Entity<Outline>& outline,
                                                const ui::AsyncApp& async) {
  // The shared pointer keeps this list of rows alive after the read has ended, so callers can go
  // through it without holding the application. Each call opens a read of its own, and the
  // scenarios call it between reads, not inside one.
  return input::holding(async, [&](ui::App& app) { return outline.read(app).rows; });
}

std::size_t chars_of(const ui::Entity<Shell>& shell, const ui::AsyncApp& async) {
  return input::holding(async, [&](ui::App& app) {
    return zorl_common::utf::scalar_count(shell::shown(shell, app));
  });
}

void print_the_pane(const ui::Entity<Shell>& shell, std::string_view label_text,
                    const ui::AsyncApp& async) {
  input::holding(async, [&](ui::App& app) { shell::outline(shell, label_text, app); });
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine's frame across each
// `co_await`.
ui::Task<void> name_and_delete(ui::Duration pace, ui::Entity<Shell> shell, ui::WindowHandle window,
                               ui::AsyncApp async) {
  // 1, 2: the pane, and a take out of use.
  const ui::Entity<Outline> outline =
      input::holding(async, [&](ui::App& app) { return shell.read(app).outline; });
  const std::optional<std::pair<quenna::Ulid, quenna::Ulid>> spare =
      spare_take(*rows_of(outline, async));
  // Without a spare take the scenario ends here, with nothing printed and nothing to undo.
  if (!spare) co_return;
  const quenna::Ulid choice = spare->first;
  const quenna::Ulid take = spare->second;

  // 3-5: the choice point and the take named, in one update.
  the_outline_pane::on_the_pane(
      shell, window, async, [&](Outline& pane, ui::Window& w, ui::Context<Outline>& cx) {
        outline::drive::name_a_choice_point_and_a_take(pane, choice, take, w, cx);
      });
  co_await pacing::tick(async, window, pace);
  print_the_pane(shell, "named", async);

  // 6-8: a take added.
  const std::size_t takes = takes_of(*rows_of(outline, async), choice);
  the_outline_pane::on_the_pane(shell, window, async,
                                [&](Outline& pane, ui::Window&, ui::Context<Outline>& cx) {
                                  pane.add_alternative(choice, cx);
                                });
  co_await pacing::tick(async, window, pace);
  // `takes` was counted before the addition and the second count is read after the tick, so a
  // choice point that had 2 takes and gained one prints 2 → 3.
  transcript::print(
      transcript::line("+", fmt::format("the variant went {} \xE2\x86\x92 {} alternatives", takes,
                                        takes_of(*rows_of(outline, async), choice))));
  print_the_pane(shell, "plus", async);

  // 9-11: the named take deleted, as its row's menu does.
  const std::size_t held = rows_of(outline, async)->size();
  the_outline_pane::on_the_pane(shell, window, async,
                                [&](Outline& pane, ui::Window& w, ui::Context<Outline>& cx) {
                                  // The take is addressed by the id saved at the start, so it does
                                  // not matter where its row stands now that another take has been
                                  // added.
                                  pane.run(RowCommand{RowCommand::DeleteTake{choice, take}}, w, cx);
                                });
  co_await pacing::tick(async, window, pace);
  // These totals cover the pane's rows of every kind, and `held` already includes the take added
  // above.
  transcript::print(
      transcript::line("", fmt::format("the delete took a row away: {} \xE2\x86\x92 {}", held,
                                       rows_of(outline, async)->size())));
  print_the_pane(shell, "delete", async);

  // 12, 13: the four edits undone.
  for (int i = 0; i < 4; ++i) {
    // The count of four has to match the edits made above: two names, one added take and one
    // deletion. Adding or removing an edit means changing it too.
    the_outline_pane::undo_once(shell, window, async);
    co_await pacing::tick(async, window, pace);
  }
  print_the_pane(shell, "undo", async);
}

ui::Task<void> delete_a_paragraph(ui::Duration pace, ui::Entity<Shell> shell,
                                  ui::WindowHandle window, ui::AsyncApp async) {
  // 1, 2: the pane, and a paragraph with a block either side.
  const ui::Entity<Outline> outline =
      input::holding(async, [&](ui::App& app) { return shell.read(app).outline; });
  const std::optional<Neighboured> found = with_neighbours(*rows_of(outline, async));
  if (!found) {
    transcript::print(
        transcript::line("\xC2\xB6", "the pane shows no paragraph with a block either side"));
    co_return;
  }
  const Neighboured chosen = *found;

  // 3: its row's delete, looked up again by the paragraph's id.
  const std::optional<RowCommand> command = input::holding(async, [&](ui::App& app) {
    const Outline& pane = outline.read(app);
    const auto row = pane.node_rows.find(chosen.paragraph);
    // `node_rows` gives an index into `rows`. An id without an entry, or an index past the end,
    // yields no command instead of an out-of-range access.
    if (row == pane.node_rows.end() || row->second >= pane.rows->size()) {
      // The lambda's return type is deduced, so each return must spell the same optional type; a
      // bare `std::nullopt` would not compile beside the others.
      return std::optional<RowCommand>();
    }
    // The command is taken from what the row offers, not built here, so a row that offers no
    // delete ends the scenario before any edit.
    for (const RowCommand& offered : outline::commands::row_commands((*pane.rows)[row->second])) {
      if (std::holds_alternative<RowCommand::DeleteParagraph>(offered.value))
        return std::optional(offered);
    }
    return std::optional<RowCommand>();
  });
  if (!command) {
    transcript::print(transcript::line("\xC2\xB6", "the paragraph's row offers no delete"));
    co_return;
  }

  // 4-6: the counts before, and what is deleted.
  const std::size_t blocks_before = blocks(*rows_of(outline, async)).size();
  const std::size_t chars_before = chars_of(shell, async);
  transcript::print(
      transcript::line("\xC2\xB6", fmt::format("{} on {}", transcript::quoted(command->label()),
                                               transcript::quoted(chosen.label))));
  transcript::print(transcript::line(
      "", fmt::format("the blocks either side of it say {} and {}",
                      transcript::quoted(chosen.before), transcript::quoted(chosen.after))));

  // 7-10: the deletion, as choosing it in the row's menu does.
  the_outline_pane::on_the_pane(
      shell, window, async,
      [&](Outline& pane, ui::Window& w, ui::Context<Outline>& cx) { pane.run(*command, w, cx); });
  co_await pacing::tick(async, window, pace);
  // One list serves both the block count and the neighbour lookup below, so those two figures
  // describe the same state.
  const auto after_delete = rows_of(outline, async);
  const std::size_t issues =
      input::holding(async, [&](ui::App& app) { return outline.read(app).issues->size(); });
  transcript::print(transcript::line(
      "\xC2\xB6",
      fmt::format("{} blocks \xE2\x86\x92 {} \xC2\xB7 {} \xE2\x86\x92 {} chars \xC2\xB7 {} issues",
                  blocks_before, blocks(*after_delete).size(), chars_before, chars_of(shell, async),
                  issues)));
  // For blocks A, P, B with P deleted, the lookup from A now gives B; after the undo it gives P
  // again.
  transcript::print(
      transcript::line("", fmt::format("both are still there, and {} follows {} now",
                                       transcript::debug(block_after(*after_delete, chosen.before)),
                                       transcript::quoted(chosen.before))));
  // The literal is split because a hex escape takes in as many hex digits as follow it: joined up,
  // the "de" of "del" would be read as part of `\xB6`.
  print_the_pane(shell,
                 "\xC2\xB6"
                 "del",
                 async);

  // 11, 12: one undo brings it back.
  the_outline_pane::undo_once(shell, window, async);
  co_await pacing::tick(async, window, pace);
  const auto after_undo = rows_of(outline, async);
  transcript::print(transcript::line(
      "undo",
      fmt::format("the paragraph is back: {} blocks \xC2\xB7 {} chars \xC2\xB7 {} follows {} again",
                  blocks(*after_undo).size(), chars_of(shell, async),
                  transcript::debug(block_after(*after_undo, chosen.before)),
                  transcript::quoted(chosen.before))));
}

}  // namespace quenna_app::tour::name_and_delete
