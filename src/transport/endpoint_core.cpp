#include "transport/endpoint_core.h"

#include "transport/control_framing.h"

namespace quorvel::transport::endpoint_detail {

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
    settings.link = options.link;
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
