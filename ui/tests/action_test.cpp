/*
 * Checks action values and the registry that finds and builds them. Two payload types with the
 * same layout show that equality depends on type as well as data, and a small registry mixes
 * actions that JSON can build with ones only code can create. The last test relies on a
 * registration made at namespace scope, before any test body runs.
 */
#include "ui/action.hpp"

#include <gtest/gtest.h>

#include "ui/app.hpp"
#include "ui/tests/test_actions.hpp"

namespace ui {
namespace {

using test_actions::Save;
UI_UNIT_ACTION(Open, "quenna_app::Open");

struct ExportTo final : ActionOf<ExportTo> {
  static constexpr std::string_view kName = "quenna_app::ExportTo";
  std::uint8_t format = 0;
  explicit ExportTo(std::uint8_t f) : format(f) {}
  bool operator==(const ExportTo& other) const { return format == other.format; }
};

// Has the same field and values as `ExportTo`, so only the type can tell the two apart.
struct ExportAll final : ActionOf<ExportAll> {
  static constexpr std::string_view kName = "quenna_app::ExportAll";
  std::uint8_t format = 0;
  explicit ExportAll(std::uint8_t f) : format(f) {}
  bool operator==(const ExportAll& other) const { return format == other.format; }
};

// Adds the names out of alphabetical order, so the sorted list expected from `names()` can't come
// from insertion order. Only `ExportTo` is given documentation.
ActionRegistry test_registry() {
  ActionRegistry registry;
  registry.add(unit_action<Save>());
  registry.add(unit_action<Open>());
  registry.add(code_only_action<ExportTo>("File ▸ Export To ▸ a format."));
  registry.add(code_only_action<ExportAll>());
  return registry;
}

TEST(Action, EqualityFollowsTypeAndData) {
  EXPECT_TRUE(Save().equals(Save()));
  EXPECT_FALSE(Save().equals(Open()));
  EXPECT_TRUE(ExportTo(0).equals(ExportTo(0)));
  EXPECT_FALSE(ExportTo(0).equals(ExportTo(1)));
  // Both hold 0, so comparing the payload alone would wrongly find them equal.
  EXPECT_FALSE(ExportTo(0).equals(ExportAll(0)));
  EXPECT_EQ(ExportTo(2).name(), "quenna_app::ExportTo");
}

TEST(Action, CloneIsAnEqualNewValue) {
  ExportTo original(2);
  std::unique_ptr<Action> copy = original.boxed_clone();
  EXPECT_NE(copy.get(), &original);
  EXPECT_TRUE(copy->equals(original));
  EXPECT_EQ(copy->type(), std::type_index(typeid(ExportTo)));
}

TEST(Action, BuildsFromKeyBindingData) {
  ActionRegistry registry = test_registry();
  // Null, an object and a number all build the same `Save`: a unit action has no fields, so its
  // data is ignored.
  for (const auto& data :
       {nlohmann::json(), nlohmann::json::object({{"a", 1}}), nlohmann::json(7)}) {
    auto built = registry.build("quenna_app::Save", data);
    ASSERT_TRUE(built.has_value());
    EXPECT_TRUE((*built)->equals(Save()));
  }
  // A code-only action is registered, yet building it fails with a different message from that of
  // an unknown name.
  auto refused = registry.build("quenna_app::ExportTo", nlohmann::json());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "quenna_app::ExportTo cannot be built from JSON");
  auto unknown = registry.build("quenna_app::Nothing", nlohmann::json());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "no action is named quenna_app::Nothing");
}

TEST(Action, RegistryListsEveryActionByNameAndType) {
  ActionRegistry registry = test_registry();
  EXPECT_EQ(registry.names(),
            (std::vector<std::string>{"quenna_app::ExportAll", "quenna_app::ExportTo",
                                      "quenna_app::Open", "quenna_app::Save"}));
  const ActionRegistration* found = registry.find(std::type_index(typeid(ExportTo)));
  // Stops the test here on null, since the next lines dereference the pointer.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "quenna_app::ExportTo");
  EXPECT_EQ(found->documentation, "File ▸ Export To ▸ a format.");
  EXPECT_FALSE(registry.find("quenna_app::Save")->documentation.has_value());
}

TEST(ActionDeathTest, RegisteringANameTwiceStops) {
  ActionRegistry registry = test_registry();
  // `test_registry` already holds `Save`, so this second add must end the process. The death test
  // runs it in a child process, which leaves the test runner alive.
  EXPECT_DEATH(registry.add(unit_action<Save>()), "registered twice");
}

UI_UNIT_ACTION(Registered, "ui_test::Registered");
// Constructed during static initialization, so the process registry already has the name when the
// test creates its `App`.
const ActionRegistrar registered(unit_action<Registered>());

TEST(Action, AppCopiesTheProcessRegistry) {
  auto app = App::create(AppOptions{std::make_shared<TestClock>(), 1});
  EXPECT_NE(app->actions().find("ui_test::Registered"), nullptr);
}

}  // namespace
}  // namespace ui
