#include "transport/endpoint_core.h"

#include "transport/control_framing.h"
#include "transport/quic/network_loop.h"

namespace quorvel::transport::endpoint_detail {

QCoro::Task<> onNetworkThread(quic::NetworkLoop &loop, std::function<void(std::function<void()> done)> begin)
{
    quic::LoopOperation operation(loop, std::move(begin));
    co_await operation;
}

QCoro::Task<> runCancellableStart(quic::NetworkLoop &loop, runtime::CancellationToken token, std::function<void()> cancel,
                                  std::function<void(std::function<void()> done, std::exception_ptr &failure)> begin)
{
    if (token.isCancelled())
        co_return;
    const auto registration = token.onCancel([&loop, cancel = std::move(cancel)] { loop.post(cancel); });
    std::exception_ptr failure;
    quic::LoopOperation operation(loop, [&begin, &failure](auto done) { begin(std::move(done), failure); });
    co_await operation;
    token.removeOnCancel(registration);
    if (failure)
        std::rethrow_exception(failure);
}

void sendControlMessage(ControlChannel &channel, const std::optional<Bytes> &json, const EndpointOutputs &out,
                        const QLoggingCategory &log, std::function<void()> done)
{
    auto failed = [out, &log](const NetworkError &error) {
        qCCritical(log, "Unable to send pairing message: %s", error.description.c_str());
        out.events.yield(connection_event::ConnectionStopped{error});
    };
    auto frame = json ? encodeControlFrame(std::string_view(reinterpret_cast<const char *>(json->data()), json->size()))
                      : std::nullopt;
    if (!frame) {
        failed(protocolError(json ? "the message is longer than a control frame may be"
                                  : "the message could not be encoded"));
        return done();
    }
    channel.connection->write(channel.stream, std::move(*frame), false,
                              [failed, done = std::move(done)](std::optional<NetworkError> error) {
                                  if (error)
                                      failed(*error);
                                  done();
                              });
}

NetworkError discoveryToNetworkError(const platform::DiscoveryError &error)
{
    return NetworkError{NetworkError::Domain::dns, error.code, error.description};
}

NetworkError protocolError(std::string description)
{
    return NetworkError{NetworkError::Domain::protocol, 0, std::move(description)};
}

quic::EndpointSettings makeSettings(const LocalIdentity &identity, const PeerCertificateVerifier &verifier,
                                    const EndpointOptions &options, std::function<void()> refused)
{
    quic::EndpointSettings settings;
    settings.identity = identity;
    settings.verifyPeer = verifier;
    settings.onPeerRefused = std::move(refused);
    settings.receiveShaper = options.receiveShaper;
    if (options.idleTimeoutMilliseconds)
        settings.idleTimeoutMilliseconds = *options.idleTimeoutMilliseconds;
    return settings;
}

FrameReader ControlStreamReader::makeReader()
{
    return makeControlFrameReader();
}

ControlStreamReader::Result ControlStreamReader::consume(std::span<const std::uint8_t> data, bool fin,
                                                         const ControlMessageSink &sink)
{
    std::optional<std::string> decodeFailure;
    auto framing = reader_.feed(data, [&](auto, std::span<const std::uint8_t> value) {
        if (!decodeFailure)
            decodeFailure = sink(value);
    });
    if (framing)
        return {Outcome::failed, protocolError(framing->description)};
    if (decodeFailure)
        return {Outcome::failed, protocolError("a control message could not be decoded: " + *decodeFailure)};
    if (!fin)
        return {};
    if (auto truncated = reader_.finish())
        return {Outcome::failed, protocolError(truncated->description)};
    return {Outcome::endedCleanly, std::nullopt};
}

} // namespace quorvel::transport::endpoint_detail
