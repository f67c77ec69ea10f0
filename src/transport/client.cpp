/*
 * Finds the service that carries a pairing code, dials it over QUIC, opens the control stream and
 * passes received media frames on. A start runs through start(), browse(), browsed(), connect()
 * and connectionEstablished(), each step begun by the one before or by a callback. finishStart is
 * set while the caller of start() still waits, so each way a start can end goes through
 * completeStart(). Connection events are matched against dialer and peer, and browse callbacks
 * against browseGeneration, so that late ones have no effect on a newer start.
 */
#include "transport/client.h"

#include "transport/endpoint_state.h"

#include "network/network_service.h"
#include "transport/media_framing.h"
#include "transport/quic/network_loop.h"

#include <map>

namespace quorvel::transport::endpoint_detail {
namespace {

Q_LOGGING_CATEGORY(lcClient, "com.nimbel.tessaro.PairingClient")

namespace event = connection_event;

// A TXT key may be missing or stand without a value; neither matches, and the value is read only
// after both checks.
bool carriesCode(const platform::DiscoveredService &service, const std::string &code)
{
    auto it = service.txt.find(std::string(TessaroNetworkService::pairingCodeTXTKey));
    return it != service.txt.end() && it->second && *it->second == code;
}

} // namespace

struct ClientCore::State final : EndpointState {
    State(quic::NetworkLoop &loop, EndpointSetup setup) : EndpointState(loop, std::move(setup), lcClient()) {}

    // Network-thread state from here on.
    std::string pairingCode;
    // Asked for anew by each start and kept here, because the dial that needs it comes later, from
    // a browse callback.
    LocalIdentity identity;
    std::unique_ptr<platform::ServiceBrowser> browser;
    // Tells callbacks of an ended browse from those of the current one: a callback made at 4 is
    // dropped once stopBrowsing() has moved the number to 5.
    std::uint64_t browseGeneration = 0;
    std::function<void()> finishStart;
    // Points at the exception slot of start()'s caller, so it is valid only until that caller is
    // told that the start is over.
    std::exception_ptr *startFailure = nullptr;

    std::unique_ptr<quic::Endpoint> dialer; // its connection becomes the peer once established
    // Kept apart from peer so that connectionClosed() can still name the channel after the peer
    // has been forgotten.
    ChannelId dialedChannel = 0;             // the channel opened on the dialer's connection
    std::map<quic::StreamId, FrameReader> mediaReaders;

    // May be called more than once for a start: the first call empties finishStart before running
    // it, so later ones, such as that from connectionClosed() after a successful connect, do
    // nothing. The failure pointer is dropped first because the caller's slot may be gone once
    // finish() has run.
    void completeStart()
    {
        startFailure = nullptr;
        if (auto finish = std::exchange(finishStart, {}))
            finish();
    }

    void stopBrowsing()
    {
        browser.reset();
        ++browseGeneration;
    }

    void shutDown() override { reset(); }

    // Ends what an earlier start left: its wait, its browse and its old connection.
    void reset()
    {
        stopBrowsing();
        // Answers a start that is still waiting, which would otherwise be left hanging when a new
        // one overwrites finishStart.
        completeStart();
        releaseConnection();
        if (dialer) {
            if (auto connection = dialer->connection())
                connection->close(0); // tell the old server at once rather than by its idle timeout
            dialer.reset();
        }
    }

    // The task running the browse was cancelled: the browse ends with it.
    void cancelStart() override
    {
        // A start that is already answered has nothing to cancel, so a late cancellation leaves an
        // established connection alone.
        if (!finishStart)
            return;
        stopBrowsing();
        completeStart();
        yield(event::ServiceStopped{});
    }

    // A missing identity is reported as an event and leaves failure untouched; done is called
    // directly, as finishStart is not set yet.
    void start(std::string code, std::function<void()> done, std::exception_ptr &failure) override
    {
        reset();
        try {
            identity = identityProvider();
        } catch (const std::exception &error) {
            yield(event::LocalIdentityFailed{error.what()});
            return done();
        }
        pairingCode = std::move(code);
        finishStart = std::move(done);
        startFailure = &failure;
        browse();
    }

