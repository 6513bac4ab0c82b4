// The context thread: its name and stack, the context it hands back, and the
// fatal exit when the build on it fails.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "src/lib/startup.h"
#include "src/manifest/application_context.h"

namespace lb::startup {
namespace {

// Set by observing_body on the context thread and read by the test after run_context_thread
// returns.
std::string seen_name;
std::size_t seen_stack = 0;
bool ran_on_other_thread = false;
pid_t main_tid = 0;

// Records the calling thread's kernel id against main_tid, its name from /proc and its stack size,
// then builds the real context with context_thread_body.
fw::Result<fw::ApplicationContext> observing_body(fw::EmbeddedAssetTable assets) {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    ran_on_other_thread = tid != main_tid;
    // comm holds the kernel's name for this one thread, and getline drops the trailing newline.
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::getline(comm, seen_name);
    pthread_attr_t attr;
    // pthread_getattr_np reports the running thread's actual attributes, including the stack it
    // got.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen_stack);
    pthread_attr_destroy(&attr);
    return context_thread_body(assets);
}

// Fails at once, so the test sees how run_context_thread handles an error from its body.
fw::Result<fw::ApplicationContext> failing_body(fw::EmbeddedAssetTable) {
    return fw::make_error("invalid version \"0.1\": expected major.minor.patch");
}

TEST(ContextThread, BuildsTheContextOnANamedThreadWithAnEightMebibyteStack) {
    // Must be set before the thread starts, so observing_body can compare against it.
    main_tid = static_cast<pid_t>(syscall(SYS_gettid));
    fw::ApplicationContext context = run_context_thread(fw::embedded_asset_table(), &observing_body);
    EXPECT_TRUE(ran_on_other_thread);
    EXPECT_EQ(seen_name, "context-builder");
    // The name seen must be CONTEXT_THREAD_NAME cut to kOsThreadNameLength bytes.
    EXPECT_EQ(seen_name, CONTEXT_THREAD_NAME.substr(0, kOsThreadNameLength));
    // GE allows the reported stack to be larger than the size asked for.
    EXPECT_GE(seen_stack, CONTEXT_THREAD_STACK_SIZE);
    EXPECT_EQ(context.config.windows.size(), 1u);
    EXPECT_EQ(context.package_identity.name, "LumettaBrevox");
}

TEST(ContextThreadDeathTest, AFailedBuildEndsTheProcessWithTheThreadsReportThenOnePanicLine) {
    // The threadsafe style re-runs the test binary for the death test instead of forking a process
    // that has extra threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole of stderr: the thread's report, then exactly one line from
    // the main thread, and nothing after it.
    const std::string expected = "^thread 'context-builder of generated ctx' failed at src/lib:16:10:\n"
                                 "invalid version \"0\\.1\": expected major\\.minor\\.patch\n"
                                 "generated app context failed fatally while being built\n$";
    // The regex is anchored with ^ and $ around the whole of stderr, and the process must exit
    // with code 101.
    EXPECT_EXIT(run_context_thread(fw::embedded_asset_table(), &failing_body), testing::ExitedWithCode(101),
                testing::ContainsRegex(expected));
}

TEST(FatalReportDeathTest, NamesTheThreadAndLocationAndExitsWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message passed as text is appended after RUN_FAILED_MESSAGE and ": ", as the expected
    // second line shows.
    EXPECT_EXIT(fatal("main", kRunLocation, std::string(RUN_FAILED_MESSAGE) + ": no display"),
                testing::ExitedWithCode(101),
                testing::ContainsRegex("^thread 'main' failed at src/lib:17:6:\n"
                                       "an error occurred running application: no display\n$"));
}

}  // namespace
}  // namespace lb::startup
