// The chunk-slot pool on its own, with chunk threads whose body the test
// scripts: collecting, the first failure, cancel wake-ups, shutdown with
// threads still running, the progress sum.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/uExceptions.h"
#include "transfer/uChunkSlotPool.h"
#include "transfer/uChunkThread.h"
#include "transfer/uQzTransferManager.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;

// Long enough that a wait the pool forgets to end shows as a hung test.
constexpr auto Forever = std::chrono::hours(1);

class TLatch {
public:
    void Release() {
        std::lock_guard<std::mutex> lock(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return FOpen; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
};

class TScriptedChunk : public TChunkThread {
public:
    explicit TScriptedChunk(std::function<void(TScriptedChunk&)> Body = nullptr) : FBody(std::move(Body)) {}
    std::int64_t CountedProgress() const override { return Counted.load(); }
    std::atomic<std::int64_t> Counted{0};
    // Until the chunk is asked to stop, as a chunk thread's progress callback sees it.
    void WaitForStop() {
        while (!StopRequested()) std::this_thread::sleep_for(1ms);
    }

protected:
    void Execute() override {
        if (FBody) FBody(*this);
    }

private:
    std::function<void(TScriptedChunk&)> FBody;
};

void WaitFinished(TChunkThread& thread) { thread.WaitFinished(); }

std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(ChunkSlotPoolTest, CollectsAFinishedChunkOnceAndFreesItsSlot) {
    TChunkSlotPool pool(2, nullptr);
    TLatch latch;
    auto chunk = std::make_shared<TScriptedChunk>([&](TScriptedChunk&) { latch.Wait(); });
    EXPECT_TRUE(pool.IsEmpty());
    pool.Start(1, chunk);
    EXPECT_FALSE(pool.IsEmpty());
    EXPECT_TRUE(pool.IsFree(0));
    EXPECT_FALSE(pool.IsFree(1));
    EXPECT_THROW(pool.Start(1, std::make_shared<TScriptedChunk>()), std::logic_error);
    EXPECT_EQ(pool.Collect(0), nullptr);
    EXPECT_EQ(pool.Collect(1), nullptr);  // still running
    latch.Release();
    pool.WaitForChange(Forever);  // the end of a chunk wakes the coordinator
    WaitFinished(*chunk);
    EXPECT_EQ(pool.Collect(1), chunk);
    EXPECT_TRUE(pool.IsFree(1));
    EXPECT_TRUE(pool.IsEmpty());
    EXPECT_EQ(pool.Collect(1), nullptr);
}

TEST(ChunkSlotPoolTest, FirstFailureStopsTheOthersAndIsRaisedFromAnySlot) {
    {
        TChunkSlotPool pool(3, nullptr);
        TLatch firstFailed;
        auto running = std::make_shared<TScriptedChunk>([](TScriptedChunk& self) {
            self.WaitForStop();
            throw EAbort("Operation aborted");
        });
        auto first = std::make_shared<TScriptedChunk>([](TScriptedChunk&) { throw ENetworkError("first"); });
        auto second = std::make_shared<TScriptedChunk>([&](TScriptedChunk&) {
            firstFailed.Wait();
            throw ENetworkError("second");
        });
        pool.Start(0, running);
        pool.Start(1, first);
        pool.Start(2, second);
        WaitFinished(*first);
        pool.WaitForChange(Forever);
        firstFailed.Release();
        WaitFinished(*second);
        // A slot still running has nothing to give and raises nothing.
        EXPECT_EQ(pool.Collect(0), nullptr);
        // Slot 2 is looked at first; the failure raised is still the earlier one.
        EXPECT_EQ(MessageOf([&] { pool.Collect(2); }), "first");
        EXPECT_TRUE(running->StopRequested());
        WaitFinished(*running);
        EXPECT_EQ(MessageOf([&] { pool.Collect(0); }), "first");
        EXPECT_EQ(MessageOf([&] { pool.Collect(1); }), "first");
        EXPECT_TRUE(pool.IsEmpty());
    }
}

TEST(ChunkSlotPoolTest, CancelOfTheTransferWakesTheWaitingCoordinator) {
    TQzTransferManager tm(nullptr);
    TChunkSlotPool pool(1, [&](std::vector<TRunningThread> left) { tm.AdoptThreads(std::move(left)); });
    auto chunk = std::make_shared<TScriptedChunk>([](TScriptedChunk& self) {
        self.WaitForStop();
        throw EAbort("Operation aborted");
    });
    pool.Start(0, chunk);
    {
        TPoolCancelWake wake(tm, pool);
        std::thread canceller([&] {
            std::this_thread::sleep_for(20ms);
            tm.Cancel();
        });
        EXPECT_TRUE(pool.WaitForChange(Forever));
        canceller.join();
    }
    EXPECT_TRUE(tm.Canceled());
    EXPECT_FALSE(chunk->StopRequested());  // the coordinator decides what to stop
    pool.StopAll();
    EXPECT_TRUE(chunk->StopRequested());
    // A cancel after the scope has ended calls nothing that is gone.
    tm.Cancel();
}

TEST(ChunkSlotPoolTest, ShutdownHandsRunningThreadsOverAndTheyEndLater) {
    std::vector<TRunningThread> adopted;
    TLatch release;
    auto chunk = std::make_shared<TScriptedChunk>([&](TScriptedChunk&) { release.Wait(); });
    auto done = std::make_shared<TScriptedChunk>();
    {
        TChunkSlotPool pool(2, [&](std::vector<TRunningThread> left) {
            for (auto& t : left) adopted.push_back(std::move(t));
        });
        pool.Start(0, chunk);
        pool.Start(1, done);
        WaitFinished(*done);
        EXPECT_EQ(pool.Collect(1), done);
    }
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].Worker, chunk);
    EXPECT_TRUE(chunk->StopRequested());
    EXPECT_FALSE(done->StopRequested());
    // Ends after its pool is gone and still reports its end somewhere valid.
    release.Release();
    adopted[0].Join();
    EXPECT_TRUE(chunk->Finished());
}

