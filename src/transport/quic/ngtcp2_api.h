#pragma once

#include "transport/quic/delivery_rate_measure.h"

#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The one place that knows which ngtcp2 the transport is built against: 0.12 (Debian 12) or a
// 1.x (later releases), which renamed the close errors and the connection's figures, added
// arguments and fields, renumbered the library's error codes and no longer tells its delivery
// rate. The rest of the transport calls the names here and reads the same on each.
#if NGTCP2_VERSION_NUM >= 0x010000
#define QUORVEL_NGTCP2_1 1
#else
#define QUORVEL_NGTCP2_1 0
#endif

namespace quorvel::transport::quic::ngtcp2_api {

// A CONNECTION_CLOSE to send, or the one the peer sent, and the library's setters of each kind.
#if QUORVEL_NGTCP2_1
using CloseError = ngtcp2_ccerr;
inline constexpr auto setApplicationError = ngtcp2_ccerr_set_application_error;
inline constexpr auto setTransportError = ngtcp2_ccerr_set_transport_error;
inline constexpr auto setLibraryError = ngtcp2_ccerr_set_liberr;
inline constexpr auto setTlsAlert = ngtcp2_ccerr_set_tls_alert;
#else
using CloseError = ngtcp2_connection_close_error;
inline constexpr auto setApplicationError = ngtcp2_connection_close_error_set_application_error;
inline constexpr auto setTransportError = ngtcp2_connection_close_error_set_transport_error;
inline constexpr auto setLibraryError = ngtcp2_connection_close_error_set_transport_error_liberr;
inline constexpr auto setTlsAlert = ngtcp2_connection_close_error_set_transport_error_tls_alert;
#endif

// A close of the setter's kind, without a reason phrase.
template <auto set, typename Code>
CloseError closeWith(Code code)
{
    CloseError close;
    set(&close, code, nullptr, 0);
    return close;
}

inline CloseError applicationClose(std::uint64_t code) { return closeWith<setApplicationError>(code); }
inline CloseError transportClose(std::uint64_t code) { return closeWith<setTransportError>(code); }
// The transport error that stands for a failure of the library.
inline CloseError libraryErrorClose(int libraryError) { return closeWith<setLibraryError>(libraryError); }
// A refused handshake: the TLS alert, as a transport error.
inline CloseError tlsAlertClose(std::uint8_t alert) { return closeWith<setTlsAlert>(alert); }

inline bool isApplicationClose(const CloseError &close)
{
#if QUORVEL_NGTCP2_1
    return close.type == NGTCP2_CCERR_TYPE_APPLICATION;
#else
    return close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
#endif
}

// The CONNECTION_CLOSE the peer sent, once reading a packet has returned NGTCP2_ERR_DRAINING. Its
// reason stays the connection's.
inline CloseError peerClose(ngtcp2_conn *conn)
{
#if QUORVEL_NGTCP2_1
    return *ngtcp2_conn_get_ccerr(conn);
#else
    CloseError close;
    ngtcp2_conn_get_connection_close_error(conn, &close);
    return close;
#endif
}

inline bool isClosingOrDraining(ngtcp2_conn *conn)
{
#if QUORVEL_NGTCP2_1
    return ngtcp2_conn_in_closing_period(conn) || ngtcp2_conn_in_draining_period(conn);
#else
    return ngtcp2_conn_is_in_closing_period(conn) || ngtcp2_conn_is_in_draining_period(conn);
#endif
}

// Aborts both directions of a stream (the one there is of a one-way stream).
inline int shutdownStream(ngtcp2_conn *conn, std::int64_t stream, std::uint64_t applicationError)
{
#if QUORVEL_NGTCP2_1
    return ngtcp2_conn_shutdown_stream(conn, 0, stream, applicationError);
#else
    return ngtcp2_conn_shutdown_stream(conn, stream, applicationError);
#endif
}

// A server's parameters carry the client's first destination connection ID, which the client
// checks; 1.x sends it only when marked present.
inline void setOriginalDcid(ngtcp2_transport_params &params, const ngtcp2_cid &dcid)
{
    params.original_dcid = dcid;
#if QUORVEL_NGTCP2_1
    params.original_dcid_present = 1;
#endif
}

// A library error code as the application reports it: in the numbering of 0.12, which 1.x
// changed, so that a failure reads the same whichever release runs.
inline int reportedError(int libraryError)
{
#if QUORVEL_NGTCP2_1
    switch (libraryError) {
    case NGTCP2_ERR_NOBUF: return -203;
    case NGTCP2_ERR_PROTO: return -205;
    case NGTCP2_ERR_INVALID_STATE: return -206;
    case NGTCP2_ERR_ACK_FRAME: return -207;
    case NGTCP2_ERR_STREAM_ID_BLOCKED: return -208;
    case NGTCP2_ERR_STREAM_IN_USE: return -209;
    case NGTCP2_ERR_STREAM_DATA_BLOCKED: return -210;
    case NGTCP2_ERR_FLOW_CONTROL: return -211;
    case NGTCP2_ERR_CONNECTION_ID_LIMIT: return -212;
    case NGTCP2_ERR_STREAM_LIMIT: return -213;
    case NGTCP2_ERR_FINAL_SIZE: return -214;
    case NGTCP2_ERR_CRYPTO: return -215;
    case NGTCP2_ERR_PKT_NUM_EXHAUSTED: return -216;
    case NGTCP2_ERR_REQUIRED_TRANSPORT_PARAM: return -217;
    case NGTCP2_ERR_MALFORMED_TRANSPORT_PARAM: return -218;
    case NGTCP2_ERR_FRAME_ENCODING: return -219;
    case NGTCP2_ERR_DECRYPT: return -220;
    case NGTCP2_ERR_STREAM_SHUT_WR: return -221;
    case NGTCP2_ERR_STREAM_NOT_FOUND: return -222;
    case NGTCP2_ERR_STREAM_STATE: return -226;
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION: return -229;
    case NGTCP2_ERR_CLOSING: return -230;
    case NGTCP2_ERR_DRAINING: return -231;
    case NGTCP2_ERR_TRANSPORT_PARAM: return -234;
    case NGTCP2_ERR_DISCARD_PKT: return -235;
    case NGTCP2_ERR_CONN_ID_BLOCKED: return -237;
    case NGTCP2_ERR_INTERNAL: return -238;
    case NGTCP2_ERR_CRYPTO_BUFFER_EXCEEDED: return -239;
    case NGTCP2_ERR_WRITE_MORE: return -240;
    case NGTCP2_ERR_RETRY: return -241;
    case NGTCP2_ERR_DROP_CONN: return -242;
    case NGTCP2_ERR_AEAD_LIMIT_REACHED: return -243;
    case NGTCP2_ERR_NO_VIABLE_PATH: return -244;
    case NGTCP2_ERR_VERSION_NEGOTIATION: return -245;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT: return -246;
    case NGTCP2_ERR_VERSION_NEGOTIATION_FAILURE: return -247;
    case NGTCP2_ERR_IDLE_CLOSE: return -248;
    default: return libraryError; // the same in both
    }
#else
    return libraryError;
#endif
}

// The times a connection is handed. 1.x asserts that they never go back, while one pass of ours may
// hand it a time taken before that of a call made earlier in the pass (a datagram read, a close
// sent from a completion); there they are held at the latest. 0.12 takes them as they come.
class Timestamps {
public:
    ngtcp2_tstamp operator()(std::uint64_t now)
    {
#if QUORVEL_NGTCP2_1
        latest_ = std::max(latest_, now);
        return latest_;
#else
        return now;
#endif
    }

#if QUORVEL_NGTCP2_1
private:
    std::uint64_t latest_ = 0;
#endif
};

// The round trip as the stack measures it.
struct RoundTrip {
    std::uint64_t smoothed = 0; // ns; the initial estimate before a sample
    std::uint64_t minimum = 0;  // ns; UINT64_MAX before a sample
    bool sampled = false;
};

inline RoundTrip roundTrip(ngtcp2_conn *conn)
{
#if QUORVEL_NGTCP2_1
    // 1.x no longer tells when the first sample came; the minimum is unset until then.
    ngtcp2_conn_info info;
    ngtcp2_conn_get_conn_info(conn, &info);
    return {info.smoothed_rtt, info.min_rtt, info.min_rtt != UINT64_MAX};
#else
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn, &stat);
    return {stat.smoothed_rtt, stat.min_rtt, stat.first_rtt_sample_ts != UINT64_MAX};
#endif
}

