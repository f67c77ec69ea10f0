#pragma once

#include "platform/service_discovery.h"

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

#include <functional>

namespace quorvel::platform::linux_avahi {

DiscoveryError discoveryError(int avahiError);

// A connection to avahi-daemon on a poll thread of its own. It waits for a daemon that is
// not (yet) running and reconnects when the daemon goes away. `onState` runs on the poll
// thread, with the poll lock held, for every state of every client made.
class AvahiConnection {
public:
    using StateHandler = std::function<void(AvahiClient *client, AvahiClientState state)>;

    explicit AvahiConnection(StateHandler onState); // throws DiscoveryError
    ~AvahiConnection();                             // stops the thread; no callback runs after
    AvahiConnection(const AvahiConnection &) = delete;
    AvahiConnection &operator=(const AvahiConnection &) = delete;

    void start();

private:
    static void clientCallback(AvahiClient *client, AvahiClientState state, void *userData);
    static void retry(AvahiTimeout *timeout, void *userData);
    void makeClient();
    void report(AvahiClient *client, AvahiClientState state);

    AvahiThreadedPoll *poll_ = nullptr;
    AvahiClient *client_ = nullptr;
    AvahiTimeout *retry_ = nullptr;
    bool reportedConnecting_ = false;
    StateHandler onState_;
};

} // namespace quorvel::platform::linux_avahi
