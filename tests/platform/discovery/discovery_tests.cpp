/*
 * Runs service advertising and browsing through the system's own discovery and checks what its
 * callbacks report. The callbacks store their reports in an Observed, and the test thread waits
 * there until a condition holds. Where the order of events matters, a test waits for one
 * publication before it starts the next step. Each Observed is declared before the advertiser or
 * browser that reports into it, so it is destroyed after it.
 */
#include "platform/service_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <unistd.h>

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

// Collects what discovery callbacks report from their own thread.
struct Observed {
    // Held by update while it writes and by waitUntil while its predicate runs. It is not
    // recursive, so neither may be called from inside the other or while the test holds the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> published;
    std::vector<DiscoveryError> waiting, failed;
    bool ready = false;
    std::vector<DiscoveredService> services;

    template <typename Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 10s)
    {
        // The predicate is tested before the first wait, so a report that came earlier is not
        // missed. On timeout the result is the predicate's last value.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(*this); });
    }
    template <typename F>
    void update(F f)
    {
        std::lock_guard lock(mutex);
        f(*this);
        changed.notify_all();
    }

    ServiceAdvertiser::Callbacks advertiserCallbacks()
    {
        // The callbacks capture this, so the Observed must stay in place for as long as they can
        // be called.
        return {[this](const std::string &name) { update([&](Observed &o) { o.published.push_back(name); }); },
                [this](const DiscoveryError &e) { update([&](Observed &o) { o.waiting.push_back(e); }); },
                [this](const DiscoveryError &e) { update([&](Observed &o) { o.failed.push_back(e); }); }};
    }
    ServiceBrowser::Callbacks browserCallbacks()
    {
        // The service list is replaced by each report, not added to, so a withdrawn service can
        // disappear from it.
        return {[this] { update([](Observed &o) { o.ready = true; }); },
                [this](const DiscoveryError &e) { update([&](Observed &o) { o.waiting.push_back(e); }); },
                [this](const DiscoveryError &e) { update([&](Observed &o) { o.failed.push_back(e); }); },
                [this](const std::vector<DiscoveredService> &s) { update([&](Observed &o) { o.services = s; }); }};
    }
};

std::string uniqueType()
{
    // A service type of this test alone, so tests beside it do not show up in its browse.
    std::random_device device;
    // Process id 123456 and random value 42 give "_q345642._udp". With at most seven digits the
    // name stays within the 15 characters DNS-SD allows.
    return "_q" + std::to_string(getpid() % 10000) + std::to_string(device() % 1000) + "._udp";
}

// The pointer leads into the given vector, so callers hold the mutex while using it: the next
// report replaces the contents.
const DiscoveredService *find(const std::vector<DiscoveredService> &services, const std::string &name)
{
    for (const auto &service : services)
        if (service.name == name)
            return &service;
    return nullptr;
}

TEST(ServiceDiscoveryTest, ABrowseSeesEachServiceOnceWithItsTxtAndNumericAddress)
{
    auto discovery = systemServiceDiscovery();
    const auto type = uniqueType();
    Observed advertised;
    auto advertiser = discovery->advertise({"Tessaro Mac", type, 4242, {{"pairing-code", "123456"}, {"flag", std::nullopt}}},
                                           advertised.advertiserCallbacks());
    ASSERT_TRUE(advertised.waitUntil([](auto &o) { return !o.published.empty(); }));

    Observed browsed;
    auto browser = discovery->browse(type, browsed.browserCallbacks());
    ASSERT_TRUE(browsed.waitUntil([](auto &o) { return o.ready && !o.services.empty(); }));
    // Other sightings of the same service (interfaces, protocols) were announced before a service
    // published after it, so they would have arrived once that one has.
    Observed laterAdvertised;
    auto later = discovery->advertise({"Tessaro Mac later", type, 4243, {}}, laterAdvertised.advertiserCallbacks());
    std::string laterName;
    ASSERT_TRUE(laterAdvertised.waitUntil([&](auto &o) {
        // The name is copied under the lock, so the next wait can compare against it without
        // touching laterAdvertised.
        if (!o.published.empty())
            laterName = o.published.back();
        return !laterName.empty();
    }));
    ASSERT_TRUE(browsed.waitUntil([&](auto &o) {
        return std::any_of(o.services.begin(), o.services.end(), [&](const auto &s) { return s.name == laterName; });
    }));
    // Declared last and so released first, before the browser and advertisers are destroyed.
    std::lock_guard lock(browsed.mutex);
    // One entry for each published name; a sighting on another interface or protocol listed
    // separately would raise the count.
    ASSERT_EQ(browsed.services.size(), 2u);
    // The order of the list is not relied on: the entry that is not the later one is the one under
    // test.
    const auto &service = browsed.services.front().name == laterName ? browsed.services.back() : browsed.services.front();
    EXPECT_EQ(service.name, advertised.published.back());
    EXPECT_EQ(service.port, 4242);
    EXPECT_EQ(service.address, "127.0.0.1");
    EXPECT_EQ(service.txt.at("pairing-code"), "123456");
    // A key without a value must still be present: at() throws if the key is missing.
    EXPECT_EQ(service.txt.at("flag"), std::nullopt);
}

