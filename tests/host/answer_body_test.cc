// An answer's pieces: memory within the send budget, the rest in a spill
// file, in order; the budget goes back as pieces are sent.
#include "host/answer_body.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/host/scratch_dir.h"

namespace orvel {
namespace {

// The bytes of |body| as a client would receive them.
std::string Contents(const AnswerBody& body) {
  std::string out;
  for (const BodyPiece& piece : body.pieces()) {
    if (!piece.file) {
      out += piece.bytes;
      continue;
    }
    std::string part(static_cast<size_t>(piece.length), '\0');
    const ssize_t n = ::pread(piece.file->descriptor, part.data(), part.size(), static_cast<off_t>(piece.offset));
    EXPECT_EQ(n, static_cast<ssize_t>(part.size()));
    out += part;
  }
  return out;
}

TEST(AnswerBodyTest, BytesPastTheBudgetSpillInOrderAndTheBudgetGoesBackAsPiecesGo) {
  ScratchDir dir;
  const std::string spill_dir = dir.path().string();
  BodyBudget budget(10);
  AnswerBody body(&budget, spill_dir.c_str());
  ASSERT_TRUE(body.Append(std::string("abcdef")));       // in memory
  ASSERT_TRUE(body.Append(std::string_view("ghijkl")));  // past the budget: spilled
  ASSERT_TRUE(body.Append(std::string_view("mn")));      // fits, but follows the spill
  body.PushFrontUncharged("HEAD:");
  EXPECT_EQ(budget.used(), 6u);
  EXPECT_EQ(body.size(), 19u);
  EXPECT_EQ(Contents(body), "HEAD:abcdefghijklmn");
  ASSERT_EQ(body.pieces().size(), 3u);  // the spilled writes are one piece
  EXPECT_TRUE(body.pieces()[2].file);

  // Another answer takes what is free meanwhile.
  AnswerBody other(&budget, spill_dir.c_str());
  ASSERT_TRUE(other.Append(std::string("wxyz")));
  EXPECT_EQ(budget.used(), 10u);
  EXPECT_FALSE(other.pieces().back().file);

  body.PopFront();  // the head
  body.PopFront();  // "abcdef"
  EXPECT_EQ(budget.used(), 4u);
  body.Clear();
  other.Clear();
  EXPECT_EQ(budget.used(), 0u);
}

TEST(AnswerBodyTest, SpliceMovesPiecesAndTheirBudget) {
  BodyBudget budget(100);
  AnswerBody collected(&budget);
  ASSERT_TRUE(collected.Append(std::string_view("12345")));
  {
    AnswerBody out(&budget);
    out.Splice(std::move(collected));
    EXPECT_EQ(budget.used(), 5u);
    EXPECT_EQ(Contents(out), "12345");
    collected = AnswerBody(&budget);  // the moved-from one holds nothing to give back
    EXPECT_EQ(budget.used(), 5u);
  }
  EXPECT_EQ(budget.used(), 0u);
}

TEST(AnswerBodyTest, ASpillThatCannotBeMadeFailsTheAppend) {
  BodyBudget budget(2);
  AnswerBody body(&budget, "/nonexistent-directory-for-spills");
  EXPECT_TRUE(body.Append(std::string("ab")));
  EXPECT_FALSE(body.Append(std::string("cd")));
  EXPECT_EQ(Contents(body), "ab");
}

}  // namespace
}  // namespace orvel