// The rate at which the peer takes delivery, in bytes per second; 0 before a sample. 0.12 tells
// its own, and the calls that feed a measure do nothing. 1.x keeps it to itself, so it is measured
// the way 0.12 measures it, from what the stack holds in flight after each call that changes that.
class DeliveryRate {
public:
#if QUORVEL_NGTCP2_1
    // After each write, which offered stream data or not and made a packet of `written` bytes (0:
    // none). A short packet with room left in the congestion window means, as 0.12 judges it, that
    // the sender set the pace.
    void wrote(ngtcp2_conn *conn, bool withStreamData, std::size_t written, std::uint64_t now)
    {
        const auto info = observe(conn, now, false);
        if (!withStreamData && info.bytes_in_flight < info.cwnd
            && written < ngtcp2_conn_get_path_max_tx_udp_payload_size(conn))
            measure_.applicationLimited(info.bytes_in_flight, ngtcp2_conn_get_max_tx_udp_payload_size(conn));
    }
    // After each packet read.
    void read(ngtcp2_conn *conn, std::uint64_t now) { measure_.sample(now, observe(conn, now, true).min_rtt); }
    // After the timer was handled: what left the flight then was lost.
    void expired(ngtcp2_conn *conn) { observe(conn, 0, false); }
    std::uint64_t bytesPerSecond(ngtcp2_conn *) const { return measure_.bytesPerSecond(); }

private:
    // What entered or left the flight since the last look. Of what left while a packet was read,
    // what the stack counts as lost (from 1.16; before, it all counts as delivered) was lost.
    ngtcp2_conn_info observe(ngtcp2_conn *conn, std::uint64_t now, bool reading)
    {
        ngtcp2_conn_info info;
        ngtcp2_conn_get_conn_info(conn, &info);
        std::uint64_t lost = 0;
#ifdef NGTCP2_CONN_INFO_V2
        lost = info.bytes_lost - lost_;
        lost_ = info.bytes_lost;
#endif
        if (info.bytes_in_flight > inFlight_) {
            measure_.sent(info.bytes_in_flight - inFlight_, now);
        } else {
            const std::uint64_t left = inFlight_ - info.bytes_in_flight;
            const std::uint64_t lostOfIt = reading ? std::min(lost, left) : left;
            measure_.lost(lostOfIt);
            measure_.delivered(left - lostOfIt);
        }
        inFlight_ = info.bytes_in_flight;
        return info;
    }

    DeliveryRateMeasure measure_;
    std::uint64_t inFlight_ = 0; // the stack's, at the last look
    std::uint64_t lost_ = 0;     // likewise
#else
    void wrote(ngtcp2_conn *, bool, std::size_t, std::uint64_t) {}
    void read(ngtcp2_conn *, std::uint64_t) {}
    void expired(ngtcp2_conn *) {}
    std::uint64_t bytesPerSecond(ngtcp2_conn *conn) const
    {
        ngtcp2_conn_stat stat;
        ngtcp2_conn_get_conn_stat(conn, &stat);
        return stat.delivery_rate_sec;
    }
#endif
};

} // namespace quorvel::transport::quic::ngtcp2_api

#undef QUORVEL_NGTCP2_1
