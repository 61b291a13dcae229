/*
 * Draws a message with an icon, and optional action elements after it, in a color chosen by the
 * alert's kind. The setters fill in the alert as a chain on a temporary; `render` then builds one
 * row from those fields, adds the banner look if asked, and reports a record of the alert under
 * the same id.
 */
#include "ui/kit/alert.hpp"

#include <utility>

#include "ui/kit/icon.hpp"
#include "ui/kit/theme.hpp"

namespace ui::kit {

Alert Alert::kind(AlertKind kind) && {
  kind_ = kind;
  return std::move(*this);
}
Alert Alert::message(std::string text) && {
  message_ = std::move(text);
  return std::move(*this);
}
Alert Alert::action(AnyElement element) && {
  actions_.push_back(std::move(element));
  return std::move(*this);
}
Alert Alert::banner() && {
  banner_ = true;
  return std::move(*this);
}

AnyElement Alert::render(Window&, App& app) {
  const Theme& t = theme(app);
  // Info keeps the icon set here and changes just the color; the other kinds replace both.
  Hsla color = t.colors.foreground;
  const char* icon = "info";
  switch (kind_) {
    case AlertKind::Info:
      color = t.colors.ring;
      break;
    case AlertKind::Success:
      color = t.colors.success;
      icon = "check";
      break;
    case AlertKind::Warning:
      color = t.colors.warning;
      icon = "triangle-alert";
      break;
    case AlertKind::Danger:
      color = t.colors.danger;
      icon = "triangle-alert";
      break;
  }
  // The zero minimum widths let the row and the message box shrink below the width of the text, so
  // a long message can be truncated.
  Div row = div()
                .id(id_)
                .flex_row()
                .items(Align::Center)
                .gap(Length::rems(0.25f))
                .min_w(Length::px(0))
                .child(Icon(icon).size(14).color(color))
                .child(div().min_w(Length::px(0)).truncate().child(Text(message_)));
  if (banner_) {
    // Background and border are faint versions of the icon's color, so a banner follows its kind
    // without colors of its own.
    std::move(row)
        .px(Length::px(8))
        .py(Length::px(4))
        .rounded(t.radius)
        .bg(with_alpha_factor(color, 0.12f))
        .border(Edges::all(1), with_alpha_factor(color, 0.3f));
  }
  // The elements are moved out of `actions_`, so an alert can hand them over in one render only.
  for (AnyElement& a : actions_) std::move(row).child(std::move(a));
  Record r;
  r.id = id_;
  r.kind = "alert";
  r.label = message_;
  report(std::move(r));
  return row;
}

}  // namespace ui::kit