    void browse()
    {
        const auto generation = browseGeneration;
        // Both halves of the condition are needed: browser is empty after a stop, but a later
        // browse fills it again, and then only the number tells the two apart.
        auto onLoop = whileCurrent([this, generation] { return generation == browseGeneration && browser; });
        platform::ServiceBrowser::Callbacks callbacks;
        callbacks.ready = [this, onLoop] { onLoop([this] { yield(event::BrowserRunning{}); }); };
        // Waiting does not end the browse, so it is only logged and the start stays open.
        callbacks.waiting = [onLoop](const platform::DiscoveryError &error) {
            onLoop([error] { qCWarning(lcClient) << "browsing waits:" << error.description.c_str(); });
        };
        callbacks.failed = [this, onLoop](const platform::DiscoveryError &error) {
            onLoop([this, error] {
                const auto networkError = discoveryToNetworkError(error);
                yield(event::ServiceStopped{networkError});
                stopBrowsing();
                // Must come before completeStart(), which clears the pointer and lets the caller
                // go on. Dial and identity failures are reported only as events.
                if (startFailure)
                    *startFailure = std::make_exception_ptr(NetworkFailure(networkError));
                completeStart();
            });
        };
        callbacks.changed = [this, onLoop](const std::vector<platform::DiscoveredService> &services) {
            onLoop([this, services] { browsed(services); });
        };
        browser = discovery->browse(std::string(TessaroNetworkService::bonjourServiceType), std::move(callbacks));
    }

    void browsed(const std::vector<platform::DiscoveredService> &services)
    {
        std::vector<const platform::DiscoveredService *> matching;
        for (const auto &service : services)
            if (carriesCode(service, pairingCode))
                matching.push_back(&service);
        // Reported even when nothing matches. With five services of which two carry the code, the
        // event holds 5 and 2, and the first of the two is dialed.
        yield(event::DiscoveryUpdated{std::int64_t(services.size()), std::int64_t(matching.size())});
        if (matching.empty())
            return;
        // Copied, and the browse stopped before connecting, so that the dial does not depend on
        // the list and a further update cannot start a second dial.
        const platform::DiscoveredService chosen = *matching.front();
        stopBrowsing();
        connect(chosen);
    }

    void connect(const platform::DiscoveredService &service)
    {
        yield(event::Connecting{});
        // Until a control stream is opened, an ending is reported for channel 0, which stands for
        // none.
        dialedChannel = 0;
        try {
            dialer = quic::Endpoint::dial(loop, endpointSettings(identity), *this, service.address, service.port);
        } catch (const NetworkFailure &failure) {
            yield(event::ConnectionStopped{failure.error()});
            completeStart();
        }
    }

    // Still true after releaseConnection(), which leaves the dialer in place; isPeer() holds only
    // while the control channel is served.
    bool isDialed(const quic::Connection &connection) const
    {
        return dialer && dialer->connection().get() == &connection;
    }

    bool isPeer(const quic::Connection &connection) const
    {
        return peer && peer->connection.get() == &connection;
    }

    void releaseConnection() override
    {
        forgetPeer();
        // Stream numbers start again with each connection, so a half-read frame left here could be
        // continued with another connection's data.
        mediaReaders.clear();
    }

    // Bad input from the server: the connection stops, with an error event.
    void rejectPeer(const NetworkError &error) override
    {
        // Held here because releaseConnection() forgets the peer, while the connection is still
        // needed for the close. The event reads the peer's id and so comes before the release.
        auto connection = peer->connection;
        qCWarning(lcClient) << "closing the connection:" << error.description.c_str();
        yield(event::ConnectionStopped{error, peer->id});
        releaseConnection();
        connection->close(protocolViolation);
    }

    // ---- QUIC events (network thread)

