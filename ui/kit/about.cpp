/*
 * Builds the About panel as a dialog whose content is made by a callback given to `open_dialog`.
 * The callback reads the name, version and icon from a shared `AboutInfo`, so they outlive the
 * call that opened the panel.
 */
#include "ui/kit/about.hpp"

#include <memory>
#include <utility>

#include "ui/kit/button.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/theme.hpp"

namespace ui::kit {

std::uint64_t open_about(Window& window, App& app, AboutInfo info) {
  // Held by shared pointer so that copies of the callback share one `AboutInfo`.
  auto shared = std::make_shared<AboutInfo>(std::move(info));
  return open_dialog(window, app, [shared](Dialog d, Window& w, App& a) {
    const Theme& t = theme(a);
    Div body = div().id("about").flex_col().items(Align::Center).gap(Length::px(8));
    // An empty `std::function` throws when called, hence the test. The result of `child` is
    // dropped, so this relies on it changing `body` in place.
    if (shared->icon) std::move(body).child(shared->icon(w, a));
    std::move(body)
        .child(div().id("about-name").text_size(18).font_weight(700).child(Text(shared->name)))
        .child(div()
                   .id("about-version")
                   .text_size(12)
                   .text_color(t.colors.muted_foreground)
                   .child(Text("Version " + shared->version)));
    d.width = 280;
    d.content = std::move(body);
    std::vector<AnyElement> footer;
    footer.emplace_back(Button("about-ok")
                            .label("OK")
                            .primary()
                            .on_click([](const ClickEvent&, Window& win, App& app2) {
                              confirm_dialog(win, app2);
                            }));
    d.footer = std::move(footer);
    d.title = {};
    return d;
  });
}

}  // namespace ui::kit