TEST(ChunkSlotPoolTest, ShutdownWithNobodyToAdoptWaitsForTheStoppedThreads) {
    auto chunk = std::make_shared<TScriptedChunk>([](TScriptedChunk& self) { self.WaitForStop(); });
    {
        TChunkSlotPool pool(1, nullptr);
        pool.Start(0, chunk);
    }
    EXPECT_TRUE(chunk->Finished());
}

TEST(ChunkSlotPoolTest, TransferredSumsCompletedAndRunningChunks) {
    TChunkSlotPool pool(3, nullptr);
    TLatch release;
    auto a = std::make_shared<TScriptedChunk>([&](TScriptedChunk&) { release.Wait(); });
    auto b = std::make_shared<TScriptedChunk>([&](TScriptedChunk&) { release.Wait(); });
    a->Counted = 700;
    b->Counted = -50;  // encoding grew the chunk: it may count below zero
    pool.AddCompleted(1000);
    pool.Start(0, a);
    pool.Start(2, b);
    EXPECT_EQ(pool.Transferred(), 1650);
    release.Release();
    WaitFinished(*a);
    ASSERT_EQ(pool.Collect(0), a);
    // A collected chunk counts only through what the coordinator adds.
    EXPECT_EQ(pool.Transferred(), 950);
    pool.AddCompleted(1000);
    EXPECT_EQ(pool.Transferred(), 1950);
    WaitFinished(*b);
    ASSERT_EQ(pool.Collect(2), b);
    EXPECT_EQ(pool.Transferred(), 2000);
}

// A wait says whether it was woken: by a wake that came before it or during
// it, or by a chunk thread's end; each of those ends one wait.
TEST(ChunkSlotPoolTest, WakeEndsTheNextWaitEvenWhenItCameFirst) {
    TChunkSlotPool pool(1, nullptr);
    EXPECT_FALSE(pool.WaitForChange(1ms));
    pool.Wake();
    EXPECT_TRUE(pool.WaitForChange(Forever));
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        pool.Wake();
    });
    EXPECT_TRUE(pool.WaitForChange(Forever));
    waker.join();
    EXPECT_FALSE(pool.WaitForChange(1ms));

    TLatch release;
    auto chunk = std::make_shared<TScriptedChunk>([&](TScriptedChunk&) { release.Wait(); });
    pool.Start(0, chunk);
    release.Release();
    EXPECT_TRUE(pool.WaitForChange(Forever));
    EXPECT_EQ(pool.Collect(0), chunk);
}

}  // namespace
}  // namespace brevant
