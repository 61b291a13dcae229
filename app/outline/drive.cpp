/*
 * Drives the outline pane through its own methods, as a scripted run needs. Steps that write the
 * open map directly must call `rebuild` afterwards for the tree to follow.
 */
#include "app/outline/drive.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "app/transcript.hpp"
#include "ui/window.hpp"

namespace quenna_app::outline::drive {

void reveal_a_row(Outline& outline, std::string_view key, ui::Context<Outline>& cx) {
  outline.reveal(key, cx);
}

void close_a_row(Outline& outline, std::string_view key, ui::Context<Outline>& cx) {
  outline.open[std::string(key)] = false;
  outline.rebuild(cx);
}

void fold_a_row(Outline& outline, std::string_view key, ui::Window& window,
                ui::Context<Outline>& cx) {
  const rows::Row* row = outline.row(key);
  if (!row) return;
  // Owns the text, so the key stays valid even if `key` views a string that activation replaces.
  const std::string owned(key);
  if (outline.is_open(*row)) {
    outline.open[owned] = false;
  } else {
    outline.activate_row(owned, window, cx);
    // Written after activation, so the row ends up open whatever activation did to its entry.
    outline.open[owned] = true;
  }
  outline.rebuild(cx);
}

void use_a_row(Outline& outline, std::string_view key, ui::Window& window,
               ui::Context<Outline>& cx) {
  const std::string owned(key);
  outline.reveal(owned, cx);
  outline.activate_row(owned, window, cx);
}

namespace {

void print_the_naming(const Outline& outline) {
  fmt::print("{}", transcript::line("name", "the pane is naming " +
                                                naming::debug_form(outline.naming_target())));
  std::fflush(stdout);
}

}  // namespace

void name_a_choice_point_and_a_take(Outline& outline, const quenna::Ulid& choice,
                                    const quenna::Ulid& take, ui::Window& window,
                                    ui::Context<Outline>& cx) {
  // Each `name` call ends the naming begun before it, so the target must be printed in between. In
  // a reading pane no naming begins: with none pending, "None" is printed and `name` does nothing.
  outline.begin_naming(naming::Target{choice, std::nullopt}, window, cx);
  print_the_naming(outline);
  outline.name("the arrival", cx);
  outline.begin_naming(naming::Target{choice, take}, window, cx);
  print_the_naming(outline);
  outline.name("spare", cx);
}

}  // namespace quenna_app::outline::drive
