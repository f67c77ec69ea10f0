#include "platform/linux/avahi_client.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <utility>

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
    if (retry_)
        avahi_threaded_poll_get(poll_)->timeout_free(retry_);
    if (client_)
        avahi_client_free(client_); // frees its browsers, resolvers and entry groups
    avahi_threaded_poll_free(poll_);
}

void AvahiConnection::makeClient()
{
    int error = 0;
    // NO_FAIL: without a daemon the client waits in the connecting state instead of failing.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    if (client_)
        return;
    // Without a system bus even a waiting client cannot be made: wait, and try again.
    qCWarning(lcAvahi) << "cannot reach avahi-daemon:" << avahi_strerror(error);
    report(nullptr, AVAHI_CLIENT_CONNECTING);
    timeval when{};
    const AvahiPoll *api = avahi_threaded_poll_get(poll_);
    if (retry_)
        api->timeout_update(retry_, avahi_elapse_time(&when, 1000, 0));
    else
        retry_ = api->timeout_new(api, avahi_elapse_time(&when, 1000, 0), retry, this);
}

void AvahiConnection::retry(AvahiTimeout *, void *userData)
{
    auto *self = static_cast<AvahiConnection *>(userData);
    avahi_threaded_poll_get(self->poll_)->timeout_update(self->retry_, nullptr);
    self->makeClient();
}

// A wait is reported once, however often the connection is tried again.
void AvahiConnection::report(AvahiClient *client, AvahiClientState state)
{
    if (state == AVAHI_CLIENT_CONNECTING && std::exchange(reportedConnecting_, true))
        return;
    if (state != AVAHI_CLIENT_CONNECTING)
        reportedConnecting_ = false;
    if (onState_)
        onState_(client, state);
}

void AvahiConnection::clientCallback(AvahiClient *client, AvahiClientState state, void *userData)
{
    auto *self = static_cast<AvahiConnection *>(userData);
    if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
        // The daemon went away: wait for the next one with a fresh client.
        self->report(client, AVAHI_CLIENT_CONNECTING);
        avahi_client_free(client);
        self->client_ = nullptr;
        self->makeClient();
        return;
    }
    self->report(client, state);
}

} // namespace quorvel::platform::linux_avahi
