// CSpinRWLock with real threads: readers share, writers exclude, an
// announced writer goes before later readers, and a time-out leaves the
// counters as they were.  Small try counts keep the time-outs short.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/lock_holders.h"
#include "common/spin_rw_lock.h"

namespace rfe {

namespace {

using namespace std::chrono_literals;

constexpr int kShortTries = 50;

// Polls |condition| for a while; false when it never held.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

struct Fields {
  DWORD writers;
  DWORD readers;
  bool guard;
  bool operator==(const Fields&) const = default;
};

template <typename Lock>
Fields FieldsOf(const Lock& lock) { return {lock.Writers(), lock.Readers(), lock.GuardHeld()}; }

void PrintTo(const Fields& f, std::ostream* os) {
  *os << "{writers " << f.writers << ", readers " << f.readers << ", guard " << f.guard << "}";
}

// The order in which threads got the lock.
class Order {
 public:
  void Add(const std::string& who) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.push_back(who);
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

TEST(SpinRWLock, ZeroTriesFailWithoutChangingAnything) {
  CSpinRWLock lock;
  EXPECT_EQ(lock.LockRead(0), -1);
  EXPECT_EQ(lock.LockWrite(0), -1);
  EXPECT_EQ(FieldsOf(lock), (Fields{0, 0, false}));

  ASSERT_EQ(lock.LockRead(kShortTries), 0);
  EXPECT_EQ(lock.LockWrite(0), -1);
  EXPECT_EQ(lock.LockRead(0), -1);
  EXPECT_EQ(FieldsOf(lock), (Fields{0, 1, false}));
  lock.UnlockRead();
  EXPECT_EQ(FieldsOf(lock), (Fields{0, 0, false}));
}

TEST(SpinRWLock, ReadersHoldTogether) {
  CSpinRWLock lock;
  // Each reader, once it holds the lock, waits for the other to hold it too.
  // A counter polled with short sleeps: the run-time library's latch can
  // miss a wake-up where the system offers no futex.
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::atomic<int> results{0};
  auto reader = [&] {
    if (lock.LockRead(kShortTries) == 0) ++results;
    ++holding;
    while (holding < 2) std::this_thread::sleep_for(1ms);  // passes only while both hold the lock
    while (!release) std::this_thread::sleep_for(1ms);
    lock.UnlockRead();
  };
  std::thread a(reader), b(reader);
  // A reader counts its result just after LockRead returns, a moment after
  // the lock counted it.
  EXPECT_TRUE(Eventually([&] { return lock.Readers() == 2 && results == 2; }));
  EXPECT_EQ(results, 2);
  release = true;
  a.join();
  b.join();
  EXPECT_EQ(FieldsOf(lock), (Fields{0, 0, false}));
}

TEST(SpinRWLock, WriterWaitsForReadersAndGoesBeforeLaterReaders) {
  CSpinRWLock lock;
  Order order;
  // Two readers hold the lock (the lock does not know who holds it).
  ASSERT_EQ(lock.LockRead(kShortTries), 0);
  ASSERT_EQ(lock.LockRead(kShortTries), 0);

  std::atomic<bool> writer_in{false}, release_writer{false};
  std::thread writer([&] {
    EXPECT_EQ(lock.LockWrite(-1), 0);
    order.Add("writer");
    writer_in = true;
    while (!release_writer) std::this_thread::sleep_for(1ms);
    lock.UnlockWrite();
  });
  ASSERT_TRUE(Eventually([&] { return lock.Writers() == 1; })) << "the writer never announced itself";
  EXPECT_FALSE(writer_in);

  // The announced writer keeps new readers out.
  EXPECT_EQ(lock.LockRead(kShortTries), -1);
  EXPECT_EQ(FieldsOf(lock), (Fields{1, 2, false}));
  std::atomic<bool> reader_in{false};
  std::thread late_reader([&] {
    EXPECT_EQ(lock.LockRead(-1), 0);
    order.Add("reader");
    reader_in = true;
    lock.UnlockRead();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(reader_in);
  EXPECT_FALSE(writer_in);

  lock.UnlockRead();
  lock.UnlockRead();
  ASSERT_TRUE(Eventually([&] { return writer_in.load(); }));
  EXPECT_EQ(lock.Readers(), 0u);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(reader_in) << "a reader got in beside the writer";

  release_writer = true;
  writer.join();
  late_reader.join();
  EXPECT_EQ(order.Names(), (std::vector<std::string>{"writer", "reader"}));
  EXPECT_EQ(FieldsOf(lock), (Fields{0, 0, false}));
}

TEST(SpinRWLock, SecondWriterWaitsAndThirdWaitsBehindIt) {
  CSpinRWLock lock;
  Order order;
  ASSERT_EQ(lock.LockWrite(kShortTries), 0);

  std::atomic<bool> second_in{false}, release_second{false}, third_in{false};
  std::thread second([&] {
    EXPECT_EQ(lock.LockWrite(-1), 0);
    order.Add("second");
    second_in = true;
    while (!release_second) std::this_thread::sleep_for(1ms);
    lock.UnlockWrite();
  });
  ASSERT_TRUE(Eventually([&] { return lock.Writers() == 2; }));
  // The second writer waits with the guard held, so nobody overtakes it.
  EXPECT_TRUE(lock.GuardHeld());

  std::thread third([&] {
    EXPECT_EQ(lock.LockWrite(-1), 0);
    order.Add("third");
    third_in = true;
    lock.UnlockWrite();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second_in);
  EXPECT_FALSE(third_in);
  EXPECT_EQ(lock.LockRead(kShortTries), -1);
  EXPECT_EQ(lock.Writers(), 2u);

  lock.UnlockWrite();
  ASSERT_TRUE(Eventually([&] { return second_in.load(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(third_in) << "two writers held the lock at once";

  release_second = true;
  second.join();
  third.join();
  EXPECT_EQ(order.Names(), (std::vector<std::string>{"second", "third"}));
  EXPECT_EQ(FieldsOf(lock), (Fields{0, 0, false}));
}

TEST(SpinRWLock, TimeOutsLeaveTheFieldsAsBefore) {
  struct Case {
    const char* what;
    int readers_holding;
    bool writer_holding;
    bool writer_waiting;  // a second writer announced and waiting for the first
  };
  const Case cases[] = {
      {"a writer holds", 0, true, false},
      {"two readers hold", 2, false, false},
      {"a writer holds and another waits", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSpinRWLock lock;
    for (int i = 0; i < c.readers_holding; ++i) ASSERT_EQ(lock.LockRead(kShortTries), 0);
    if (c.writer_holding) {
      ASSERT_EQ(lock.LockWrite(kShortTries), 0);
    }
    std::thread waiting;
    if (c.writer_waiting) {
      waiting = std::thread([&lock] {
        EXPECT_EQ(lock.LockWrite(-1), 0);
        lock.UnlockWrite();
      });
      ASSERT_TRUE(Eventually([&] { return lock.Writers() == 2 && lock.GuardHeld(); }));
    }
    const Fields before = FieldsOf(lock);

    // A reader that gets in gives its hold back at once.
    auto try_read = [&lock] {
      int result = 0;
      std::thread reader([&] {
        result = lock.LockRead(kShortTries);
        if (result == 0) lock.UnlockRead();
      });
      reader.join();
      return result;
    };
    const int expected_read = c.readers_holding > 0 ? 0 : -1;
    EXPECT_EQ(try_read(), expected_read);
    EXPECT_EQ(FieldsOf(lock), before);

    int write_result = 0;
    std::thread writer([&] { write_result = lock.LockWrite(kShortTries); });
    writer.join();
    EXPECT_EQ(write_result, -1);
    EXPECT_EQ(FieldsOf(lock), before);
    // The withdrawn announcement lets later readers in again.
    EXPECT_EQ(try_read(), expected_read);
    EXPECT_EQ(FieldsOf(lock), before);

    for (int i = 0; i < c.readers_holding; ++i) lock.UnlockRead();
    if (c.writer_holding) lock.UnlockWrite();
    if (waiting.joinable()) waiting.join();
    EXPECT_EQ(FieldsOf(lock), (Fields{0, 0, false}));
  }
}

// Data changed under the write hold and read under the read hold without
// any other synchronisation: a hole in the exclusion shows up as a torn
// pair here, and as a data race under ThreadSanitizer.
TEST(SpinRWLock, ExclusionUnderLoad) {
  CSpinRWLock lock;
  long first = 0, second = 0;
  std::atomic<int> torn{0}, failed{0};
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    const int tries = t % 2 == 0 ? -1 : 5000;
    threads.emplace_back([&, tries] {
      for (int i = 0; i < kRounds; ++i) {
        if (lock.LockWrite(tries) != 0) {
          ++failed;
          continue;
        }
        ++first;
        std::this_thread::yield();
        ++second;
        lock.UnlockWrite();
      }
    });
    threads.emplace_back([&, tries] {
      for (int i = 0; i < kRounds; ++i) {
        if (lock.LockRead(tries) != 0) {
          ++failed;
          continue;
        }
        if (first != second) ++torn;
        lock.UnlockRead();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(first, 4 * kRounds);
  EXPECT_EQ(second, 4 * kRounds);
  EXPECT_EQ(FieldsOf(lock), (Fields{0, 0, false}));
}

TEST(LockHolders, GiveTheHoldBackOnceOnEveryRoad) {
  CSpinRWLock lock;
  try {
    ReadLockHolder hold(lock, kShortTries);
    EXPECT_TRUE(hold.Held());
    EXPECT_EQ(lock.Readers(), 1u);
    throw std::runtime_error("leaves the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(FieldsOf(lock), (Fields{0, 0, false}));

  {
    WriteLockHolder hold(lock, kShortTries);
    EXPECT_TRUE(hold.Held());
    hold.Release();
    hold.Release();
    EXPECT_FALSE(hold.Held());
    EXPECT_EQ(lock.Writers(), 0u);
  }
  EXPECT_EQ(FieldsOf(lock), (Fields{0, 0, false}));

  // A hold that was not obtained gives nothing back.
  ASSERT_EQ(lock.LockWrite(kShortTries), 0);
  {
    WriteLockHolder writer(lock, kShortTries);
    ReadLockHolder reader(lock, kShortTries);
    EXPECT_FALSE(writer.Held());
    EXPECT_FALSE(reader.Held());
  }
  EXPECT_EQ(FieldsOf(lock), (Fields{1, 0, false}));
  lock.UnlockWrite();
}

}  // namespace

}  // namespace rfe
