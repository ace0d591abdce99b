#include "disklib/drive/hi_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "tests/support/fake_backend.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;  // the fake counter runs in nanoseconds

// The fake clock moves only when the test or a wait moves it, so every reading is exact.
class HiTimerOnManualClock : public ::testing::Test {
  protected:
    HiTimerOnManualClock() { fake->SetCounter(10 * kSecond); }

    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
};

TEST_F(HiTimerOnManualClock, ElapsedSecondsMeasuresTheRunningInterval) {
    HiTimer timer;
    timer.Start();
    EXPECT_TRUE(timer.IsRunning());
    fake->AdvanceSeconds(2.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.ElapsedSeconds()), 2.5);
    fake->AdvanceSeconds(0.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.ElapsedSeconds()), 3.0);
}

TEST_F(HiTimerOnManualClock, ACounterAtZeroStillStartsTheTimer) {
    fake->SetCounter(0);
    HiTimer timer;
    timer.Start();
    EXPECT_TRUE(timer.IsRunning());
    fake->AdvanceSeconds(1);
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.ElapsedSeconds()), 1.0);
}

TEST_F(HiTimerOnManualClock, ElapsedSecondsOfAStoppedTimerIsZeroAndKeepsTheLastReading) {
    HiTimer timer;
    timer.Start();  // at 10 s
    fake->AdvanceSeconds(1);
    timer.Stop();  // last reading 11 s, total 1 s
    fake->AdvanceSeconds(4);
    EXPECT_EQ(timer.ElapsedSeconds(), 0);
    timer.Start();  // at 15 s
    // Running, the total is the accumulated 1 s plus (last reading - start) = 1 + (11 - 15).
    // A stopped-timer query that had taken a reading would have made it 1 + (15 - 15).
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.TotalSeconds()), -3.0);
}

TEST_F(HiTimerOnManualClock, TotalSecondsWhileRunningUsesTheLastReadingNotAFreshOne) {
    HiTimer timer;
    timer.Start();  // at 10 s
    fake->AdvanceSeconds(2);
    timer.ElapsedSeconds();  // reading at 12 s
    fake->AdvanceSeconds(5);
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.TotalSeconds()), 2.0);
}

TEST_F(HiTimerOnManualClock, IntervalsAddUpUntilARestartWithReset) {
    HiTimer timer;
    timer.Start();
    fake->AdvanceSeconds(1);
    timer.Stop();
    fake->AdvanceSeconds(5);  // not measured
    timer.Start();
    fake->AdvanceSeconds(2);
    timer.Stop();
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.TotalSeconds()), 3.0);

    timer.Restart(false);
    fake->AdvanceSeconds(1);
    timer.Stop();
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.TotalSeconds()), 4.0);

    timer.Restart(true);
    fake->AdvanceSeconds(0.25);
    timer.Stop();
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.TotalSeconds()), 0.25);
}

TEST_F(HiTimerOnManualClock, ResetStopsARunningTimerAndClearsTheTotal) {
    HiTimer timer;
    timer.Start();
    fake->AdvanceSeconds(1);
    timer.Reset();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(timer.TotalSeconds(), 0);
}

TEST_F(HiTimerOnManualClock, StopOnAStoppedTimerChangesNothing) {
    HiTimer timer;
    timer.Start();
    fake->AdvanceSeconds(1);
    timer.Stop();
    fake->AdvanceSeconds(3);
    timer.Stop();
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.TotalSeconds()), 1.0);
}

TEST_F(HiTimerOnManualClock, WaitSecondsEndsWhenTheClockReachesTheLimit) {
    HiTimer timer;
    timer.WaitSeconds(3);
    EXPECT_GE(fake->IdleCalls(), 1);
    EXPECT_FALSE(timer.IsRunning());
    // The waited interval is what the timer holds afterwards.
    EXPECT_NEAR(static_cast<double>(timer.TotalSeconds()), 3.0, 1e-6);
    EXPECT_NEAR(static_cast<double>(platform::QueryPerformanceCounter() - 10 * kSecond) / kSecond,
                3.0, 1e-6);
}

TEST_F(HiTimerOnManualClock, WaitMillisecondsTakesItsLimitInMilliseconds) {
    HiTimer timer;
    timer.WaitMilliseconds(250);
    EXPECT_NEAR(static_cast<double>(timer.TotalSeconds()), 0.25, 1e-6);
    EXPECT_NEAR(static_cast<double>(platform::QueryPerformanceCounter() - 10 * kSecond) / kSecond,
                0.25, 1e-6);
}

