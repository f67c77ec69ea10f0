#include "transport/quic/connection.h"

#include "runtime/monotonic_clock.h"
#include "transport/quic/common.h"
#include "transport/quic/connection_callbacks.h"
#include "transport/quic/network_loop.h"
#include "transport/quic/tls.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cerrno>

namespace quorvel::transport::quic {
namespace {

constexpr std::uint64_t handshakeTimeoutNanoseconds = 10 * NGTCP2_SECONDS;

// A keep-alive is answered by one ACK, which is never sent again when it is lost, and the
// stack's keep-alive PING is no probe: nothing follows it sooner than the next keep-alive. At
// one keep-alive per interval, a silence timeout of five intervals holds only four tries after
// the last word heard; on a link that loses 30% each way all four fail about once a minute.
// So once an interval has passed without a word from the peer, the pings come this many times
// as often until one is answered.
constexpr std::uint64_t overdueKeepAlivesPerInterval = 4;

// Flow-control windows: media is 200 KB packets at 60 per second (12 MB/s) per display, up to
// three displays; the windows cover several round trips of that without a stall.
constexpr std::uint64_t connectionWindow = 16u << 20;
constexpr std::uint64_t mediaStreamWindow = 4u << 20;
constexpr std::uint64_t controlStreamWindow = 2u << 20;
constexpr std::uint64_t maxConnectionWindow = 48u << 20;
constexpr std::uint64_t maxStreamWindow = 16u << 20;

// What a CONNECTION_CLOSE from the peer means to the application; none for a clean close.
std::optional<NetworkError> describePeerClose(const ngtcp2_api::CloseError &close)
{
    const auto code = close.error_code;
    const std::string reason(reinterpret_cast<const char *>(close.reason), close.reasonlen);
    if (ngtcp2_api::isApplicationClose(close)) {
        if (code == 0)
            return std::nullopt;
        return NetworkError{NetworkError::Domain::quic, int(code),
                            "the peer closed the connection (application error " + std::to_string(code) + ")"};
    }
    if (code == NGTCP2_NO_ERROR)
        return std::nullopt;
    if (code >= NGTCP2_CRYPTO_ERROR && code < NGTCP2_CRYPTO_ERROR + 0x100) {
        const auto alert = gnutls_alert_description_t(code - NGTCP2_CRYPTO_ERROR);
        const char *name = gnutls_alert_get_name(alert);
        return NetworkError{NetworkError::Domain::tls, int(code),
                            std::string("the peer refused the TLS handshake (") + (name ? name : "alert") + ")"};
    }
    return NetworkError{NetworkError::Domain::quic, int(code),
                        "the peer closed the connection (transport error " + std::to_string(code) +
                            (reason.empty() ? "" : ": " + reason) + ")"};
}

} // namespace

QuicConnection::QuicConnection(ConnectionHost &host, const sockaddr_storage &remote, socklen_t remoteLength)
    : host_(&host), remote_(remote), remoteLength_(remoteLength)
{
}

QuicConnection::~QuicConnection()
{
    if (conn_)
        ngtcp2_conn_del(conn_);
    if (session_)
        gnutls_deinit(session_);
}

bool QuicConnection::isLocalStream(StreamId stream) const
{
    return conn_ && ngtcp2_conn_is_local_stream(conn_, stream);
}

std::uint64_t QuicConnection::smoothedRttNanoseconds() const
{
    return conn_ ? ngtcp2_api::roundTrip(conn_).smoothed : 0;
}

bool QuicConnection::create(const ngtcp2_pkt_hd *initial)
{
    server_ = initial != nullptr;
    ngtcp2_callbacks cb = connectionCallbacks(server_);

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = stamp_(runtime::monotonicNanoseconds());
    lastHeard_ = settings.initial_ts;
    settings.cc_algo = NGTCP2_CC_ALGO_BBR; // CUBIC collapses under loss
    settings.handshake_timeout = handshakeTimeoutNanoseconds;
    settings.max_tx_udp_payload_size = maxUdpPayload;
    settings.max_window = maxConnectionWindow;
    settings.max_stream_window = maxStreamWindow;

    // Every initial_max_* must be set: their defaults are 0.
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.max_idle_timeout = host_->settings().idleTimeoutMilliseconds * NGTCP2_MILLISECONDS;
    params.initial_max_data = connectionWindow;
    params.initial_max_stream_data_bidi_local = controlStreamWindow;
    params.initial_max_stream_data_bidi_remote = controlStreamWindow;
    params.initial_max_stream_data_uni = mediaStreamWindow;
    params.initial_max_streams_bidi = server_ ? 4 : 0; // the client opens the control stream
    params.initial_max_streams_uni = server_ ? 0 : 16; // the server opens the media streams

    ngtcp2_cid scid;
    scid.datalen = connectionIdLength;
    randomBytes(scid.data, scid.datalen);
    ngtcp2_path p = path();
    int rv;
    if (server_) {
        ngtcp2_api::setOriginalDcid(params, initial->dcid);
        params.stateless_reset_token_present = 1;
        ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, host_->resetSecret(), 32,
                                                     &scid);
        rv = ngtcp2_conn_server_new(&conn_, &initial->scid, &scid, &p, initial->version, &cb, &settings, &params,
                                    nullptr, this);
    } else {
        ngtcp2_cid dcid;
        dcid.datalen = connectionIdLength;
        randomBytes(dcid.data, dcid.datalen);
        rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                    this);
    }
    if (rv != 0) {
        qCWarning(lcQuic) << "cannot make a QUIC connection:" << ngtcp2_strerror(rv);
        return false;
    }
    connectionIds_.push_back(cidKey(scid.data, scid.datalen));
    if (server_)
        connectionIds_.push_back(cidKey(initial->dcid.data, initial->dcid.datalen));
    setKeepAliveInterval(configuredKeepAlive());

    if (gnutls_init(&session_, (server_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA) < 0)
        return false;
    ref_.get_conn = [](ngtcp2_crypto_conn_ref *r) { return static_cast<QuicConnection *>(r->user_data)->conn_; };
    ref_.user_data = this;
    gnutls_session_set_ptr(session_, &ref_); // the crypto helper expects the conn_ref here
    rv = configureSession(session_, server_, host_->credentials(), host_->settings().alpn,
                          verifyPeerCertificate);
    if (rv < 0) {
        qCWarning(lcQuic) << "cannot configure TLS:" << gnutls_strerror(rv);
        return false;
    }
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
    return true;
}

