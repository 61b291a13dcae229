#include "app/shell/following.hpp"

#include <array>

#include "fmt/format.h"

namespace quenna_app::shell::following {

namespace {

// Deeds 1 to 14 by value; typing (0) counts active minutes instead.
constexpr std::array<UsageEvent, 15> kDeedCounters = {
    UsageEvent::WritingActiveMinutes, UsageEvent::TakeForked,        UsageEvent::TakeCycled,
    UsageEvent::TakeChosen,           UsageEvent::TakeDeleted,       UsageEvent::TakeCollapsed,
    UsageEvent::TakesOpened,          UsageEvent::TakesStacked,      UsageEvent::TakesCompared,
    UsageEvent::HeadingSet,           UsageEvent::SpellingLearned,   UsageEvent::SpellingIgnored,
    UsageEvent::SpellingCorrected,    UsageEvent::CommentVisited,    UsageEvent::FindReplaced,
};

}  // namespace

State state_of(const quenna::collaboration::version::Frontiers& frontiers) {
  return quenna::collaboration::version::Version{frontiers}.operations();
}

bool same_document(const quenna::document::Document& page,
                   const quenna::document::Document& file) {
  // The configuration is a hash map whose equality is that of sets of entries; the comment
  // containers are ordered by id, so equal threads compare equal whatever order they were
  // added in.
  return page.root == file.root && page.configuration == file.configuration &&
         page.comments == file.comments;
}

std::optional<UsageEvent> counter_of_deed(std::uint8_t deed) {
  if (deed >= kDeedCounters.size()) return std::nullopt;
  return kDeedCounters[deed];
}

void count_deed(ui::App& app, std::uint8_t deed) {
  auto counter = counter_of_deed(deed);
  if (!counter) return;
  if (*counter == UsageEvent::WritingActiveMinutes) {
    telemetry::counting::count_active_minute(app);
  } else {
    telemetry::counting::count(app, *counter);
  }
}

std::string title_for(std::string_view name) { return fmt::format("{} \u2014 Quenna", name); }

}  // namespace quenna_app::shell::following
