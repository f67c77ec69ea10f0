#include "transport/server.h"

#include "transport/endpoint_state.h"

#include "network/network_service.h"
#include "transport/media_framing.h"
#include "transport/quic/network_loop.h"

#include <atomic>
#include <map>
#include <set>

namespace quorvel::transport::endpoint_detail {
namespace {

Q_LOGGING_CATEGORY(lcServer, "com.nimbel.tessaro.PairingServer")

// The CONNECTION_CLOSE code for a peer whose pin the keyring did not take.
constexpr std::uint64_t pinNotStored = 2;

// A media send completes once the peer has acknowledged all but about one bandwidth-delay
// product of its source's stream, and at least all but this much. The controller then sends
// the newest packet, having dropped those that came in the meantime, so a link narrower than
// the stream drops frames rather than queueing them inside QUIC. The minimum is a few
// datagrams beyond the peer's delayed ACK of a packet's tail.
constexpr std::uint64_t minimumUnacknowledgedMedia = 16 * 1024;

namespace event = connection_event;

} // namespace

struct ServerCore::State final : EndpointState {
    State(quic::NetworkLoop &loop, EndpointSetup setup) : EndpointState(loop, std::move(setup), lcServer()) {}

    // Network-thread state from here on. The core stops the loop's thread before any of it goes.
    std::unique_ptr<platform::ServiceBrowser> preflight;
    std::uint64_t preflightGeneration = 0;

    std::unique_ptr<quic::Endpoint> listener;
    std::unique_ptr<platform::ServiceAdvertiser> advertiser;
    std::uint64_t listenerGeneration = 0;
    bool advertised = false;
    std::function<void()> finishStart; // completes the running start
    std::exception_ptr *startFailure = nullptr; // what the running start throws, set before finishing
    std::atomic<std::uint16_t> listenerPort{0};

    // What a held connection's peer sent, kept in order until it may be served.
    struct HeldData {
        quic::StreamId stream;
        Bytes data;
        bool fin;
    };
    // A connection the pin check let through.
    struct Handled {
        std::shared_ptr<quic::Connection> connection;
        quic::StreamId highestStream = -1; // later control streams are new inbound ones
        ChannelId channel = 0;             // the last channel opened on it
        bool channelEndReported = false;   // its end is told once, not again when the connection closes
        // Held, nothing of it read: its pin is still being written, or another peer was being
        // served when it came (one that vanished counts until its silence ends it).
        bool awaitingPin = false;
        bool awaitingTurn = false;
        std::uint64_t arrival = 0; // held ones are served in the order they came
        std::vector<HeldData> held;
        std::size_t heldBytes = 0;
    };
    std::map<quic::Connection *, Handled> handled;
    std::uint64_t arrivals = 0;
    // A held peer has nothing to send but its hello: more than this is not a headset's.
    static constexpr std::size_t maximumHeldBytes = 64 * 1024;

    std::map<std::uint8_t, quic::StreamId> mediaStreams;
    // Completions of the media sends still waiting for the peer's acknowledgement, by send.
    std::map<std::uint64_t, std::function<void()>> mediaSendsInFlight;
    std::uint64_t nextMediaSend = 0;

    // ---- operations (network thread)

    void startPreflight()
    {
        preflight.reset();
        const auto generation = ++preflightGeneration;
        auto onLoop = whileCurrent([this, generation] { return generation == preflightGeneration && preflight; });
        platform::ServiceBrowser::Callbacks callbacks;
        callbacks.ready = [this, onLoop] { onLoop([this] { yield(event::LocalNetworkReady{}); }); };
        callbacks.waiting = [this, onLoop](const platform::DiscoveryError &error) {
            onLoop([this, error] { yield(event::LocalNetworkWaiting{discoveryToNetworkError(error)}); });
        };
        callbacks.failed = [this, onLoop](const platform::DiscoveryError &error) {
            onLoop([this, error] { yield(event::ServiceStopped{discoveryToNetworkError(error)}); });
        };
        preflight = discovery->browse(std::string(TessaroNetworkService::bonjourServiceType), std::move(callbacks));
    }

    void stopListener()
    {
        releaseConnection();
        handled.clear();
        advertiser.reset();
        listener.reset();
        listenerPort = 0;
        ++listenerGeneration;
        startFailure = nullptr;
        if (auto finish = std::exchange(finishStart, {}))
            finish();
    }