ngtcp2_path QuicConnection::path()
{
    return ngtcp2_path{{const_cast<ngtcp2_sockaddr *>(reinterpret_cast<const ngtcp2_sockaddr *>(&host_->local())),
                        host_->localLength()},
                       {reinterpret_cast<ngtcp2_sockaddr *>(&remote_), remoteLength_},
                       nullptr};
}

std::optional<StreamId> QuicConnection::openStream(bool bidirectional)
{
    if (state_ != State::established)
        return std::nullopt;
    StreamId id;
    const int rv = bidirectional ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr)
                                 : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
    if (rv != 0)
        return std::nullopt;
    tx_[id];
    return id;
}

void QuicConnection::write(StreamId stream, Bytes bytes, bool fin, Completion done)
{
    queue(stream, std::move(bytes), fin, UINT64_MAX, std::move(done));
}

void QuicConnection::writeAcknowledged(StreamId stream, Bytes bytes, std::uint64_t minimumAllowance, Completion done)
{
    queue(stream, std::move(bytes), false, std::max(minimumAllowance, bandwidthDelayProduct()), std::move(done));
}

// What the path holds at its measured rate over its shortest round trip; 0 before a sample.
// The shortest, not the smoothed, round trip: that one grows with what is queued on the path,
// and an allowance sized by it would keep the queue it measures.
std::uint64_t QuicConnection::bandwidthDelayProduct() const
{
    if (!conn_)
        return 0;
    const auto rtt = ngtcp2_api::roundTrip(conn_);
    if (!rtt.sampled)
        return 0;
    const double bytes = double(deliveryRate_.bytesPerSecond(conn_)) * double(rtt.minimum) / double(NGTCP2_SECONDS);
    return std::uint64_t(std::min(bytes, double(mediaStreamWindow)));
}

void QuicConnection::queue(StreamId stream, Bytes bytes, bool fin, std::uint64_t unacknowledgedAllowance,
                           Completion done)
{
    auto it = tx_.find(stream);
    if (!isOpen() || (it == tx_.end() && isLocalStream(stream)) || (it != tx_.end() && !it->second.acceptsWrites())) {
        if (done)
            done(NetworkError{NetworkError::Domain::quic, 0, "the stream is not open for sending"});
        return;
    }
    tx_[stream].queue(std::move(bytes), fin, unacknowledgedAllowance, std::move(done));
    host_->requestFlush();
}

