#pragma once

// The desktop's preferences that the interface follows: a dark or light appearance (GTK's
// dark-theme preference, or a theme whose name ends in "-dark" or ":dark") and reduced motion
// (animations switched off).

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "ui/platform.hpp"

namespace ui::gtk {

// The appearance a theme preference stands for.
Appearance appearance_of(bool prefer_dark, std::string_view theme_name);

class Preferences {
 public:
  Preferences() = default;
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // Reads the desktop's settings and follows their changes, calling `changed` when the
  // appearance changes.
  void start(std::function<void()> changed);
  Appearance appearance() const { return appearance_; }
  bool reduce_motion() const;

 private:
  static void on_notify(GObject* object, GParamSpec* spec, gpointer self);
  Appearance read() const;

  GtkSettings* settings_ = nullptr;  // the display's settings (not owned)
  Appearance appearance_ = Appearance::Light;
  std::function<void()> changed_;
};

}  // namespace ui::gtk
