#include "core/document.hpp"

#include <gtest/gtest.h>

#include "core/tests/test_ids.hpp"

namespace quenna::document {
namespace {

using node::Node;

using testing::id;

Document sample() {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), std::string(200'000, 'w')),
                               Node::alt(id(3), {Node::text(id(4), "a"), Node::text(id(5), "b")}),
                               Node::alt(id(6), {})});
  doc.configuration[id(3)] = id(5);
  // Representable though invalid: a value that is no take of the alternative, and an
  // orphan key that is no alternative at all.
  doc.configuration[id(6)] = id(4);
  doc.configuration[id(99)] = id(98);
  doc.comments.cover(id(2), comment::CommentRange{id(70), 1, 5});
  doc.comments.threads[id(70)] = comment::Comment{
      {"Ann", comment::AuthorKind::Person}, DateTime{1'700'000'000, 0}, "Why?", {}, std::nullopt};
  return doc;
}

TEST(Document, CloneIsIndependentAndSharesTexts) {
  const Document original = sample();
  Document copy = original.clone();
  EXPECT_EQ(copy.root, original.root);
  EXPECT_EQ(copy.configuration, original.configuration);
  EXPECT_EQ(copy.comments, original.comments);
  EXPECT_TRUE(copy.root.children()[0].get_if<node::Text>()->content.shares_storage_with(
      original.root.children()[0].get_if<node::Text>()->content));

  copy.configuration[id(3)] = id(4);
  copy.configuration.erase(id(99));
  copy.root.mutable_children()->pop_back();
  copy.comments.cover(id(2), comment::CommentRange{id(71), 0, 1});
  copy.comments.threads.at(id(70)).body = "Changed";

  const Document fresh = sample();
  EXPECT_EQ(original.root, fresh.root);
  EXPECT_EQ(original.configuration, fresh.configuration);
  EXPECT_EQ(original.comments, fresh.comments);
}

TEST(Document, DefaultIsEmpty) {
  const Document doc;
  EXPECT_EQ(doc.root, Node::text(Ulid::nil(), ""));
  EXPECT_TRUE(doc.configuration.empty());
  EXPECT_TRUE(doc.comments.threads.empty());
  EXPECT_TRUE(doc.comments.ranges.empty());
}

}  // namespace
}  // namespace quenna::document