void QuicConnection::resetStream(StreamId stream, std::uint64_t applicationError)
{
    if (!isOpen())
        return;
    ngtcp2_api::shutdownStream(conn_, stream, applicationError);
    if (auto it = tx_.find(stream); it != tx_.end()) {
        it->second.closed = true;
        it->second.failWaiters(NetworkError{NetworkError::Domain::quic, 0, "the stream was reset"});
    }
    host_->requestFlush();
}

void QuicConnection::close(std::uint64_t applicationError)
{
    if (!isOpen())
        return;
    writeClose(ngtcp2_api::applicationClose(applicationError));
    finish(State::closing, std::nullopt);
    deferred_.clear(); // the caller closed it: nothing more is reported
}

void QuicConnection::detach()
{
    state_ = State::gone;
    for (auto &[id, st] : tx_)
        st.waiters.clear();
    deferred_.clear();
}

NetworkError QuicConnection::localFailure(int libraryError) const
{
    const int code = ngtcp2_api::reportedError(libraryError);
    if (libraryError == NGTCP2_ERR_CRYPTO) {
        if (refusedPeer_)
            return NetworkError{NetworkError::Domain::tls, code, "the peer's certificate is not trusted"};
        const auto alert = gnutls_alert_description_t(ngtcp2_conn_get_tls_alert(conn_));
        const char *name = gnutls_alert_get_name(alert);
        return NetworkError{NetworkError::Domain::tls, code,
                            std::string("the TLS handshake failed (") + (name ? name : "alert") + ")"};
    }
    if (libraryError == NGTCP2_ERR_IDLE_CLOSE)
        return NetworkError{NetworkError::Domain::posix, ETIMEDOUT, std::string(error_description::idleTimeout)};
    if (libraryError == NGTCP2_ERR_HANDSHAKE_TIMEOUT)
        return NetworkError{NetworkError::Domain::posix, ETIMEDOUT, std::string(error_description::handshakeTimeout)};
    return NetworkError{NetworkError::Domain::quic, code,
                        std::string("the QUIC connection failed: ") + ngtcp2_strerror(libraryError)};
}

// The connection leaves service: waiters learn why, the observer hears of it after the stack.
void QuicConnection::finish(State next, std::optional<NetworkError> error)
{
    const bool wasOpen = isOpen();
    state_ = next;
    if (next == State::closing || next == State::draining)
        closeDeadline_ = runtime::monotonicNanoseconds() + 3 * ngtcp2_conn_get_pto(conn_);
    const NetworkError reason = error.value_or(NetworkError{NetworkError::Domain::quic, 0, "the connection was closed"});
    for (auto &[id, st] : tx_)
        st.failWaiters(reason);
    if (wasOpen)
        deferred_.push_back([self = shared_from_this(), error] {
            self->host_->observer().connectionClosed(*self, error);
        });
}

void QuicConnection::fail(int libraryError)
{
    // A refused handshake carries the TLS alert.
    writeClose(libraryError == NGTCP2_ERR_CRYPTO ? ngtcp2_api::tlsAlertClose(ngtcp2_conn_get_tls_alert(conn_))
                                                 : ngtcp2_api::libraryErrorClose(libraryError));
    finish(State::closing, localFailure(libraryError));
}

// A peer that never says an accepted hello would hold one of the endpoint's few connection
// slots for as long as its keep-alives last.
void QuicConnection::restartHelloWait(std::uint64_t milliseconds)
{
    if (!accepted_ && helloDeadline_ != UINT64_MAX)
        helloDeadline_ = runtime::monotonicNanoseconds() + milliseconds * NGTCP2_MILLISECONDS;
}

void QuicConnection::closeWithoutHello()
{
    const auto timeout = host_->settings().helloTimeoutMilliseconds;
    qCWarning(lcQuic, "Closing a connection that sent no accepted hello within %llu ms",
              static_cast<unsigned long long>(timeout));
    refuse(NetworkError{NetworkError::Domain::posix, ETIMEDOUT,
                        "no accepted hello came within " + std::to_string(timeout) + " ms"});
}

void QuicConnection::giveWayToPinnedPeer()
{
    if (!isOpen())
        return;
    qCWarning(lcQuic, "Closing a connection without an accepted hello: a pinned headset needs its slot");
    refuse(NetworkError{NetworkError::Domain::quic, NGTCP2_CONNECTION_REFUSED,
                        "closed to make room for a pinned headset"});
    runDeferred();
}

