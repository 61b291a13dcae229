// Looking a version code up in a document's history: the steps of the code's millisecond, read
// at their versions and numbered; and the sentences the failures are shown with.

#include <absl/container/flat_hash_map.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/tests/history_fixture.hpp"
#include "core/tests/natural_printer.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "core/versions/lookup.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::versions::lookup {
namespace versions_lookup_test {

using kind::Kind;
using kind::StepAction;
using testing::id;
using testing::must;

// The millisecond of second `s` after the epoch, as the step ids recorded then carry it.
std::uint64_t millis_of(std::int64_t s) { return static_cast<std::uint64_t>(s) * 1000; }

// A session over `alt_document` (choice point 6 with takes 7 and 9) and its recorded history:
//   second 1100: the load step and a typing step, both with 2 versions;
//   second 1200: a third take added (3 versions);
//   second 1300: a fourth take added (4 versions), then deleted again (3 versions).
// Steps are recorded under a fixed clock, each in a millisecond of its own; those of one second
// are then put back to the second's first millisecond, as a history merged from windows whose
// steps share a millisecond has them.
struct RecordedHistory {
  session::Session session{testing::alt_document()};
  checkpoint::History history = checkpoint::History::make_default();
  Ulid third_take;
  Ulid fourth_take;

  RecordedHistory() {
    at(1100);
    session.begin(Kind::Typing{});
    must(session.peer.insert_text(id(2), 0, "x"));
    session.record(history);

    at(1200);
    session.begin(StepAction::TakeAdded);
    third_take = must(session.peer.add_alternative(id(6)));
    session.record(history);

    at(1300);
    session.begin(StepAction::TakeAdded);
    fourth_take = must(session.peer.add_alternative(id(6)));
    session.begin(StepAction::TakeDeleted);
    must(session.peer.delete_node(fourth_take));
    session.record(history);
    quenna::clock::clear_fixed_clock();
    share_the_seconds();
  }

  // Gives every step the first millisecond of its id's second, its parent and the taken
  // steps following.
  void share_the_seconds() {
    absl::flat_hash_map<StepId, StepId> moved;
    for (Step& step : history.steps) {
      const std::uint64_t millis = step.id.timestamp_ms() / 1000 * 1000;
      const StepId was = step.id;
      step.id = Ulid::from_parts(millis, static_cast<std::uint16_t>(was.hi & 0xFFFF), was.lo);
      moved.emplace(was, step.id);
    }
    history.times.clear();
    for (std::size_t i = 0; i < history.steps.size(); ++i) {
      Step& step = history.steps[i];
      if (step.parent) step.parent = moved.at(*step.parent);
      history.times.add(i, step.id);
    }
    for (session::steps::Taken& taken : session.taken) {
      if (taken.step) taken.step = moved.at(*taken.step);
    }
  }

  static void at(std::int64_t s) {
    quenna::clock::set_fixed_clock(
        quenna::clock::FixedClock{static_cast<std::uint64_t>(s), testing::instant(s)});
  }