    void connectionEstablished(const std::shared_ptr<quic::Connection> &connection) override
    {
        if (!isDialed(*connection))
            return;
        auto stream = connection->openBidirectionalStream();
        if (!stream) {
            yield(event::ConnectionStopped{
                NetworkError{NetworkError::Domain::quic, 0, "the control stream could not be opened"}});
            return completeStart();
        }
        dialedChannel = openChannel(connection, *stream).id;
        // Reported before the start is completed, so the event is already out when the caller
        // resumes.
        yield(event::Connected{dialedChannel});
        completeStart();
    }

    void streamData(quic::Connection &connection, quic::StreamId stream, std::span<const std::uint8_t> data,
                    bool fin) override
    {
        if (!isPeer(connection))
            return;
        if (stream == peer->stream) {
            const auto result = peer->reader.consume(peer->id, data, fin, out.deliverMessage);
            if (result.outcome == ControlStreamReader::Outcome::failed)
                return rejectPeer(*result.error);
            if (result.outcome == ControlStreamReader::Outcome::endedCleanly) {
                yield(event::ConnectionStopped{std::nullopt, peer->id});
                releaseConnection();
            }
            return;
        }
        // The low two bits of a QUIC stream number give its initiator and direction: 7 % 4 is 3, a
        // one-way stream of the server, while 5 % 4 is 1, a two-way one, and is ignored.
        if (connection.isLocalStream(stream) || stream % 4 != 3)
            return; // only the server's one-way streams carry media
        // Creates a reader for the stream's first data and finds the same one afterwards, so a
        // frame may arrive in several pieces.
        auto it = mediaReaders.try_emplace(stream, makeMediaFrameReader()).first;
        auto failure = it->second.feed(data, [this](auto, std::span<const std::uint8_t> value) {
            out.media.yield(Bytes(value.begin(), value.end()));
        });
        if (!failure && fin)
            failure = it->second.finish();
        // Malformed media ends the whole connection, unlike a reset media stream. The return
        // matters: rejectPeer() clears mediaReaders, which leaves the iterator invalid.
        if (failure) {
            qCCritical(lcClient, "A media channel stopped: %s", failure->description.c_str());
            return rejectPeer(protocolError(failure->description));
        }
        if (fin)
            mediaReaders.erase(it); // the last message has been delivered
    }

    void streamReset(quic::Connection &connection, quic::StreamId stream, std::uint64_t code) override
    {
        if (!isPeer(connection))
            return;
        const std::string description = "the server reset the stream (application error " + std::to_string(code) + ")";
        if (stream == peer->stream) {
            yield(event::ConnectionStopped{NetworkError{NetworkError::Domain::quic, int(code), description}, peer->id});
            return releaseConnection();
        }
        // A reset media stream loses only its own reader, and the connection goes on. Streams
        // without a reader, because they sent nothing or have finished, are passed over silently.
        if (mediaReaders.erase(stream))
            qCCritical(lcClient, "A media channel stopped: %s", description.c_str());
    }

    void connectionClosed(quic::Connection &connection, std::optional<NetworkError> error) override
    {
        // Checked against the dialer rather than the peer, since a connection can close before it
        // is established, for instance when the handshake fails. The event then carries channel 0,
        // and completeStart() releases the waiting caller.
        if (!isDialed(connection))
            return;
        if (isPeer(connection)) {
            if (error)
                qCCritical(lcClient, "Media stream stopped: %s", error->description.c_str());
            releaseConnection();
        }
        yield(event::ConnectionStopped{std::move(error), dialedChannel});
        completeStart();
    }
};

ClientCore::ClientCore(LocalIdentityProvider identity, PeerCertificateVerifier verifier, EndpointOptions options,
                       EndpointOutputs outputs)
{
    adopt(std::make_unique<State>(loop(), EndpointSetup{std::move(identity), std::move(verifier), std::move(options),
                                                          std::move(outputs)}));
}

} // namespace quorvel::transport::endpoint_detail