void QuicConnection::refuse(NetworkError why)
{
    writeClose(ngtcp2_api::transportClose(NGTCP2_CONNECTION_REFUSED));
    finish(State::closing, std::move(why));
}

void QuicConnection::writeClose(const ngtcp2_api::CloseError &close)
{
    if (ngtcp2_api::isClosingOrDraining(conn_))
        return;
    std::uint8_t buffer[maxUdpPayload];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buffer, sizeof buffer, &close,
                                                      stamp_(runtime::monotonicNanoseconds()));
    if (n > 0) {
        closePacket_.assign(buffer, buffer + n);
        sendDatagram(buffer, std::size_t(n));
    }
}

void QuicConnection::runDeferred()
{
    while (!deferred_.empty()) {
        auto work = std::move(deferred_);
        deferred_.clear();
        for (auto &item : work)
            item();
    }
}

void QuicConnection::receive(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from,
                             socklen_t fromLength)
{
    if (state_ == State::closing) {
        if (!closePacket_.empty())
            sendDatagram(closePacket_.data(), closePacket_.size());
        return;
    }
    if (state_ != State::handshaking && state_ != State::established)
        return;
    auto keep = shared_from_this(); // the observer may drop its reference
    ngtcp2_path p = path();
    p.remote = {reinterpret_cast<ngtcp2_sockaddr *>(const_cast<sockaddr_storage *>(&from)), fromLength};
    const std::uint64_t now = runtime::monotonicNanoseconds();
    const int rv = ngtcp2_conn_read_pkt(conn_, &p, nullptr, data, length, stamp_(now));
    deliveryRate_.read(conn_, now);
    if (rv == 0) {
        lastHeard_ = now;
        setKeepAliveInterval(configuredKeepAlive());
    }
    if (rv == NGTCP2_ERR_DRAINING) {
        finish(State::draining, describePeerClose(ngtcp2_api::peerClose(conn_)));
    } else if (rv == NGTCP2_ERR_DROP_CONN) {
        finish(State::gone, localFailure(rv));
    } else if (rv != 0) {
        fail(rv);
    }
    runDeferred();
}

std::uint64_t QuicConnection::deadline() const
{
    switch (state_) {
    case State::handshaking:
        return ngtcp2_conn_get_expiry(conn_);
    case State::established:
        return std::min({ngtcp2_conn_get_expiry(conn_), silenceDeadline(), keepAliveOverdue(), helloDeadline_});
    case State::closing:
    case State::draining:
        return closeDeadline_;
    case State::gone:
        return UINT64_MAX;
    }
    return UINT64_MAX;
}

void QuicConnection::handleDeadline(std::uint64_t now)
{
    if (now < deadline())
        return;
    auto keep = shared_from_this();
    if (state_ == State::closing || state_ == State::draining) {
        state_ = State::gone;
        return;
    }
    if (state_ == State::established && now >= silenceDeadline()) {
        loseSilentPeer();
        runDeferred();
        return;
    }
    if (now >= helloDeadline_) {
        closeWithoutHello();
        runDeferred();
        return;
    }
    if (state_ == State::established && now >= keepAliveOverdue())
        setKeepAliveInterval(configuredKeepAlive() / overdueKeepAlivesPerInterval);
    const int rv = ngtcp2_conn_handle_expiry(conn_, stamp_(now));
    deliveryRate_.expired(conn_);
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT)
        finish(State::gone, localFailure(rv)); // silent close
    else if (rv != 0)
        fail(rv);
    runDeferred();
}

std::uint64_t QuicConnection::silenceDeadline() const
{
    const std::uint64_t silence = host_->settings().silenceTimeoutMilliseconds * NGTCP2_MILLISECONDS;
    return silence == 0 ? UINT64_MAX : lastHeard_ + silence;
}

// When the peer's answer to the keep-alive is overdue; none while the pings already come often.
std::uint64_t QuicConnection::keepAliveOverdue() const
{
    const std::uint64_t interval = configuredKeepAlive();
    return interval == 0 || keepAliveInterval_ < interval ? UINT64_MAX : lastHeard_ + interval;
}

std::uint64_t QuicConnection::configuredKeepAlive() const
{
    return host_->settings().keepAliveMilliseconds * NGTCP2_MILLISECONDS;
}

