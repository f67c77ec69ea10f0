#include "platform/linux/avahi_client.h"

#include <avahi-common/error.h>

#include <QLoggingCategory>

namespace quorvel::platform::linux_avahi {
namespace {
Q_LOGGING_CATEGORY(lcAvahi, "com.nimbel.tessaro.Discovery")
}

DiscoveryError discoveryError(int avahiError)
{
    switch (avahiError) {
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
        return {dns_sd_error::serviceNotRunning, "avahi-daemon is not running"};
    case AVAHI_ERR_ACCESS_DENIED:
    case AVAHI_ERR_NOT_PERMITTED:
        // The bus policy refuses this user: the counterpart of a refused local-network permission.
        return {dns_sd_error::policyDenied,
                std::string("access to avahi-daemon is not permitted (") + avahi_strerror(avahiError) + ")"};
    case AVAHI_ERR_COLLISION:
        return {dns_sd_error::nameConflict, "the service name is already in use"};
    default:
        return {dns_sd_error::unknown, std::string("service discovery failed: ") + avahi_strerror(avahiError)};
    }
}

AvahiConnection::AvahiConnection(StateHandler onState) : onState_(std::move(onState))
{
    poll_ = avahi_threaded_poll_new();
    if (!poll_)
        throw discoveryError(AVAHI_ERR_NO_MEMORY);
}

void AvahiConnection::start()
{
    makeClient();
    if (avahi_threaded_poll_start(poll_) < 0)
        qCWarning(lcAvahi) << "the service discovery thread did not start";
}

AvahiConnection::~AvahiConnection()
{
    avahi_threaded_poll_stop(poll_);
    if (client_)
        avahi_client_free(client_); // frees its browsers, resolvers and entry groups
    avahi_threaded_poll_free(poll_);
}

void AvahiConnection::makeClient()
{
    int error = 0;
    // NO_FAIL: without a daemon the client waits in the connecting state instead of failing.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    if (!client_) {
        qCWarning(lcAvahi) << "cannot reach avahi-daemon:" << avahi_strerror(error);
        if (onState_)
            onState_(nullptr, AVAHI_CLIENT_FAILURE);
    }
}

void AvahiConnection::clientCallback(AvahiClient *client, AvahiClientState state, void *userData)
{
    auto *self = static_cast<AvahiConnection *>(userData);
    if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
        // The daemon went away: wait for the next one with a fresh client.
        if (self->onState_)
            self->onState_(client, AVAHI_CLIENT_CONNECTING);
        avahi_client_free(client);
        self->client_ = nullptr;
        self->makeClient();
        return;
    }
    if (self->onState_)
        self->onState_(client, state);
}

} // namespace quorvel::platform::linux_avahi