    // The listener cannot go on: the running start ends with this error.
    void failStart(const NetworkError &error)
    {
        if (startFailure)
            *startFailure = std::make_exception_ptr(NetworkFailure(error));
        stopListener();
    }

    // The task serving the listener was cancelled: the listener ends with it.
    void cancelStart() override
    {
        if (!finishStart)
            return;
        stopListener();
        yield(event::ServiceStopped{});
    }

    void start(std::string code, std::function<void()> done, std::exception_ptr &failure) override
    {
        startPreflight();
        LocalIdentity identity;
        try {
            identity = identityProvider();
        } catch (const std::exception &error) {
            yield(event::LocalIdentityFailed{error.what()});
            return done();
        }
        stopListener(); // a new start replaces the listener of the last one
        try {
            auto settings = endpointSettings(identity);
            settings.helloTimeoutMilliseconds = options.helloTimeoutMilliseconds.value_or(
                std::uint64_t(TessaroNetworkService::helloTimeoutMilliseconds));
            listener = quic::Endpoint::listen(loop, std::move(settings), *this);
        } catch (const NetworkFailure &) {
            failure = std::current_exception();
            return done();
        }
        listenerPort = listener->port();
        finishStart = std::move(done);
        startFailure = &failure;
        advertise(code);
    }

    void advertise(const std::string &code)
    {
        const auto generation = listenerGeneration;
        advertised = false;
        auto onLoop = whileCurrent([this, generation] { return generation == listenerGeneration && advertiser; });
        platform::ServiceAdvertiser::Callbacks callbacks;
        callbacks.published = [this, onLoop](const std::string &name) {
            onLoop([this, name] {
                qCInfo(lcServer) << "published as" << name.c_str();
                if (!std::exchange(advertised, true))
                    yield(event::ListenerRunning{});
            });
        };
        callbacks.waiting = [this, onLoop](const platform::DiscoveryError &error) {
            onLoop([this, error] {
                qCWarning(lcServer) << "waiting to publish:" << error.description.c_str();
                advertised = false;
            });
        };
        callbacks.failed = [this, onLoop](const platform::DiscoveryError &error) {
            onLoop([this, error] {
                // Unadvertised, no headset can find the listener: it stops, and start fails.
                const NetworkError failure = discoveryToNetworkError(error);
                qCWarning(lcServer) << "cannot publish the service:" << failure.description.c_str();
                yield(event::ServiceStopped{failure});
                failStart(failure);
            });
        };
        platform::ServiceRegistration registration{std::string(TessaroNetworkService::bonjourListenerName),
                                                   std::string(TessaroNetworkService::bonjourServiceType),
                                                   listener->port(),
                                                   {{std::string(TessaroNetworkService::pairingCodeTXTKey), code}}};
        advertiser = discovery->advertise(std::move(registration), std::move(callbacks));
    }

    void sendMedia(const Bytes &packet, std::function<void()> done)
    {
        if (!peer)
            return done();
        const std::uint8_t source = mediaSource(packet);
        auto it = mediaStreams.find(source);
        if (it == mediaStreams.end()) {
            auto stream = peer->connection->openUnidirectionalStream();
            if (!stream) {
                qCCritical(lcServer, "Unable to send media: %s", "no media stream can be opened on the connection");
                return done();
            }
            it = mediaStreams.emplace(source, *stream).first;
        }
        auto frame = encodeMediaFrame(packet);
        if (!frame) {
            qCCritical(lcServer, "Unable to send media: %s", "the packet is longer than a media frame may be");
            return done();
        }
        const auto send = nextMediaSend++;
        mediaSendsInFlight.emplace(send, std::move(done));
        peer->connection->writeAcknowledged(
            it->second, std::move(*frame), minimumUnacknowledgedMedia, [this, send](std::optional<NetworkError> error) {
                auto node = mediaSendsInFlight.extract(send);
                if (node.empty())
                    return; // completed when its peer was let go
                if (error)
                    qCCritical(lcServer, "Unable to send media: %s", error->description.c_str());
                node.mapped()();
            });
    }

    // The media streams belong to the peer let go of. Its sends still waiting for an ACK end
    // now: a peer that is gone may never send one, and the senders must go on to the next peer.
    void forgetMediaStreams()
    {
        mediaStreams.clear();
        for (auto &[send, done] : std::exchange(mediaSendsInFlight, {}))
            done();
    }

    void releaseConnection() override
    {
        forgetPeer();
        forgetMediaStreams();
    }

