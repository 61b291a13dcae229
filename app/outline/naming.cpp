#include "app/outline/naming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/outline.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "ui/window.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::outline {
namespace naming {

std::string key_of(const Target& target) {
  return target.take ? "alternative-" + target.take->to_string()
                     : "variant-" + target.choice.to_string();
}

std::string debug_form(const std::optional<Target>& target) {
  if (!target) return "None";
  if (!target->take) return fmt::format("Some(Alt({}))", transcript::debug(target->choice));
  return fmt::format("Some(Alternative {{ alt: {}, child: {} }})",
                     transcript::debug(target->choice), transcript::debug(*target->take));
}

}  // namespace naming

namespace {

// The naming's input said something: Enter or leaving the field stores the trimmed text (blank
// removes the name); Escape ends the naming with nothing stored, so the loss of focus that
// follows finds no naming.
void heard_the_input(Outline& self, const ui::Entity<ui::kit::InputState>& input,
                     const ui::kit::TextInputEvent& event, ui::Context<Outline>& cx) {
  if (!self.naming || !(self.naming->input == input)) return;
  using ui::kit::InputEventKind;
  switch (event.kind) {
    case InputEventKind::PressEnter:
    case InputEventKind::Blur: {
      std::string_view typed = zorl_common::utf::trim_white_space(input.read(cx.app()).text());
      self.name(typed.empty() ? std::nullopt : std::optional<std::string>(typed), cx);
      break;
    }
    case InputEventKind::Complete:
      self.naming.reset();
      cx.notify();
      break;
    case InputEventKind::Change:
    case InputEventKind::Focus:
      break;
  }
}

}  // namespace

void Outline::begin_naming(const naming::Target& target, ui::Window& window,
                           ui::Context<Outline>& cx) {
  if (reading) {
    cx.emit(OutlineEvent{OutlineEvent::Notice{std::string(kReadOnly)}});
    return;
  }
  std::string key = naming::key_of(target);
  std::string initial;
  if (const Row* named = row(key); named && named->named) initial = named->name;
  std::string placeholder = target.take ? "name take" : "name takes";
  // Revealed first, so that the row is drawn when the field takes the keyboard.
  reveal(key, cx);
  ui::Entity<ui::kit::InputState> input =
      ui::kit::make_input(cx.app(), std::move(placeholder), std::move(initial));
  // The name it opens with is selected whole, so that what is typed replaces it.
  input.update(cx.app(), [](ui::kit::InputState& field, ui::Context<ui::kit::InputState>&) {
    field.select_all();
  });
  ui::Subscription subscription = cx.subscribe<ui::kit::TextInputEvent>(input, &heard_the_input);
  ui::kit::focus_input(window, cx.app(), input);
  naming = naming::Naming{target.choice, target.take, std::move(input), std::move(subscription),
                          std::move(key)};
  cx.notify();
}

void Outline::name(std::optional<std::string> name, ui::Context<Outline>& cx) {
  if (!naming) return;
  naming::Naming ending = std::move(*naming);
  naming.reset();
  set_name(ending.target(), std::move(name), cx);
  cx.notify();
}

void Outline::set_name(const naming::Target& target, std::optional<std::string> name,
                       ui::Context<Outline>& cx) {
  if (reading) {
    cx.emit(OutlineEvent{OutlineEvent::Notice{std::string(kReadOnly)}});
    return;
  }
  cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    if (target.take) {
      view.label_alternative(target.choice, *target.take, name, vc);
    } else {
      view.name_alt(target.choice, name, vc);
    }
  });
}

std::optional<naming::Target> Outline::naming_target() const {
  if (!naming) return std::nullopt;
  return naming->target();
}

}  // namespace quenna_app::outline
