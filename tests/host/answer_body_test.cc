// An answer's pieces: memory within the send budget, the rest in a spill
// file, in order; the budget goes back as pieces are sent.
#include "host/http/answer_body.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "host/net/answer_writer.h"
#include "tests/host/scratch_dir.h"

namespace orvel {
namespace {

// The bytes of |body| as a client would receive them.
std::string Contents(const AnswerBody& body) {
  std::string out;
  for (const BodyPiece& piece : body.pieces()) {
    if (!piece.file) {
      out += piece.memory();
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

// A body partly sent, then moved, keeps what is left in order; the one
// moved from is empty, and a head put in front of a sent piece goes first.
TEST(AnswerBodyTest, APartlySentBodyMovesWhatIsLeftAndTheOneMovedFromIsEmpty) {
  BodyBudget budget(100);
  AnswerBody body(&budget);
  for (const char* part : {"one", "two", "three"}) body.AppendShared(std::make_shared<const std::string>(part));
  ASSERT_TRUE(body.Append(std::string("four")));
  body.PopFront();
  body.PushFrontUncharged("HEAD:");
  EXPECT_EQ(Contents(body), "HEAD:twothreefour");

  AnswerBody moved(std::move(body));
  EXPECT_TRUE(body.empty());  // NOLINT(bugprone-use-after-move): a moved-from body is empty
  EXPECT_EQ(body.pieces().size(), 0u);
  moved.PopFront();
  AnswerBody assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(Contents(assigned), "twothreefour");
  EXPECT_EQ(assigned.size(), 12u);
  EXPECT_EQ(budget.used(), 12u);
  while (!assigned.empty()) assigned.PopFront();
  EXPECT_EQ(assigned.size(), 0u);
  EXPECT_EQ(budget.used(), 0u);
  ASSERT_TRUE(assigned.Append(std::string_view("again")));  // a body sent to its end takes more
  EXPECT_EQ(Contents(assigned), "again");
}

// A form shared with the encoded forms' cache is held by the answer as
// long as it is sent, so it is paid for as the answer's own bytes are, and
// spills past the budget; the spill does not keep the form alive.
TEST(AnswerBodyTest, ASharedFormIsPaidForAndPastTheBudgetSpills) {
  ScratchDir dir;
  const std::string spill_dir = dir.path().string();
  BodyBudget budget(10);
  AnswerBody body(&budget, spill_dir.c_str());
  auto fits = std::make_shared<const std::string>("abcdef");
  auto past = std::make_shared<const std::string>("ghijklmn");
  ASSERT_TRUE(body.AppendShared(fits));
  EXPECT_EQ(budget.used(), 6u);
  ASSERT_TRUE(body.AppendShared(past));
  EXPECT_EQ(budget.used(), 6u);
  EXPECT_EQ(past.use_count(), 1);  // spilled: the answer holds a copy on file
  ASSERT_EQ(body.pieces().size(), 2u);
  EXPECT_TRUE(body.pieces()[0].shared);
  EXPECT_TRUE(body.pieces()[1].file);
  EXPECT_EQ(Contents(body), "abcdefghijklmn");
  body.Clear();
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(fits.use_count(), 1);
}

// Spill files are paid for in the spill budget from their first byte until
// the file goes (the body sent to its end, or cleared), across a splice;
// a spill past it fails and says so.  Without a spill budget nothing
// bounds the spill.
TEST(AnswerBodyTest, SpillsPayTheSpillBudgetUntilTheirFileGoes) {
  ScratchDir dir;
  const std::string spill_dir = dir.path().string();
  BodyBudget memory(4);
  BodyBudget spill(10);
  {
    AnswerBody collected(&memory, spill_dir.c_str(), &spill);
    ASSERT_TRUE(collected.Append(std::string("abcd")));
    ASSERT_TRUE(collected.Append(std::string_view("efghij")));  // spilled
    EXPECT_EQ(spill.used(), 6u);
    EXPECT_FALSE(collected.Append(std::string_view("klmnop")));  // past the spill budget
    EXPECT_TRUE(collected.spill_refused());
    EXPECT_EQ(spill.used(), 6u);
    AnswerBody out(&memory, spill_dir.c_str(), &spill);
    out.Splice(std::move(collected));
    EXPECT_TRUE(out.spill_refused());
    EXPECT_EQ(Contents(out), "abcdefghij");
    EXPECT_EQ(spill.used(), 6u);
    out.PopFront();
    EXPECT_EQ(spill.used(), 6u);  // the file is still to be sent
    out.PopFront();
    EXPECT_EQ(spill.used(), 0u);
    ASSERT_TRUE(out.Append(std::string_view("qrstuvwxyz")));  // a new spill file, in the whole budget
    EXPECT_EQ(spill.used(), 10u);
    AnswerBody other(&memory, spill_dir.c_str(), &spill);
    EXPECT_FALSE(other.Append(std::string("abcde")));
    out.Clear();
    EXPECT_EQ(spill.used(), 0u);
  }
  AnswerBody unbounded(&memory, spill_dir.c_str());
  ASSERT_TRUE(unbounded.Append(std::string(100, 'u')));
  EXPECT_FALSE(unbounded.spill_refused());
  EXPECT_EQ(Contents(unbounded), std::string(100, 'u'));
}

TEST(AnswerBodyTest, ASpillThatCannotBeMadeFailsTheAppend) {
  BodyBudget budget(2);
  AnswerBody body(&budget, "/nonexistent-directory-for-spills");
  EXPECT_TRUE(body.Append(std::string("ab")));
  EXPECT_FALSE(body.Append(std::string("cd")));
  EXPECT_EQ(Contents(body), "ab");
}

// A turn sends at most its bytes, across memory, a cut piece and a spill
// file alike, and says whether the socket may take more; turn after turn
// the client gets the whole answer in order.
TEST(AnswerWriterTest, ATurnSendsAtMostItsBytesAndTheTurnsMakeTheWholeAnswer) {
  ScratchDir dir;
  const std::string spill_dir = dir.path().string();
  BodyBudget budget(100);
  AnswerBody body(&budget, spill_dir.c_str());
  ASSERT_TRUE(body.Append(std::string(90, 'a')));
  ASSERT_TRUE(body.Append(std::string(70, 'b')));  // past the budget: spilled
  body.PushFrontUncharged("HEAD:");
  const std::string expected = Contents(body);
  ASSERT_EQ(expected.size(), 165u);

  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::string received;
  std::uint64_t sent_in_piece = 0;
  WriteOutcome outcome = WriteOutcome::kTurnOver;
  int turns = 0;
  while (outcome == WriteOutcome::kTurnOver && turns < 100) {
    bool progressed = false;
    outcome = WriteWithoutWaiting(ends[0], body, &sent_in_piece, &progressed, 40);
    ++turns;
    char part[64];
    const ssize_t n = ::recv(ends[1], part, sizeof part, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(progressed);
    // A turn that ends the answer may send less; every other sends 40.
    if (outcome == WriteOutcome::kTurnOver) {
      EXPECT_EQ(n, 40) << "turn " << turns;
    }
    EXPECT_LE(n, 40);
    received.append(part, static_cast<size_t>(n));
  }
  EXPECT_EQ(outcome, WriteOutcome::kDone);
  EXPECT_EQ(turns, 5);
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(budget.used(), 0u);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace orvel
