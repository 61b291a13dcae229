#pragma once

// Views: entities that build elements. A view type `V` has
//   AnyElement render(Window& window, Context<V>& cx);
// and is shown through `view(entity)` inside a tree, or as a window's root. The window redraws
// whenever a view it drew last frame notifies.

#include <concepts>
#include <memory>
#include <utility>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"

namespace ui {

template <class V>
concept Renders = requires(V& v, Window& w, Context<V>& cx) {
  { v.render(w, cx) } -> std::convertible_to<AnyElement>;
};

// The element of a view: renders the view inside an update of its entity and draws what it
// gave. The view's element id is its entity id.
template <Renders V>
class ViewElement : public Element {
 public:
  explicit ViewElement(Entity<V> entity) : entity_(std::move(entity)) {}
  std::optional<std::string> element_id() const override {
    return "view-" + std::to_string(entity_.entity_id());
  }
  LayoutId request_layout(Window& window, App& app) override {
    window.keep_for_frame(std::make_shared<Subscription>(
        app.observe(entity_, [&window](const Entity<V>&, App&) { window.refresh(); })));
    element_ =
        entity_.update(app, [&](V& v, Context<V>& cx) { return AnyElement(v.render(window, cx)); });
    return element_.request_layout(window, app);
  }
  void prepaint(Bounds, Window& window, App& app) override { element_.prepaint(window, app); }
  void paint(Bounds, Window& window, App& app) override { element_.paint(window, app); }

 private:
  Entity<V> entity_;
  AnyElement element_;
};

template <Renders V>
ViewElement<V> view(Entity<V> entity) {
  return ViewElement<V>(std::move(entity));
}

// Makes `entity` the root view of `window`.
template <Renders V>
void set_root_view(Window& window, Entity<V> entity) {
  window.set_root([entity = std::move(entity)](Window&, App&) { return AnyElement(view(entity)); });
}

}  // namespace ui
