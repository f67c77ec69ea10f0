#include "runtime/monotonic_clock.h"
#include "transport/quic/network_loop.h"

#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

using quorvel::transport::quic::NetworkLoop;

// A deadline that passes while the loop is busy is served after what became ready meanwhile: a
// peer's answer already waiting in the socket counts before the peer is judged silent.
TEST(NetworkLoop, ServesWhatBecameReadyBeforeADeadlineThatPassedMeanwhile)
{
    NetworkLoop loop;
    const int socketStandIn = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(socketStandIn, 0);
    std::vector<std::string> served; // loop thread only
    std::atomic<std::uint64_t> due = UINT64_MAX;
    std::promise<void> deadlineServed;
    loop.runAndWait([&] {
        loop.watch(socketStandIn, EPOLLIN, [&](std::uint32_t) {
            std::uint64_t count;
            (void)::read(socketStandIn, &count, sizeof count);
            served.push_back("ready");
        });
        loop.setTimer([&] { return due.load(); },
                      [&] {
                          served.push_back("deadline");
                          due = UINT64_MAX;
                          deadlineServed.set_value();
                      });
    });

    std::promise<void> busy, release;
    std::shared_future<void> released = release.get_future().share();
    loop.post([&busy, released] {
        busy.set_value();
        released.wait();
    });
    busy.get_future().wait();
    // While the loop is held up: the deadline passes, then the answer arrives.
    due = quorvel::runtime::monotonicNanoseconds();
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(socketStandIn, &one, sizeof one), ssize_t(sizeof one));
    release.set_value();

    ASSERT_EQ(deadlineServed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::vector<std::string> seen;
    loop.runAndWait([&] { seen = served; });
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "deadline"}));
    loop.runAndWait([&] { loop.unwatch(socketStandIn); });
    ::close(socketStandIn);
}

// A deadline with nothing else to do is still served on time, and one already passed when set
// is served at once.
TEST(NetworkLoop, ServesADeadlineOnItsOwn)
{
    NetworkLoop loop;
    std::promise<void> fired;
    std::atomic<std::uint64_t> due = UINT64_MAX;
    loop.runAndWait([&] {
        loop.setTimer([&] { return due.load(); },
                      [&] {
                          due = UINT64_MAX;
                          fired.set_value();
                      });
        due = quorvel::runtime::monotonicNanoseconds();
    });
    EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Once stopped, the loop refuses work rather than queueing it for a thread that is gone, and a
// wait for work never run returns instead of hanging.
TEST(NetworkLoop, RefusesWorkOnceStopped)
{
    NetworkLoop loop;
    bool ranBefore = false;
    loop.runAndWait([&] { ranBefore = true; });
    ASSERT_TRUE(ranBefore);

    loop.stop();
    bool ranAfter = false;
    EXPECT_FALSE(loop.post([&] { ranAfter = true; }));
    loop.runAndWait([&] { ranAfter = true; });
    loop.stop(); // as the destructor does again
    EXPECT_FALSE(ranAfter);
}