TEST(ServiceDiscoveryTest, ANameCollisionRenamesAndBothStayVisible)
{
    auto discovery = systemServiceDiscovery();
    const auto type = uniqueType();
    Observed first, second;
    auto a = discovery->advertise({"Tessaro Mac", type, 1000, {{"pairing-code", "a"}}}, first.advertiserCallbacks());
    // The first name must be settled before the second is advertised, or either of the two could
    // be the one renamed.
    ASSERT_TRUE(first.waitUntil([](auto &o) { return !o.published.empty(); }));
    auto b = discovery->advertise({"Tessaro Mac", type, 2000, {{"pairing-code", "b"}}}, second.advertiserCallbacks());
    ASSERT_TRUE(second.waitUntil([](auto &o) { return !o.published.empty(); }));
    EXPECT_EQ(first.published.back(), "Tessaro Mac");
    EXPECT_NE(second.published.back(), "Tessaro Mac");
    EXPECT_TRUE(second.failed.empty());

    Observed browsed;
    auto browser = discovery->browse(type, browsed.browserCallbacks());
    ASSERT_TRUE(browsed.waitUntil([](auto &o) { return o.services.size() == 2; }));
    {
        // The inner scope frees the mutex before the wait below, which locks it again.
        std::lock_guard lock(browsed.mutex);
        ASSERT_TRUE(find(browsed.services, second.published.back()));
        // Shows that the renamed entry carries its own TXT data, not that of the service it
        // collided with.
        EXPECT_EQ(find(browsed.services, second.published.back())->txt.at("pairing-code"), "b");
    }

    // Withdrawn, it leaves the browse.
    b.reset();
    EXPECT_TRUE(browsed.waitUntil([](auto &o) { return o.services.size() == 1; }));
}

TEST(ServiceDiscoveryTest, WithoutTheDaemonBothWaitAndSaySo)
{
    // A system bus that is not there stands for a machine without avahi-daemon.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    // Created after the variable is set, so the missing socket is what it finds.
    auto discovery = systemServiceDiscovery();
    Observed browsed, advertised;
    auto browser = discovery->browse(uniqueType(), browsed.browserCallbacks());
    auto advertiser = discovery->advertise({"Tessaro Mac", uniqueType(), 1, {}}, advertised.advertiserCallbacks());
    for (auto *observed : {&browsed, &advertised}) {
        // A report of failure also ends the wait, so a wrong outcome shows at once in the check
        // below instead of after ten seconds.
        ASSERT_TRUE(observed->waitUntil([](auto &o) { return !o.waiting.empty() || !o.failed.empty(); }));
        std::lock_guard lock(observed->mutex);
        ASSERT_FALSE(observed->waiting.empty());
        EXPECT_EQ(observed->waiting.front().code, dns_sd_error::serviceNotRunning);
        EXPECT_EQ(observed->waiting.front().description, "avahi-daemon is not running");
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

} // namespace
} // namespace quorvel::platform
