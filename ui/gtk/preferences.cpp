/*
 * Derives the appearance and the reduced-motion preference from GtkSettings. `start` takes a first
 * reading and then watches the two properties that decide the appearance; a notification is passed
 * on only when the new reading differs from the stored one. Without default settings the
 * appearance stays Light and motion is not reduced.
 */
#include "ui/gtk/preferences.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace ui::gtk {

Appearance appearance_of(bool prefer_dark, std::string_view theme_name) {
  if (prefer_dark) return Appearance::Dark;
  std::string name(theme_name);
  // Case is ignored, so "Adwaita-Dark" counts as dark.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view suffix : {"-dark", ":dark"}) {
    if (name.size() >= suffix.size() && name.ends_with(suffix)) return Appearance::Dark;
  }
  return Appearance::Light;
}

Preferences::~Preferences() {
  // The settings object is not owned and can outlive this one, so handlers that carry `this` have
  // to be removed.
  if (settings_ != nullptr) g_signal_handlers_disconnect_by_data(settings_, this);
}

void Preferences::start(std::function<void()> changed) {
  changed_ = std::move(changed);
  settings_ = gtk_settings_get_default();
  if (settings_ == nullptr) return;
  appearance_ = read();
  g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_notify),
                   this);
  g_signal_connect(settings_, "notify::gtk-theme-name", G_CALLBACK(on_notify), this);
}

bool Preferences::reduce_motion() const {
  if (settings_ == nullptr) return false;
  gboolean animations = TRUE;
  g_object_get(settings_, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

Appearance Preferences::read() const {
  gboolean dark = FALSE;
  char* theme = nullptr;
  g_object_get(settings_, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
               nullptr);
  Appearance appearance = appearance_of(dark, theme == nullptr ? "" : theme);
  g_free(theme);
  return appearance;
}

void Preferences::on_notify(GObject*, GParamSpec*, gpointer self) {
  auto* p = static_cast<Preferences*>(self);
  Appearance now = p->read();
  if (now == p->appearance_) return;
  // Stored before the callback runs, so appearance() already gives the new value inside it.
  p->appearance_ = now;
  if (p->changed_) p->changed_();
}

}  // namespace ui::gtk
