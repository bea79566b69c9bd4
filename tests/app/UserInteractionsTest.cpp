// The password hand-off between a worker and the front end's thread, and the
// application-wide error handler.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "NetTestSupport.h"
#include "app/uErrorHandler.h"
#include "app/uServiceRegistry.h"
#include "app/uUserInteractionsHandOff.h"
#include "base/uExceptions.h"

namespace brevant {
namespace {

// One answer scenario: whether the prompt reports a password as given, what it puts into its
// argument, and what AskForPassword must then return and leave in the caller's string.
struct TAnswerCase {
    const char* Name;
    bool Provided;
    std::string Entered;
    bool ExpectResult;
    std::string ExpectPassword;  // what the caller's variable holds afterwards
};

class HandOffAnswerTest : public ::testing::TestWithParam<TAnswerCase> {};

// The worker blocks until the front end's Idle has shown the prompt.
TEST_P(HandOffAnswerTest, WorkerGetsTheAnswerGivenOnTheFrontEndThread) {
    // The worker thread asks and blocks, while this thread waits for the request to appear and
    // answers it through Idle, which runs the prompt here and returns true.
    const auto& c = GetParam();
    std::thread::id promptThread;
    int prompts = 0;
    TUserInteractionsHandOff handOff([&](std::string& password) {
        promptThread = std::this_thread::get_id();
        ++prompts;
        password = c.Entered;
        return c.Provided;
    });
    EXPECT_FALSE(handOff.Idle());  // nothing pending: nothing shown
    // The worker starts its string at "before" so that the Aborted case can show the value is left
    // untouched.
    auto worker = std::async(std::launch::async, [&] {
        std::string password = "before";
        bool result = handOff.AskForPassword(password);
        return std::make_pair(result, password);
    });
    while (!handOff.HasPendingRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(handOff.Idle());
    auto [result, password] = worker.get();
    EXPECT_EQ(result, c.ExpectResult);
    EXPECT_EQ(password, c.ExpectPassword);
    EXPECT_EQ(prompts, 1);
    // The prompt ran on the thread that called Idle, not on the worker's thread.
    EXPECT_EQ(promptThread, std::this_thread::get_id());
    // Once answered, the request is cleared, so a further Idle shows nothing.
    EXPECT_FALSE(handOff.HasPendingRequest());
    EXPECT_FALSE(handOff.Idle());
}

// Confirmed and ConfirmedEmpty show that a given answer, even an empty one, replaces the caller's
// string. Aborted shows that a declined prompt returns false and leaves "before" in place,
// although the prompt wrote to its own argument.
INSTANTIATE_TEST_SUITE_P(Cases, HandOffAnswerTest,
                         ::testing::Values(TAnswerCase{"Confirmed", true, "pass word", true, "pass word"},
                                           TAnswerCase{"ConfirmedEmpty", true, "", true, ""},
                                           TAnswerCase{"Aborted", false, "typed then aborted", false, "before"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// While the prompt is open the tick keeps calling Idle; that shows nothing more.
TEST(HandOffTest, IdleDuringTheOpenPromptDoesNothing) {
    // self is set after construction because the prompt must reach the hand-off it is being passed
    // to.
    TUserInteractionsHandOff* self = nullptr;
    int prompts = 0;
    bool nested = true;
    TUserInteractionsHandOff handOff([&](std::string& password) {
        ++prompts;
        // Idle called from inside the running prompt must return false instead of opening a second
        // prompt. nested starts as true, so the check also fails if the prompt never runs.
        nested = self->Idle();
        password = "x";
        return true;
    });
    self = &handOff;
    auto worker = std::async(std::launch::async, [&] {
        std::string password;
        return handOff.AskForPassword(password);
    });
    while (!handOff.HasPendingRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handOff.Idle();
    EXPECT_TRUE(worker.get());
    EXPECT_EQ(prompts, 1);
    EXPECT_FALSE(nested);
}

// A prompt that throws counts as a declined answer: Idle does not let the exception out, and the
// worker gets false.
TEST(HandOffTest, FailingPromptCountsAsDeclined) {
    TUserInteractionsHandOff handOff([](std::string&) -> bool { throw std::runtime_error("no terminal"); });
    auto worker = std::async(std::launch::async, [&] {
        std::string password;
        return handOff.AskForPassword(password);
    });
    while (!handOff.HasPendingRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handOff.Idle();
    EXPECT_FALSE(worker.get());
}

// CancelPending releases a blocked worker with false and drops its request, while later requests
// are answered as usual.
TEST(HandOffTest, CancelPendingAndShutdownRelease) {
    TUserInteractionsHandOff handOff([](std::string& password) {
        password = "late";
        return true;
    });
    auto worker = std::async(std::launch::async, [&] {
        std::string password;
        return handOff.AskForPassword(password);
    });
    while (!handOff.HasPendingRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handOff.CancelPending();
    EXPECT_FALSE(worker.get());
    EXPECT_FALSE(handOff.Idle());  // the cancelled request is not shown any more

    // Requests after a cancel are asked as usual.
    auto second = std::async(std::launch::async, [&] {
        std::string password;
        return std::make_pair(handOff.AskForPassword(password), password);
    });
    while (!handOff.HasPendingRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(handOff.Idle());
    EXPECT_EQ(second.get(), std::make_pair(true, std::string("late")));

    // After Shutdown, no front end will answer, so AskForPassword must return false at once; it
    // runs on the test thread here and would hang the test if it waited.
    handOff.Shutdown();
    std::string password;
    EXPECT_FALSE(handOff.AskForPassword(password));  // returns at once
}

// The front end sleeps between its ticks: a pending request wakes it on the
// asking thread, with the request already visible, and no more once unset.
TEST(HandOffTest, APendingRequestWakesTheFrontEnd) {
    TUserInteractionsHandOff handOff([](std::string& password) {
        password = "p";
        return true;
    });
    std::mutex lock;
    std::condition_variable woken;
    int wakes = 0;
    bool pendingWhenWoken = false;
    std::thread::id wokenOn;
    // The wake records how often it ran, whether the request was already visible, and on which
    // thread, then signals the waiting test.
    handOff.SetRequestWake([&] {
        std::lock_guard guard(lock);
        ++wakes;
        pendingWhenWoken = handOff.HasPendingRequest();
        wokenOn = std::this_thread::get_id();
        woken.notify_all();
    });
    std::thread::id asker;
    auto worker = std::async(std::launch::async, [&] {
        asker = std::this_thread::get_id();
        std::string password;
        return handOff.AskForPassword(password);
    });
    {
        std::unique_lock guard(lock);
        woken.wait(guard, [&] { return wakes == 1; });  // no polling: only the wake ends this
    }
    EXPECT_TRUE(handOff.Idle());
    EXPECT_TRUE(worker.get());
    EXPECT_TRUE(pendingWhenWoken);
    // The wake runs on the asking thread after the request has been published, so a front end
    // woken by it finds the request when it calls Idle.
    EXPECT_EQ(wokenOn, asker);

    // With the wake cleared, a request can only be found by polling, and the wake count stays at
    // 1.
    handOff.SetRequestWake(nullptr);
    auto second = std::async(std::launch::async, [&] {
        std::string password;
        return handOff.AskForPassword(password);
    });
    while (!handOff.HasPendingRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(handOff.Idle());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(wakes, 1);
}

// --- the application's error handler --------------------------------------------

TEST(ErrorHandlerTest, LogsAllButTheSilentAbortAndPassesEverythingOn) {
    // The registry is cleared at the start and at the end so that the installed environment and
    // handler do not carry over into other tests.
    ClearRegistry();
    auto env = test::InstallNetEnvironment();
    std::vector<std::pair<std::string, std::string>> seen;
    // The handler receives every error, including the EAbort. DescribeError gives the class name
    // and the message, "std::exception" for other standard exceptions, and "Unknown error" for a
    // thrown value that is not an exception, such as 42.
    SetErrorHandler(
        [&](const std::exception_ptr& e, const std::string& where) { seen.emplace_back(where, DescribeError(e)); });
    HandleError(std::make_exception_ptr(EUserError("Not enough credits")), "TQzUploader");
    HandleError(std::make_exception_ptr(EAbort("Operation aborted")), "TQzUploader");
    HandleError(std::make_exception_ptr(std::runtime_error("boom")), "TQzDownloader");
    HandleError(std::make_exception_ptr(42), "TQzDownloader");
    EXPECT_THAT(seen, ::testing::ElementsAre(::testing::Pair("TQzUploader", "EUserError: Not enough credits"),
                                             ::testing::Pair("TQzUploader", "EAbort: Operation aborted"),
                                             ::testing::Pair("TQzDownloader", "std::exception: boom"),
                                             ::testing::Pair("TQzDownloader", "Unknown error")));
    // Only the log leaves out the silent abort; Find returns -1 when the text is absent.
    EXPECT_GE(env.Log->Find("[TQzUploader] EUserError: Not enough credits"), 0);
    EXPECT_EQ(env.Log->Find("EAbort"), -1);
    EXPECT_TRUE(IsSilentAbort(std::make_exception_ptr(EAbort("x"))));
    EXPECT_FALSE(IsSilentAbort(std::make_exception_ptr(EUserError("x"))));

    // A handler that fails is logged, never rethrown.
    SetErrorHandler([](const std::exception_ptr&, const std::string&) { throw std::runtime_error("handler broke"); });
    HandleError(std::make_exception_ptr(EUserError("x")), "T");
    // The handler's own failure is logged in the same description format as the errors it handles.
    EXPECT_GE(env.Log->Find("Error handler failed: std::exception: handler broke"), 0);
    SetErrorHandler(nullptr);
    ClearRegistry();
}

}  // namespace
}  // namespace brevant
