/*
 * Carries endpoint operations from the caller's coroutine onto the network thread and implements
 * the state there that both ends have in common. An outgoing message is framed, counted in the
 * channel's backlog and written to its QUIC stream; the write's completion resumes the sender.
 * Incoming stream bytes take the opposite way, through the frame reader to the message sink. The
 * served peer is touched on the network thread alone, which is why even a simple release is posted
 * there.
 */
#include "transport/endpoint_core.h"

#include "transport/control_framing.h"
#include "transport/endpoint_state.h"
#include "transport/quic/network_loop.h"

namespace quorvel::transport::endpoint_detail {

EndpointCore::EndpointCore() : loop_(std::make_unique<quic::NetworkLoop>()) {}

EndpointCore::~EndpointCore() { close(); }

void EndpointCore::close()
{
    // Discovery threads and sockets go on the network thread; nothing runs there once stopped.
    loop_->runAndWait([state = state_.get()] { state->shutDown(); });
    loop_->stop();
}

QCoro::Task<> EndpointCore::onNetworkThread(std::function<void(std::function<void()> done)> begin)
{
    // Kept in the coroutine frame, so it stays alive while the caller is suspended.
    quic::LoopOperation operation(*loop_, std::move(begin));
    co_await operation;
}

// While the start runs, cancelling `token` cancels it on the network thread; posted work runs in
// order, so the cancel reaches this start and never a later one.
QCoro::Task<> EndpointCore::start(std::string pairingCode, runtime::CancellationToken token)
{
    if (token.isCancelled())
        co_return;
    quic::NetworkLoop &loop = *loop_;
    EndpointState *state = state_.get();
    const auto registration = token.onCancel([&loop, state] { loop.post([state] { state->cancelStart(); }); });
    std::exception_ptr failure;
    // The network thread takes the code and reports the failure through references into this
    // coroutine's frame, which lives on while suspended. The exception is rethrown only after the
    // await, so it reaches whoever awaits the start.
    quic::LoopOperation operation(loop, [state, &pairingCode, &failure](auto done) {
        state->start(std::move(pairingCode), std::move(done), failure);
    });
    co_await operation;
    // Without this, cancelling the token after the start is over would still post a cancelStart.
    token.removeOnCancel(registration);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> EndpointCore::send(std::optional<Bytes> json)
{
    return onNetworkThread(
        [state = state_.get(), json = std::move(json)](auto done) { state->send(json, std::move(done)); });
}

QCoro::Task<> EndpointCore::releaseConnection()
{
    return onNetworkThread([state = state_.get()](auto done) {
        state->releaseConnection();
        state->peerLetGo();
        done();
    });
}

QCoro::Task<> EndpointCore::releaseChannel(ChannelId channel)
{
    return onNetworkThread([state = state_.get(), channel](auto done) {
        // Compared on the network thread, where the peer cannot change meanwhile. Releasing
        // channel 3 when channel 4 is already served leaves 4 alone.
        if (state->peer && state->peer->id == channel) {
            state->releaseConnection();
            state->peerLetGo();
        }
        done();
    });
}

// In the initializer of discovery, options is the member, already filled from the setup; this
// relies on options being declared before discovery.
EndpointState::EndpointState(quic::NetworkLoop &loop, EndpointSetup setup, const QLoggingCategory &log)
    : loop(loop)
    , identityProvider(std::move(setup.identity))
    , verifier(std::move(setup.verifier))
    , options(std::move(setup.options))
    , out(std::move(setup.outputs))
    , discovery(options.discovery ? options.discovery : platform::systemServiceDiscovery())
    , log(log)
{}

quic::EndpointSettings EndpointState::endpointSettings(const LocalIdentity &identity)
{
    quic::EndpointSettings settings;
    settings.identity = identity;
    settings.verifyPeer = verifier;
    settings.onPeerRefused = [this] { yield(connection_event::TlsFailed{}); };
    settings.receiveShaper = options.receiveShaper;
    if (options.idleTimeoutMilliseconds)
        settings.idleTimeoutMilliseconds = *options.idleTimeoutMilliseconds;
    if (options.silenceTimeoutMilliseconds) {
        settings.silenceTimeoutMilliseconds = *options.silenceTimeoutMilliseconds;
        // A silence timeout of 5000 ms gives a keep-alive every 1000 ms; below 5 ms the division
        // yields 0, which is raised to 1.
        settings.keepAliveMilliseconds = std::max<std::uint64_t>(*options.silenceTimeoutMilliseconds / 5, 1);
    }
    return settings;
}

void EndpointState::send(const std::optional<Bytes> &json, std::function<void()> done)
{
    if (!peer)
        return done();
    // The bound is tested before the new message is counted: with 1023 waiting it is still
    // accepted, with 1024 the peer is rejected. The byte total may therefore pass its bound by up
    // to one frame.
    if (const auto &backlog = *peer->backlog;
        backlog.bytes >= maximumUnsentControlBytes || backlog.messages >= maximumUnsentControlMessages) {
        rejectPeer(NetworkError{NetworkError::Domain::protocol, 0,
                                "the peer does not read its control stream (" + std::to_string(backlog.messages)
                                    + " messages, " + std::to_string(backlog.bytes) + " bytes unsent)"});
        return done();
    }
    // Holds its own copy of the outputs and the channel id, so a late failure names the channel
    // the message was sent on even if another has since opened.
    auto failed = [out = out, &log = log, channel = peer->id](const NetworkError &error) {
        qCCritical(log, "Unable to send pairing message: %s", error.description.c_str());
        out.events.yield(connection_event::ConnectionStopped{error, channel});
    };
    auto frame = json ? encodeControlFrame(std::string_view(reinterpret_cast<const char *>(json->data()), json->size()))
                      : std::nullopt;
    if (!frame) {
        // Nothing went onto the wire, so the connection lives on: only this message is lost.
        const NetworkError error = protocolError(json ? std::string(error_description::messageTooLong)
                                                      : std::string(error_description::messageNotEncodable));
        qCCritical(log, "Unable to send pairing message: %s", error.description.c_str());
        out.events.yield(connection_event::MessageNotSent{error});
        return done();
    }
    // Taken before the frame is moved away, and includes the 4-byte length prefix. The callback
    // subtracts the same amount.
    const std::uint64_t size = frame->size();
    peer->backlog->bytes += size;
    ++peer->backlog->messages;
    peer->connection->write(
        peer->stream, std::move(*frame), false,
        [failed, backlog = peer->backlog, size, done = std::move(done)](std::optional<NetworkError> error) {
            // Works on the shared backlog, not on peer, which may be empty or a newer channel by
            // now. The counts go down on failure as well.
            backlog->bytes -= size;
            --backlog->messages;
            if (error && !backlog->letGo)
                failed(*error);
            done();
        });
}

void EndpointState::forgetPeer()
{
    // Must come before the reset, which drops the channel's own hold on the backlog; the waiting
    // sends see the flag through theirs.
    if (peer)
        peer->backlog->letGo = true;
    peer.reset();
}

NetworkError discoveryToNetworkError(const platform::DiscoveryError &error)
{
    return NetworkError{NetworkError::Domain::dns, error.code, error.description};
}

NetworkError protocolError(std::string description)
{
    return NetworkError{NetworkError::Domain::protocol, 0, std::move(description)};
}

FrameReader ControlStreamReader::makeReader() { return makeControlFrameReader(); }

ControlStreamReader::Result ControlStreamReader::consume(ChannelId channel, std::span<const std::uint8_t> data,
                                                         bool fin, const ControlMessageSink &sink)
{
    std::optional<std::string> decodeFailure;
    auto framing = reader_.feed(data, [&](auto, std::span<const std::uint8_t> value) {
        // After the first message that fails to decode, further frames in the same data are not
        // delivered.
        if (!decodeFailure)
            decodeFailure = sink(channel, value);
    });
    // A framing error takes precedence over a decode failure found in the same data.
    if (framing)
        return {Outcome::failed, protocolError(framing->description)};
    if (decodeFailure)
        return {Outcome::failed, protocolError("a control message could not be decoded: " + *decodeFailure)};
    if (!fin)
        return {};
    // An end in the middle of a frame is a failure; only an end on a frame boundary counts as
    // clean.
    if (auto truncated = reader_.finish())
        return {Outcome::failed, protocolError(truncated->description)};
    return {Outcome::endedCleanly, std::nullopt};
}

} // namespace quorvel::transport::endpoint_detail