  // The ids of the steps recorded at second `s`, in the order the history lists them.
  std::vector<StepId> ids_at(std::int64_t s) const {
    std::vector<StepId> ids;
    for (const Step* step : history.steps_at_time(millis_of(s))) ids.push_back(step->id);
    return ids;
  }
};

std::expected<Located, LookupError> locate_code(const collaboration::Peer& peer,
                                                const checkpoint::History& history, std::int64_t s,
                                                std::uint64_t number) {
  return locate(peer, history, VersionCode{millis_of(s), Natural(number)});
}

TEST(VersionLookup, TheRecordedHistoryHasTheStepsItSays) {
  const RecordedHistory recorded;
  EXPECT_EQ(recorded.ids_at(1100).size(), 2u);
  EXPECT_EQ(recorded.ids_at(1200).size(), 1u);
  EXPECT_EQ(recorded.ids_at(1300).size(), 2u);
}

TEST(VersionLookup, OneFittingStepIsLocatedWithTheTakesItsNumberNames) {
  const RecordedHistory recorded;
  const struct {
    std::uint64_t number;
    Ulid take;
  } cases[] = {{0, id(7)}, {1, id(9)}, {2, recorded.third_take}};
  for (const auto& c : cases) {
    auto located = locate_code(recorded.session.peer, recorded.history, 1200, c.number);
    ASSERT_TRUE(located.has_value()) << c.number << ": " << located.error().message({"t", "t"});
    EXPECT_EQ(located->step, *recorded.history.steps_at_time(millis_of(1200)).front());
    EXPECT_EQ(located->configuration, (Configuration{{id(6), c.take}})) << c.number;
  }
  // Nothing was moved: the live document stays at its present version, attached.
  EXPECT_FALSE(recorded.session.peer.doc()->is_detached());
  EXPECT_EQ(recorded.history.at, std::nullopt);
}

TEST(VersionLookup, NoStepAtTheCodesMillisecond) {
  const RecordedHistory recorded;
  for (const std::uint64_t millis : {millis_of(1100) + 1, millis_of(1000), std::uint64_t{0}}) {
    auto located = locate(recorded.session.peer, recorded.history, VersionCode{millis, 0});
    ASSERT_FALSE(located.has_value()) << millis;
    EXPECT_TRUE(located.error().is<LookupError::NoStep>()) << millis;
  }
}

TEST(VersionLookup, TwoStepsOfOneMillisecondThatBothFitAreAmbiguous) {
  const RecordedHistory recorded;
  const std::vector<StepId> both = recorded.ids_at(1100);
  for (const std::uint64_t number : {0, 1}) {
    auto located = locate_code(recorded.session.peer, recorded.history, 1100, number);
    ASSERT_FALSE(located.has_value()) << number;
    const auto* ambiguous = located.error().get_if<LookupError::Ambiguous>();
    ASSERT_NE(ambiguous, nullptr) << located.error().message({"t", "t"});
    EXPECT_EQ(ambiguous->steps, both);
  }
}

TEST(VersionLookup, ANumberBeyondEveryStepsVersionsIsALaterVersion) {
  const RecordedHistory recorded;
  auto located = locate_code(recorded.session.peer, recorded.history, 1100, 2);
  ASSERT_FALSE(located.has_value());
  ASSERT_TRUE(located.error().is<LookupError::LaterVersion>());
  EXPECT_EQ(located.error().get_if<LookupError::LaterVersion>()->count, Natural(2));

  // The steps of second 1300 had 4 and then 3 versions: the last step's count is given, not
  // the largest.
  located = locate_code(recorded.session.peer, recorded.history, 1300, 4);
  ASSERT_FALSE(located.has_value());
  ASSERT_TRUE(located.error().is<LookupError::LaterVersion>());
  EXPECT_EQ(located.error().get_if<LookupError::LaterVersion>()->count, Natural(3));
}

TEST(VersionLookup, AStepWithTooFewVersionsIsPassedOverForOneThatFits) {
  const RecordedHistory recorded;
  // Number 3 is the fourth take, shown only by the first step of second 1300.
  auto located = locate_code(recorded.session.peer, recorded.history, 1300, 3);
  ASSERT_TRUE(located.has_value()) << located.error().message({"t", "t"});
  EXPECT_EQ(located->step.id, recorded.ids_at(1300).front());
  EXPECT_EQ(located->step.kind, Kind(StepAction::TakeAdded));
  EXPECT_EQ(located->configuration, (Configuration{{id(6), recorded.fourth_take}}));
}

TEST(VersionLookup, StepsATrimmedHistoryNoLongerKeepsAreTrimmed) {
  const RecordedHistory recorded;
  const checkpoint::Step& third = *recorded.history.steps_at_time(millis_of(1200)).front();
  // A document whose history starts at the step of second 1200.
  auto bytes = recorded.session.peer.doc()->export_(zorl_internal::zorl::ExportMode{
      zorl_internal::zorl::ExportMode::ShallowSnapshot{third.version.frontiers}});
  ASSERT_TRUE(bytes.has_value());
  collaboration::Peer trimmed(9);
  must(trimmed.apply(*bytes));

  for (const std::uint64_t number : {0, 2}) {
    auto located = locate_code(trimmed, recorded.history, 1100, number);
    ASSERT_FALSE(located.has_value()) << number;
    EXPECT_TRUE(located.error().is<LookupError::Trimmed>()) << located.error().message({"t", "t"});
  }
  // What the trimmed history still keeps is found as before.
  auto located = locate_code(trimmed, recorded.history, 1200, 2);
  ASSERT_TRUE(located.has_value()) << located.error().message({"t", "t"});
  EXPECT_EQ(located->step.id, third.id);
  EXPECT_EQ(located->configuration, (Configuration{{id(6), recorded.third_take}}));
}

TEST(VersionLookup, AStepWhoseDocumentCannotBeNumberedIsPassedOver) {
  // A choice point without takes cannot be numbered; with no other step, nothing is found.
  const document::Document empty_alt{
      node::Node::seq(id(1), {node::Node::text(id(2), "ab"), node::Node::alt(id(6), {})}), {}, {}};
  collaboration::Peer peer = must(collaboration::Peer::from_document(5, empty_alt));
  const checkpoint::Version version{peer.doc()->state_frontiers()};
  const checkpoint::History history =
      testing::history_of({testing::step_of(testing::timed_id(77, 1), std::nullopt,
                                            testing::timed_id(1, 1), {}, version)},
                          {testing::path_of(testing::timed_id(1, 1))}, testing::timed_id(1, 1));

  auto located = locate(peer, history, VersionCode{77, 0});
  ASSERT_FALSE(located.has_value());
  EXPECT_TRUE(located.error().is<LookupError::Trimmed>()) << located.error().message({"t", "t"});
}

TEST(VersionLookup, APeerWithoutADocumentIsAnEngineError) {
  const RecordedHistory recorded;
  const collaboration::Peer empty(9);
  auto located = locate_code(empty, recorded.history, 1200, 0);
  ASSERT_FALSE(located.has_value());
  const auto* engine = located.error().get_if<LookupError::Collaboration>();
  ASSERT_NE(engine, nullptr) << located.error().message({"t", "t"});
  EXPECT_EQ(located.error().message({"t", "t"}), engine->error.message());
  // The missing step is found first, before the document is read.
  located = locate_code(empty, recorded.history, 1000, 0);
  ASSERT_FALSE(located.has_value());
  EXPECT_TRUE(located.error().is<LookupError::NoStep>());
}

// Steps recorded together, in one millisecond (the load step and the first edits of a new
// document among them), each get a millisecond of their own, after the one before, so that
// each one's code finds it.
TEST(VersionLookup, StepsRecordedInOneCallAreEachFoundByTheirCode) {
  quenna::clock::set_fixed_clock(quenna::clock::FixedClock{5, testing::instant(1500)});
  session::Session session{testing::alt_document()};
  checkpoint::History history = checkpoint::History::make_default();
  session.begin(Kind::Typing{});
  must(session.peer.insert_text(id(2), 0, "x"));
  session.begin(StepAction::TakeAdded);
  must(session.peer.add_alternative(id(6)));
  session.begin(StepAction::AltNamed);
  must(session.peer.set_alt_name(id(6), std::string("n")));
  session.record(history);
  quenna::clock::clear_fixed_clock();

  ASSERT_EQ(history.steps.size(), 4u);
  for (std::size_t i = 0; i < history.steps.size(); ++i) {
    const Step& step = history.steps[i];
    if (i > 0) {
      EXPECT_GT(step.id.timestamp_ms(), history.steps[i - 1].id.timestamp_ms()) << i;
    }
    auto located = locate(session.peer, history, VersionCode{step.id.timestamp_ms(), Natural(0)});
    ASSERT_TRUE(located.has_value()) << i << ": " << located.error().message({"t", "t"});
    EXPECT_EQ(located->step, step) << i;
  }
}

TEST(VersionLookupMessage, EachFailureHasItsSentence) {
  const LookupError::Times times{"3 Mar, 14:05", "3 Mar, 14:05:09.250"};
  Natural two_to_the_70 = 1;
  for (int i = 0; i < 70; ++i) two_to_the_70 *= Natural(2);
  const std::vector<StepId> three{id(1), id(2), id(3)};
  const struct {
    LookupError error;
    std::string message;
  } cases[] = {
      {LookupError::NoStep{},
       "This quenna\u2019s history has no step from 3 Mar, 14:05. The file may come from another "
       "quenna, from a copy saved without its history, or from a step that has been trimmed."},
      {LookupError::Trimmed{},
       "This quenna\u2019s history was trimmed, and the version of 3 Mar, 14:05 is no longer "
       "kept."},
      {LookupError::LaterVersion{1},
       "The quenna had 1 version at 3 Mar, 14:05, and this code names a later one."},
      {LookupError::LaterVersion{0},
       "The quenna had 0 versions at 3 Mar, 14:05, and this code names a later one."},
      {LookupError::LaterVersion{999},
       "The quenna had 999 versions at 3 Mar, 14:05, and this code names a later one."},
      {LookupError::LaterVersion{1000},
       "The quenna had 1,000 versions at 3 Mar, 14:05, and this code names a later one."},
      {LookupError::LaterVersion{1234567},
       "The quenna had 1,234,567 versions at 3 Mar, 14:05, and this code names a later one."},
      {LookupError::LaterVersion{two_to_the_70},
       "The quenna had 1,180,591,620,717,411,303,424 versions at 3 Mar, 14:05, and this code "
       "names a later one."},
      {LookupError::Ambiguous{{id(1), id(2)}},
       "Two steps in this quenna\u2019s history share 3 Mar, 14:05:09.250, and the code fits "
       "each of them."},
      {LookupError::Ambiguous{three},
       "3 steps in this quenna\u2019s history share 3 Mar, 14:05:09.250, and the code fits each "
       "of them."},
      {LookupError::Collaboration{collaboration::CollaborationError::Unreachable{}},
       "the quenna at that version is no longer kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(times), c.message);
}

}  // namespace versions_lookup_test
}  // namespace quenna::versions::lookup
