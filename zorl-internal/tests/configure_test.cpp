/*
 * Pins down the settings object of a document: the values a fresh one starts with, and how copies
 * relate. A copy acts as another handle on the same settings, while two objects built separately
 * share nothing. The setters are called on const objects, so constness does not protect a setting,
 * and a write through one copy shows up in the others.
 */
#include "zorl-internal/configure.hpp"

#include <gtest/gtest.h>

#include "zorl-common/internal_string.hpp"

namespace zorl_internal::configure {
namespace {

using container::richtext::config::ExpandRule;
using zorl_common::InternalString;

TEST(Configure, Defaults) {
  const Configure config;
  EXPECT_FALSE(config.record_timestamp_enabled());
  EXPECT_EQ(config.merge_interval(), 1000);
  EXPECT_FALSE(config.detached_editing_enabled());
  EXPECT_TRUE(config.deleted_root_containers->lock()->empty());
  auto bold = config.text_style_config->read()->get(InternalString("bold"));
  ASSERT_TRUE(bold.has_value());
  EXPECT_EQ(bold->expand, ExpandRule::After);
}

TEST(Configure, EveryCopySharesEverySetting) {
  const Configure config;
  const Configure copy = config;  // NOLINT: the copy is the point
  copy.set_record_timestamp(true);
  copy.set_merge_interval(5);
  copy.set_detached_editing(true);
  copy.deleted_root_containers->lock()->insert(
      zorl_common::ContainerID::new_root(InternalString("t"), zorl_common::ContainerType::Text));
  StyleConfigMap only_link;
  only_link.insert(InternalString("link"), {ExpandRule::Both});
  copy.set_text_style_config(only_link);

  // All the writes above went through the copy and all the reads here go through the first object,
  // so a setting stored by value in the object would fail its line.
  EXPECT_TRUE(config.record_timestamp_enabled());
  EXPECT_EQ(config.merge_interval(), 5);
  EXPECT_TRUE(config.detached_editing_enabled());
  EXPECT_EQ(config.deleted_root_containers->lock()->size(), 1u);
  // The table was replaced whole: the old keys are gone.
  auto styles = config.text_style_config->read();
  EXPECT_FALSE(styles->get(InternalString("bold")).has_value());
  EXPECT_EQ(styles->get(InternalString("link"))->expand, ExpandRule::Both);
}

// Two fresh configurations share nothing.
TEST(Configure, SeparateConfigurationsAreIndependent) {
  const Configure a;
  const Configure b;
  a.set_merge_interval(1);
  EXPECT_EQ(b.merge_interval(), 1000);
}

}  // namespace
}  // namespace zorl_internal::configure
