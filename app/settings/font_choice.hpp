#pragma once

// The composer typeface choice: the installed monospaced families, each shown in its own face
// in the settings window's searchable select, and how that list is made.
//
// Listing runs off the UI thread: every family the text system knows is resolved and measured,
// and kept when it is really installed (its request does not end at the fallback face, unless
// it is the fallback's own family), its name does not begin with "." (hidden families), and
// its "i" and "M" have the same advance. Order and repeats are the text system's.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/kit/select.hpp"
#include "ui/text.hpp"

namespace quenna_app::settings::font_choice {

// One entry of the select: a family name, which is both its title and its value.
struct FontItem {
  std::string name;
  friend bool operator==(const FontItem&, const FontItem&) = default;
};

// The select's content: the items in the order the names came, and the indices of the items
// the current query matches, in list order.
struct ListContent {
  std::vector<FontItem> items;
  std::vector<std::size_t> matches;
};

// One item per name, in order; every item matches (the empty query's result).
ListContent items(std::span<const std::string> names);

// The items whose name, fully lower-cased (Unicode, not only ASCII), contains the fully
// lower-cased query; every item for the empty query. No ranking, no highlights.
std::vector<std::size_t> search(std::span<const FontItem> items, std::string_view query);

// The family name as text set in that very family at 14 px; everything else is inherited.
ui::AnyElement in_its_face(const std::string& family);

// The kit's select items for the content: each row and the closed field draw the family in
// its own face (cut with an ellipsis when the row is too narrow).
std::vector<ui::kit::SelectItem> select_items(const ListContent& content);
// `search` as the kit's select asks for it.
std::vector<std::size_t> search_select_items(const std::vector<ui::kit::SelectItem>& items,
                                             std::string_view query);

// What listing asks of the text system. Called off the UI thread.
class FontCatalogue {
 public:
  virtual ~FontCatalogue() = default;
  // Every family name, in the text system's order.
  virtual std::vector<std::string> families() = 0;
  // The face a request for `family` at weight 400 ends at; none when there is no font at all.
  virtual std::optional<ui::ResolvedFont> resolve(std::string_view family) = 0;
  // The advances of "i" and "M" at 100 px, each divided by 100; none when either fails.
  virtual std::optional<std::pair<float, float>> measure(std::string_view family) = 0;
  // Whether `font` is the interface face (whose family then counts as unnamed).
  virtual bool is_interface_face(const ui::ResolvedFont& font) = 0;
};

// The catalogue of a real text system; `interface_family` names the interface face.
std::unique_ptr<FontCatalogue> text_system_catalogue(std::shared_ptr<ui::TextSystem> text_system,
                                                     std::string interface_family);

// Where the settings window's listing gets its catalogue, an application global; without one
// it lists the shared text system's families with the kit theme's interface face.
struct CatalogueSource {
  std::function<std::unique_ptr<FontCatalogue>()> make;
};
std::unique_ptr<FontCatalogue> catalogue_for(ui::App& app);

// The face every unknown family falls back to, found by asking for a family no font has.
struct Fallback {
  std::string family;  // empty when the fallback is the interface face
  ui::ResolvedFont font;
};
// The family asked for to find the fallback.
inline constexpr std::string_view kNoSuchFamily = "Quenna: no such family";
std::optional<Fallback> fallback_of(FontCatalogue& catalogue);

// The filter for one family: the name as kept, or none.
std::optional<std::string> keep(const std::string& family, const std::optional<Fallback>& fallback,
                                FontCatalogue& catalogue);

// The installed monospaced families, in the catalogue's order, repeats kept.
std::vector<std::string> list_the_fonts(FontCatalogue& catalogue);

}  // namespace quenna_app::settings::font_choice