    void acceptPeer(ChannelId channel)
    {
        if (peer && peer->id == channel)
            peer->connection->markAccepted();
    }

    void shutDown() override
    {
        invalidate();
        stopListener();
    }

    void invalidate()
    {
        preflight.reset();
        ++preflightGeneration;
        releaseConnection();
    }

    // Bad input from the peer: that connection stops, with an error event.
    void rejectPeer(const NetworkError &error) override
    {
        auto connection = peer->connection;
        qCWarning(lcServer) << "closing the peer connection:" << error.description.c_str();
        yield(event::ConnectionStopped{error, peer->id});
        releaseConnection();
        handled.erase(connection.get());
        connection->close(protocolViolation);
        serveNextWaiting();
    }

    void endConnectionsPresenting(const Bytes &certificate)
    {
        const NetworkError why{NetworkError::Domain::tls, 0, "the peer's certificate could not be pinned in the keychain"};
        for (auto it = handled.begin(); it != handled.end();) {
            const Handled entry = it->second;
            if (entry.connection->peerCertificate() != certificate) {
                ++it;
                continue;
            }
            qCWarning(lcServer) << "closing a connection whose pin could not be stored";
            if (peer && peer->connection == entry.connection)
                releaseConnection();
            if (entry.channel != 0 && !entry.channelEndReported)
                yield(event::ConnectionStopped{why, entry.channel});
            it = handled.erase(it);
            entry.connection->close(pinNotStored);
        }
        serveNextWaiting();
    }

    // The pin of this certificate (DER) is stored: connections held for it may be served.
    void admitConnectionsPresenting(const Bytes &certificate)
    {
        for (auto &[raw, entry] : handled)
            if (entry.awaitingPin && entry.connection->peerCertificate() == certificate)
                entry.awaitingPin = false;
        serveNextWaiting();
    }

    // Serves held connections whose pins are stored: every one while no peer is served (as
    // with connections that come at once, the control stream opened last is kept), else only
    // those that came before any peer; the first that came next once the peer is let go.
    void serveNextWaiting()
    {
        for (;;) {
            Handled *next = nullptr;
            for (auto &[raw, entry] : handled) {
                if (entry.awaitingPin || (!entry.awaitingTurn && entry.held.empty()))
                    continue;
                if (entry.awaitingTurn && peer)
                    continue;
                if (!next || entry.arrival < next->arrival)
                    next = &entry;
            }
            if (!next)
                return;
            if (std::exchange(next->awaitingTurn, false)) {
                // Its wait for the one before it does not count against its hello.
                next->connection->restartHelloWait(options.helloTimeoutMilliseconds.value_or(
                    std::uint64_t(TessaroNetworkService::helloTimeoutMilliseconds)));
            }
            auto held = std::exchange(next->held, {});
            next->heldBytes = 0;
            const auto connection = next->connection; // the replay may let its entry go
            for (auto &chunk : held) {
                if (!handled.contains(connection.get()))
                    break; // the replay ended it
                streamData(*connection, chunk.stream, chunk.data, chunk.fin);
            }
        }
    }

    bool isPeer(const quic::Connection &connection, quic::StreamId stream) const
    {
        return peer && peer->connection.get() == &connection && peer->stream == stream;
    }

    // ---- QUIC events (network thread)

    void connectionEstablished(const std::shared_ptr<quic::Connection> &connection) override
    {
        const auto pin =
            options.peerPinState ? options.peerPinState(connection->peerCertificate()) : PeerPinState::stored;
        if (pin == PeerPinState::unknown) {
            // Let through on a pin that the keyring did not take, or that was reset since.
            qCWarning(lcServer) << "closing a connection whose pin is not stored";
            connection->close(pinNotStored);
            return;
        }
        Handled entry{connection};
        entry.arrival = ++arrivals;
        entry.awaitingPin = pin == PeerPinState::storing;
        // One peer at a time: a newcomer waits for the served one to be let go.
        entry.awaitingTurn = peer.has_value();
        if (entry.awaitingTurn) {
            // It may have to wait for a vanished peer's silence to end before its own hello
            // time begins.
            connection->restartHelloWait(options.silenceTimeoutMilliseconds.value_or(
                                             std::uint64_t(TessaroNetworkService::silenceTimeoutMilliseconds))
                                         + options.helloTimeoutMilliseconds.value_or(
                                             std::uint64_t(TessaroNetworkService::helloTimeoutMilliseconds)));
        }
        handled[connection.get()] = std::move(entry);
    }