TEST_F(HiTimerOnManualClock, EachWaitStepIsToldTheTimeStillToWait) {
    HiTimer timer;
    fake->SetCounter(10 * kSecond);
    timer.WaitSeconds(3);
    EXPECT_EQ(fake->IdleCalls(), 1);
    EXPECT_NEAR(fake->LastIdleRemaining(), 3.0, 1e-9);
}

TEST_F(HiTimerOnManualClock, AWaitDiscardsTheIntervalBeingMeasured) {
    HiTimer timer;
    timer.Start();
    fake->AdvanceSeconds(1);
    timer.WaitSeconds(2);
    EXPECT_NEAR(static_cast<double>(timer.TotalSeconds()), 2.0, 1e-6);
}

TEST_F(HiTimerOnManualClock, AWaitOfZeroReturnsWithoutAWaitStep) {
    HiTimer timer;
    timer.WaitSeconds(0);
    timer.WaitMilliseconds(0);
    EXPECT_EQ(fake->IdleCalls(), 0);
}

TEST_F(HiTimerOnManualClock, AnAbortBeforeAWaitDoesNotShortenThatWait) {
    HiTimer timer;
    timer.AbortWait();
    timer.WaitSeconds(2);
    EXPECT_NEAR(static_cast<double>(platform::QueryPerformanceCounter() - 10 * kSecond) / kSecond,
                2.0, 1e-6);
}

TEST_F(HiTimerOnManualClock, AFailingMessagePumpDoesNotEndTheWaitEarly) {
    int pumped = 0;
    platform::SetMessagePump([&pumped] {
        ++pumped;
        throw std::runtime_error("window closed");
    });
    HiTimer timer;
    EXPECT_NO_THROW(timer.WaitSeconds(2));
    platform::ClearMessagePump();
    EXPECT_GE(pumped, 1);
    EXPECT_NEAR(static_cast<double>(timer.TotalSeconds()), 2.0, 1e-6);
}

TEST(HiTimerWithoutCounter, EveryReadingIsZeroAndWaitsEndAtOnce) {
    auto fake = std::make_shared<testsupport::FakeBackend>();
    fake->SetFrequency(0);
    testsupport::ScopedBackend installed(fake);
    HiTimer timer;
    timer.Start();
    EXPECT_FALSE(timer.IsRunning());
    fake->AdvanceSeconds(1);
    EXPECT_EQ(timer.ElapsedSeconds(), 0);
    timer.Stop();
    EXPECT_EQ(timer.TotalSeconds(), 0);
    timer.WaitSeconds(60);
    timer.WaitMilliseconds(1000);
    EXPECT_EQ(fake->IdleCalls(), 0);
}

// A drive object and its timers may be made before any machine is installed: the timer reads
// the counter of the machine it runs on, from its first start.
TEST(HiTimerBeforeAMachine, ATimerMadeBeforeAnyMachineTimesOnTheMachineItRunsOn) {
    testsupport::ScopedBackend none(nullptr);
    HiTimer timer;
    EXPECT_EQ(timer.TotalSeconds(), 0);
    auto fake = std::make_shared<testsupport::FakeBackend>();
    fake->SetCounter(7 * kSecond);
    testsupport::ScopedBackend installed(fake);
    timer.Start();
    fake->AdvanceSeconds(1.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(timer.ElapsedSeconds()), 1.5);
    timer.Stop();
}

// A backend whose counter is the real steady clock and whose wait step only yields: a wait on
// it lasts as long as it says, unless it is aborted.
class RealClockBackend : public testsupport::FakeBackend {
  public:
    std::int64_t Counter() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t Frequency() override { return kSecond; }
    void Idle(double) override { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
};

TEST(HiTimerAcrossThreads, AnAbortFromAnotherThreadEndsAPendingWait) {
    testsupport::ScopedBackend installed(std::make_shared<RealClockBackend>());
    HiTimer timer;
    std::atomic<bool> done{false};
    // The wait clears any earlier abort when it begins, so keep asking until it has ended; if
    // the abort were lost the wait would run its full minute and the check below would fail.
    std::thread waiter([&] {
        timer.WaitSeconds(60);
        done = true;
    });
    while (!done) {
        timer.AbortWait();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_LT(timer.TotalSeconds(), 59.0L);
    EXPECT_FALSE(timer.IsRunning());
}

}  // namespace