void QuicConnection::setKeepAliveInterval(std::uint64_t nanoseconds)
{
    if (nanoseconds == keepAliveInterval_)
        return;
    keepAliveInterval_ = nanoseconds;
    ngtcp2_conn_set_keep_alive_timeout(conn_, nanoseconds);
}

// Keep-alives went out and nothing came back: the peer is gone (killed, or out of range). The
// close is sent in case it is only unreachable for now, so that it does not go on.
void QuicConnection::loseSilentPeer()
{
    qCInfo(lcQuic) << "the peer has not answered for" << host_->settings().silenceTimeoutMilliseconds << "ms";
    writeClose(ngtcp2_api::transportClose(NGTCP2_NO_ERROR));
    finish(State::closing, NetworkError{NetworkError::Domain::posix, ETIMEDOUT, std::string(error_description::peerSilent)});
}

bool QuicConnection::sendDatagram(const std::uint8_t *data, std::size_t length)
{
    if (host_->sendTo(data, length, remote_, remoteLength_))
        return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pendingDatagram_.assign(data, data + length);
        host_->wantWritable();
    }
    return false;
}

void QuicConnection::flush()
{
    if (!isOpen())
        return;
    if (!pendingDatagram_.empty()) {
        Bytes datagram = std::move(pendingDatagram_);
        pendingDatagram_.clear();
        if (!sendDatagram(datagram.data(), datagram.size()))
            return;
    }
    auto keep = shared_from_this();
    const std::uint64_t now = runtime::monotonicNanoseconds();
    std::uint8_t buffer[maxUdpPayload];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    std::erase_if(tx_, [](const auto &entry) { return entry.second.closed; });
    for (auto &[id, st] : tx_)
        st.blocked = false;
    // One send quantum per pass; the expiry (which includes the pacing timer) brings the next.
    std::size_t budget = std::max<std::size_t>(ngtcp2_conn_get_send_quantum(conn_), 1);
    auto cursor = tx_.begin();
    while (budget > 0) {
        SendStream *st = nullptr;
        StreamId stream = -1;
        for (std::size_t k = 0; k < tx_.size(); ++k, ++cursor) { // round robin over streams with data
            if (cursor == tx_.end())
                cursor = tx_.begin();
            if (cursor->second.hasWork()) {
                st = &cursor->second;
                stream = cursor->first;
                ++cursor;
                break;
            }
        }
        std::span<const std::uint8_t> pieces[16];
        std::size_t count = 0;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (st && st->unsent(pieces, count) && st->fin)
            flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        ngtcp2_vec vec[16];
        for (std::size_t k = 0; k < count; ++k)
            vec[k] = {const_cast<std::uint8_t *>(pieces[k].data()), pieces[k].size()};
        ngtcp2_ssize accepted = -1;
        const auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buffer, sizeof buffer, &accepted, flags, stream,
                                                 vec, count, stamp_(now));
        if (n >= 0)
            deliveryRate_.wrote(conn_, st != nullptr, std::size_t(n), now);
        if (st && accepted >= 0) {
            st->recordTaken(std::uint64_t(accepted), flags & NGTCP2_WRITE_STREAM_FLAG_FIN);
            for (auto &done : st->takeDueWaiters())
                done(std::nullopt);
        }
        if (n == NGTCP2_ERR_WRITE_MORE)
            continue;
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
            if (st)
                st->blocked = true; // flow control: skip the stream until credit comes
            continue;
        }
        if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
            if (st) { // the peer stopped or closed the stream: nothing of it can be sent
                st->closed = true;
                st->failWaiters(NetworkError{NetworkError::Domain::quic, ngtcp2_api::reportedError(int(n)),
                                             "the stream was closed by the peer"});
            }
            continue;
        }
        if (n < 0) {
            fail(int(n));
            runDeferred();
            return;
        }
        if (n == 0)
            break; // congestion or pacing limited, or nothing to send
        if (!sendDatagram(buffer, std::size_t(n)))
            break;
        budget = budget > std::size_t(n) ? budget - std::size_t(n) : 0;
    }
    // Pacing in this ngtcp2 version runs on the initial RTT until the first sample, which
    // holds the handshake back; pace only once a sample exists.
    if (ngtcp2_api::roundTrip(conn_).sampled)
        ngtcp2_conn_update_pkt_tx_time(conn_, stamp_(now));
    runDeferred();
}

} // namespace quorvel::transport::quic