    void streamData(quic::Connection &connection, quic::StreamId stream, std::span<const std::uint8_t> data,
                    bool fin) override
    {
        auto it = handled.find(&connection);
        if (it == handled.end() || connection.isLocalStream(stream) || stream % 4 != 0)
            return; // not a control stream of a handled connection
        auto &entry = it->second;
        if (entry.awaitingPin || entry.awaitingTurn) {
            entry.heldBytes += data.size();
            if (entry.heldBytes > maximumHeldBytes) {
                qCWarning(lcServer) << "closing a waiting connection that sent more than a hello";
                const auto held = entry.connection;
                handled.erase(it);
                held->close(protocolViolation);
                return;
            }
            entry.held.push_back({stream, Bytes(data.begin(), data.end()), fin});
            return;
        }
        if (stream > entry.highestStream) { // a new inbound control stream: it becomes the peer's
            entry.highestStream = stream;
            entry.channel = openChannel(entry.connection, stream).id;
            entry.channelEndReported = false;
            forgetMediaStreams();
            yield(event::Connected{entry.channel});
        }
        if (!isPeer(connection, stream))
            return;
        const auto result = peer->reader.consume(peer->id, data, fin, out.deliverMessage);
        if (result.outcome == ControlStreamReader::Outcome::failed)
            return rejectPeer(*result.error);
        if (result.outcome == ControlStreamReader::Outcome::endedCleanly)
            endPeerChannel(entry, std::nullopt); // the last message was marked so
    }

    // The peer's channel ended while its connection lives on.
    void endPeerChannel(Handled &entry, std::optional<NetworkError> error)
    {
        entry.channelEndReported = true;
        yield(event::ConnectionStopped{std::move(error), peer->id});
        releaseConnection();
        serveNextWaiting();
    }

    void streamReset(quic::Connection &connection, quic::StreamId stream, std::uint64_t code) override
    {
        if (!isPeer(connection, stream))
            return;
        endPeerChannel(handled.at(&connection),
                       NetworkError{NetworkError::Domain::quic, int(code),
                                    "the peer reset the control stream (application error " + std::to_string(code) + ")"});
    }

    void connectionClosed(quic::Connection &connection, std::optional<NetworkError> error) override
    {
        auto node = handled.extract(&connection);
        if (node.empty())
            return;
        const bool wasPeer = peer && peer->connection.get() == &connection;
        // The end is told before the media sends in flight are let go: the app drops what waits
        // for this peer before its senders go on, and the next peer never gets it.
        if (!node.mapped().channelEndReported)
            yield(event::ConnectionStopped{std::move(error), node.mapped().channel});
        if (wasPeer)
            releaseConnection();
        if (wasPeer)
            serveNextWaiting();
    }

    void peerLetGo() override { serveNextWaiting(); }
};

ServerCore::ServerCore(LocalIdentityProvider identity, PeerCertificateVerifier verifier, EndpointOptions options,
                       EndpointOutputs outputs)
    : state_(adopt(std::make_unique<State>(loop(), EndpointSetup{std::move(identity), std::move(verifier),
                                                                 std::move(options), std::move(outputs)})))
{
}

QCoro::Task<> ServerCore::sendMedia(Bytes packet)
{
    return onNetworkThread([state = state_, packet = std::move(packet)](auto done) {
        state->sendMedia(packet, std::move(done));
    });
}

QCoro::Task<> ServerCore::acceptPeer(ChannelId channel)
{
    return onNetworkThread([state = state_, channel](auto done) {
        state->acceptPeer(channel);
        done();
    });
}

QCoro::Task<> ServerCore::invalidate()
{
    return onNetworkThread([state = state_](auto done) {
        state->invalidate();
        state->serveNextWaiting();
        done();
    });
}

QCoro::Task<> ServerCore::admitConnectionsPresenting(Bytes certificateDer)
{
    return onNetworkThread([state = state_, certificate = std::move(certificateDer)](auto done) {
        state->admitConnectionsPresenting(certificate);
        done();
    });
}

QCoro::Task<> ServerCore::endConnectionsPresenting(Bytes certificateDer)
{
    return onNetworkThread([state = state_, certificate = std::move(certificateDer)](auto done) {
        state->endConnectionsPresenting(certificate);
        done();
    });
}

std::uint16_t ServerCore::port() const
{
    return state_->listenerPort;
}

} // namespace quorvel::transport::endpoint_detail
