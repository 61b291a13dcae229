/*
 * Finds the installed monospaced families and turns them into searchable rows for a select.
 * `list_the_fonts` determines the fallback face once, then puts the catalogue's families through
 * `keep`, which resolves and measures them. The surviving names become `FontItem`s; `select_items`
 * makes rows of them, and `search` answers a query with indices into the same list. The font
 * questions go through the `FontCatalogue` interface, so a `CatalogueSource` global can replace
 * the real text system without the filter changing.
 */
#include "app/settings/font_choice.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

#include "app/typeface.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::settings::font_choice {
namespace {

// Full lower-casing with the root locale, so that the result does not depend on where the
// program runs.
std::string lower(std::string_view text) {
  // Ill-formed bytes become U+FFFD in this conversion, so an odd family name is still searchable
  // by its other characters.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// The size of the face in the list and in the closed select.
constexpr float kFaceSize = 14;
// Two advances closer than this are the same: the family is monospaced.
constexpr float kSameAdvance = 0.001f;

// Shares ownership of the text system, which therefore outlives a listing still running on another
// thread.
class TextSystemCatalogue final : public FontCatalogue {
 public:
  TextSystemCatalogue(std::shared_ptr<ui::TextSystem> text_system, std::string interface_family)
      : text_system_(std::move(text_system)), interface_family_(std::move(interface_family)) {}

  std::vector<std::string> families() override { return text_system_->families(); }

  std::optional<ui::ResolvedFont> resolve(std::string_view family) override {
    ui::Font font;
    font.family = std::string(family);
    // The weight is fixed so that the fallback and the families tested against it are resolved by
    // the same request, which `keep` needs to compare their faces.
    font.weight = 400;
    ui::ResolvedFont resolved = text_system_->resolve(font);
    // A resolved font without a file means that no font was found, and is turned into none here.
    if (resolved.file.empty()) return std::nullopt;
    return resolved;
  }

  std::optional<std::pair<float, float>> measure(std::string_view family) override {
    return typeface::monospace::measure(*text_system_, family);
  }

  bool is_interface_face(const ui::ResolvedFont& font) override {
    // Only the family name is compared, so another weight or file of that family counts as the
    // interface face too.
    return font.family == interface_family_;
  }

 private:
  std::shared_ptr<ui::TextSystem> text_system_;
  std::string interface_family_;
};

}  // namespace

ListContent items(std::span<const std::string> names) {
  ListContent content;
  content.items.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    content.items.push_back(FontItem{names[i]});
    // The list starts unfiltered: three names give the matches 0, 1, 2.
    content.matches.push_back(i);
  }
  return content;
}

std::vector<std::size_t> search(std::span<const FontItem> items, std::string_view query) {
  // The query is lowered once, the names on each search. An empty needle is found at position 0 of
  // any name, so the empty query matches everything. The query "MONO" over "Alpha Mono" and "Beta
  // Serif" gives just index 0.
  const std::string needle = lower(query);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (lower(items[i].name).find(needle) != std::string::npos) out.push_back(i);
  }
  return out;
}

ui::AnyElement in_its_face(const std::string& family) {
  return ui::div().font_family(family).text_size(kFaceSize).child(ui::Text(family));
}

std::vector<ui::kit::SelectItem> select_items(const ListContent& content) {
  std::vector<ui::kit::SelectItem> out;
  out.reserve(content.items.size());
  for (const FontItem& item : content.items) {
    // The name is captured by copy because the row may be drawn after `content` is gone.
    out.push_back(ui::kit::SelectItem{
        item.name, item.name, [name = item.name](ui::Window&, ui::App&) -> ui::AnyElement {
          // The minimum width of zero lets the row become narrower than the name, so that the cut
          // can take effect.
          return ui::div().min_w(ui::Length::px(0)).truncate().child(in_its_face(name));
        }});
  }
  return out;
}

std::vector<std::size_t> search_select_items(const std::vector<ui::kit::SelectItem>& items,
                                             std::string_view query) {
  std::vector<FontItem> fonts;
  fonts.reserve(items.size());
  // The titles are copied in their original order, so the indices `search` returns are valid for
  // `items` as well.
  for (const auto& item : items) fonts.push_back(FontItem{item.title});
  return search(fonts, query);
}

std::unique_ptr<FontCatalogue> text_system_catalogue(std::shared_ptr<ui::TextSystem> text_system,
                                                     std::string interface_family) {
  return std::make_unique<TextSystemCatalogue>(std::move(text_system), std::move(interface_family));
}

std::unique_ptr<FontCatalogue> catalogue_for(ui::App& app) {
  // A source whose `make` is empty counts as no source, since calling an empty std::function would
  // throw.
  if (const CatalogueSource* source = app.try_global<CatalogueSource>(); source && source->make) {
    return source->make();
  }
  return text_system_catalogue(ui::shared_text_system(), ui::kit::theme(app).font_family);
}

std::optional<Fallback> fallback_of(FontCatalogue& catalogue) {
  std::optional<ui::ResolvedFont> font = catalogue.resolve(kNoSuchFamily);
  if (!font) return std::nullopt;
  Fallback fallback;
  // When the fallback is the interface face the family stays empty, so `keep` exempts no named
  // family from its test, and the interface family itself is dropped if its request ends at that
  // face.
  if (!catalogue.is_interface_face(*font)) fallback.family = font->family;
  // The move comes last because the lines above still read `font`.
  fallback.font = std::move(*font);
  return fallback;
}

std::optional<std::string> keep(const std::string& family, const std::optional<Fallback>& fallback,
                                FontCatalogue& catalogue) {
  if (family.starts_with('.')) return std::nullopt;
  // The fallback's own family is exempt, as its request rightly ends at that face. With the
  // fallback "Alpha", a "Beta" that resolves to Alpha's face is dropped, while "Alpha" goes on to
  // be measured. With no fallback known, the test is skipped.
  if (fallback && family != fallback->family) {
    // A family whose request ends at the fallback face is not really installed.
    std::optional<ui::ResolvedFont> font = catalogue.resolve(family);
    if (font && font->same_face(fallback->font)) return std::nullopt;
  }
  std::optional<std::pair<float, float>> advances = catalogue.measure(family);
  if (!advances) return std::nullopt;
  // Advances of 0.6 and 0.6 pass, 0.25 and 0.85 do not. The negated comparison also drops a family
  // whose advance is NaN, which `>=` would let through.
  if (!(std::fabs(advances->first - advances->second) < kSameAdvance)) return std::nullopt;
  return family;
}

std::vector<std::string> list_the_fonts(FontCatalogue& catalogue) {
  // Resolved once before the loop, since the answer does not depend on the family being tested.
  const std::optional<Fallback> fallback = fallback_of(catalogue);
  std::vector<std::string> kept;
  for (const std::string& family : catalogue.families()) {
    if (auto name = keep(family, fallback, catalogue)) kept.push_back(std::move(*name));
  }
  return kept;
}

}  // namespace quenna_app::settings::font_choice
