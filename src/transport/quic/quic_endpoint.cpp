#include "transport/quic/quic_endpoint.h"

#include "transport/quic/network_loop.h"
#include "transport/quic/tls.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <QLoggingCategory>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

namespace quorvel::transport::quic {
namespace {

Q_LOGGING_CATEGORY(lcQuic, "com.nimbel.tessaro.Quic")

constexpr std::size_t maxUdpPayload = 1452;
constexpr std::size_t connectionIdLength = 18;
// Connections that have not finished their handshake; more Initials than this are dropped so
// that a flood cannot make the server hold unbounded handshake state.
constexpr std::size_t maxHandshakingConnections = 64;
constexpr std::uint64_t keepAliveNanoseconds = 20 * NGTCP2_SECONDS;
constexpr std::uint64_t handshakeTimeoutNanoseconds = 10 * NGTCP2_SECONDS;

// Flow-control windows: media is 200 KB packets at 60 per second (12 MB/s) per display, up to
// three displays; the windows cover several round trips of that without a stall.
constexpr std::uint64_t connectionWindow = 16u << 20;
constexpr std::uint64_t mediaStreamWindow = 4u << 20;
constexpr std::uint64_t controlStreamWindow = 2u << 20;
constexpr std::uint64_t maxConnectionWindow = 48u << 20;
constexpr std::uint64_t maxStreamWindow = 16u << 20;

void randomBytes(std::uint8_t *out, std::size_t length)
{
    gnutls_rnd(GNUTLS_RND_RANDOM, out, length);
}

std::string cidKey(const std::uint8_t *data, std::size_t length)
{
    return std::string(reinterpret_cast<const char *>(data), length);
}

NetworkError posixError(int code, const std::string &what)
{
    return NetworkError{NetworkError::Domain::posix, code, what + ": " + std::strerror(code)};
}

// What a CONNECTION_CLOSE from the peer means to the application; none for a clean close.
std::optional<NetworkError> describePeerClose(const ngtcp2_connection_close_error &close)
{
    const auto code = close.error_code;
    const std::string reason(reinterpret_cast<const char *>(close.reason), close.reasonlen);
    if (close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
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

class EndpointImpl;

struct SendStream {
    // A write's completion, due once the stack has taken the stream up to `taken` and the peer
    // has acknowledged it up to `acknowledged`.
    struct Waiter {
        std::uint64_t taken;
        std::uint64_t acknowledged;
        Connection::Completion done;
    };

    std::deque<Bytes> chunks; // unacknowledged data, oldest first
    std::uint64_t head = 0;   // stream offset of chunks.front()[0]
    std::uint64_t sent = 0;   // offset up to which the stack has taken the data
    std::uint64_t acked = 0;  // offset up to which the peer has acknowledged the data
    std::uint64_t end = 0;    // offset after the last queued byte
    bool fin = false, finSent = false, blocked = false, closed = false;
    std::deque<Waiter> waiters; // in write order

    // Removes and returns the completions now due, in write order.
    std::vector<Connection::Completion> takeDueWaiters()
    {
        std::vector<Connection::Completion> due;
        while (!waiters.empty() && waiters.front().taken <= sent && waiters.front().acknowledged <= acked) {
            due.push_back(std::move(waiters.front().done));
            waiters.pop_front();
        }
        return due;
    }

    bool hasWork() const { return !blocked && !closed && (sent < end || (fin && !finSent)); }

    // Fills `vec` with unsent data; true when that reaches `end`.
    bool unsent(ngtcp2_vec *vec, std::size_t max, std::size_t &count) const
    {
        count = 0;
        std::uint64_t offset = head;
        for (const auto &chunk : chunks) {
            const std::uint64_t chunkEnd = offset + chunk.size();
            if (chunkEnd > sent) {
                if (count == max)
                    return false;
                const std::size_t skip = sent > offset ? std::size_t(sent - offset) : 0;
                vec[count].base = const_cast<std::uint8_t *>(chunk.data()) + skip;
                vec[count].len = chunk.size() - skip;
                ++count;
            }
            offset = chunkEnd;
        }
        return true;
    }

    void acknowledge(std::uint64_t upTo)
    {
        acked = std::max(acked, upTo);
        while (!chunks.empty() && head + chunks.front().size() <= upTo) {
            head += chunks.front().size();
            chunks.pop_front();
        }
    }
};

class ConnectionImpl final : public Connection, public std::enable_shared_from_this<ConnectionImpl> {
public:
    enum class State { handshaking, established, closing, draining, gone };

    ConnectionImpl(EndpointImpl &endpoint, const sockaddr_storage &remote, socklen_t remoteLength)
        : endpoint_(&endpoint), remote_(remote), remoteLength_(remoteLength)
    {
    }
    ~ConnectionImpl() override
    {
        if (conn_)
            ngtcp2_conn_del(conn_);
        if (session_)
            gnutls_deinit(session_);
    }

    // Makes the ngtcp2 connection; `initial` is the client's first packet header on a server.
    bool create(const ngtcp2_pkt_hd *initial);

    std::optional<StreamId> openBidirectionalStream() override { return openStream(true); }
    std::optional<StreamId> openUnidirectionalStream() override { return openStream(false); }
    void write(StreamId stream, Bytes bytes, bool fin, Completion done) override;
    void writeAcknowledged(StreamId stream, Bytes bytes, std::uint64_t minimumAllowance, Completion done) override;
    void resetStream(StreamId stream, std::uint64_t applicationError) override;
    void close(std::uint64_t applicationError) override;
    bool isOpen() const override { return state_ == State::handshaking || state_ == State::established; }
    bool isLocalStream(StreamId stream) const override
    {
        return conn_ && ngtcp2_conn_is_local_stream(conn_, stream);
    }
    std::uint64_t smoothedRttNanoseconds() const override
    {
        ngtcp2_conn_stat stat{};
        if (conn_)
            ngtcp2_conn_get_conn_stat(conn_, &stat);
        return stat.smoothed_rtt;
    }

    void receive(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from, socklen_t fromLength);
    void handleDeadline(std::uint64_t now);
    std::uint64_t deadline() const;
    void flush();
    // Drops the connection without a word on the wire (the endpoint goes away).
    void detach();

    State state() const { return state_; }
    const std::vector<std::string> &connectionIds() const { return connectionIds_; }
    bool writeBlocked() const { return !pendingDatagram_.empty(); }

private:
    friend struct Callbacks;

    std::optional<StreamId> openStream(bool bidirectional);
    void fail(int libraryError);
    void writeClose(const ngtcp2_connection_close_error &close);
    void finish(State next, std::optional<NetworkError> error);
    void failWaiters(SendStream &stream, const NetworkError &error);
    void queue(StreamId stream, Bytes bytes, bool fin, std::uint64_t unacknowledgedAllowance, Completion done);
    std::uint64_t bandwidthDelayProduct() const;
    void runDeferred();
    bool sendDatagram(const std::uint8_t *data, std::size_t length);
    ngtcp2_path path();
    NetworkError localFailure(int libraryError) const;

    EndpointImpl *endpoint_;
    sockaddr_storage remote_;
    socklen_t remoteLength_;
    ngtcp2_conn *conn_ = nullptr;
    gnutls_session_t session_ = nullptr;
    ngtcp2_crypto_conn_ref ref_{};
    State state_ = State::handshaking;
    bool server_ = false;
    bool refusedPeer_ = false;
    std::map<StreamId, SendStream> tx_;
    Bytes pendingDatagram_; // a datagram that met a full socket buffer
    Bytes closePacket_;     // re-sent while closing, once per incoming datagram
    std::uint64_t closeDeadline_ = UINT64_MAX;
    std::vector<std::string> connectionIds_;
    // Events gathered inside ngtcp2 callbacks, delivered once the stack has returned.
    std::vector<std::function<void()>> deferred_;
};

class EndpointImpl final : public Endpoint {
public:
    EndpointImpl(NetworkLoop &loop, EndpointSettings settings, ConnectionObserver &observer, bool server)
        : loop_(loop), settings_(std::move(settings)), observer_(observer), server_(server),
          credentials_(settings_.identity)
    {
        randomBytes(resetSecret_, sizeof resetSecret_);
    }
    ~EndpointImpl() override
    {
        for (auto &[key, connection] : connections_)
            connection->detach();
        if (client_)
            client_->detach();
        if (fd_ >= 0) {
            loop_.unwatch(fd_);
            ::close(fd_);
        }
        loop_.setTimer({}, {});
        *alive_ = false;
    }

    void openSocket(const sockaddr *address, socklen_t length, bool connectTo);
    void startClient();

    std::uint16_t port() const override { return port_; }
    std::shared_ptr<Connection> connection() const override { return client_; }

    // Called by connections.
    void requestFlush();
    bool sendTo(const std::uint8_t *data, std::size_t length, const sockaddr_storage &to, socklen_t toLength);
    void addConnectionId(const std::string &id, const std::shared_ptr<ConnectionImpl> &connection);
    void removeConnectionId(const std::string &id) { connections_.erase(id); }
    void wantWritable();

    const EndpointSettings &settings() const { return settings_; }
    ConnectionObserver &observer() { return observer_; }
    const TlsCredentials &credentials() const { return credentials_; }
    const std::uint8_t *resetSecret() const { return resetSecret_; }
    const sockaddr_storage &local() const { return local_; }
    socklen_t localLength() const { return localLength_; }

private:
    struct Held {
        std::uint64_t due;
        Bytes datagram;
        sockaddr_storage from;
        socklen_t fromLength;
    };

    void onSocket(std::uint32_t events);
    void dispatch(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from, socklen_t fromLength);
    void accept(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from, socklen_t fromLength);
    void sendVersionNegotiation(const ngtcp2_version_cid &cid, const sockaddr_storage &to, socklen_t toLength);
    std::uint64_t nextDeadline() const;
    void onDeadline();
    void flushAll();
    void collect();
    template <typename F>
    void forEachConnection(F &&f);

    NetworkLoop &loop_;
    EndpointSettings settings_;
    ConnectionObserver &observer_;
    bool server_;
    TlsCredentials credentials_;
    std::uint8_t resetSecret_[32];
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_storage local_{};
    socklen_t localLength_ = 0;
    std::unordered_map<std::string, std::shared_ptr<ConnectionImpl>> connections_; // by connection ID
    std::shared_ptr<ConnectionImpl> client_;
    std::deque<Held> held_; // in the order they are due
    std::uint64_t linkFreeAt_ = 0; // when the emulated bottleneck has passed what it holds
    bool flushScheduled_ = false;
    bool watchingWritable_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---------------------------------------------------------------------------- callbacks

struct Callbacks {
    static ConnectionImpl *self(void *userData) { return static_cast<ConnectionImpl *>(userData); }

    static void rand(std::uint8_t *dest, std::size_t length, const ngtcp2_rand_ctx *) { randomBytes(dest, length); }

    static int newConnectionId(ngtcp2_conn *, ngtcp2_cid *cid, std::uint8_t *token, std::size_t length, void *userData)
    {
        auto *c = self(userData);
        randomBytes(cid->data, length);
        cid->datalen = length;
        if (ngtcp2_crypto_generate_stateless_reset_token(token, c->endpoint_->resetSecret(), 32, cid) != 0)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        const std::string key = cidKey(cid->data, cid->datalen);
        c->connectionIds_.push_back(key);
        c->endpoint_->addConnectionId(key, c->shared_from_this());
        return 0;
    }

    static int removeConnectionId(ngtcp2_conn *, const ngtcp2_cid *cid, void *userData)
    {
        auto *c = self(userData);
        const std::string key = cidKey(cid->data, cid->datalen);
        std::erase(c->connectionIds_, key);
        c->endpoint_->removeConnectionId(key);
        return 0;
    }

    static int handshakeCompleted(ngtcp2_conn *, void *userData)
    {
        auto *c = self(userData);
        gnutls_datum_t alpn{};
        if (gnutls_alpn_get_selected_protocol(c->session_, &alpn) != 0 ||
            std::string(reinterpret_cast<char *>(alpn.data), alpn.size) != c->endpoint_->settings().alpn)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        // A server never sees handshake_confirmed in this ngtcp2 version: completion is the moment.
        if (c->server_)
            established(c);
        return 0;
    }

    // Client: HANDSHAKE_DONE arrived, so the server has accepted our certificate too.
    static int handshakeConfirmed(ngtcp2_conn *, void *userData)
    {
        auto *c = self(userData);
        if (!c->server_)
            established(c);
        return 0;
    }

    static void established(ConnectionImpl *c)
    {
        if (c->state_ != ConnectionImpl::State::handshaking)
            return;
        c->state_ = ConnectionImpl::State::established;
        c->deferred_.push_back([weak = c->weak_from_this(), observer = &c->endpoint_->observer()] {
            if (auto connection = weak.lock(); connection && connection->isOpen())
                observer->connectionEstablished(connection);
        });
    }

    static int receiveStreamData(ngtcp2_conn *conn, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                                 const std::uint8_t *data, std::size_t length, void *userData, void *)
    {
        auto *c = self(userData);
        const bool fin = flags & NGTCP2_STREAM_DATA_FLAG_FIN;
        c->deferred_.push_back([c, stream, bytes = Bytes(data, data + length), fin] {
            if (c->isOpen())
                c->endpoint_->observer().streamData(*c, stream, bytes, fin);
        });
        // Data is copied out at once, so the credit goes straight back to the peer.
        ngtcp2_conn_extend_max_stream_offset(conn, stream, length);
        ngtcp2_conn_extend_max_offset(conn, length);
        return 0;
    }

    static int acknowledged(ngtcp2_conn *, std::int64_t stream, std::uint64_t offset, std::uint64_t length,
                            void *userData, void *)
    {
        auto *c = self(userData);
        if (auto it = c->tx_.find(stream); it != c->tx_.end()) {
            it->second.acknowledge(offset + length);
            for (auto &done : it->second.takeDueWaiters())
                c->deferred_.push_back([done = std::move(done)] { done(std::nullopt); });
        }
        return 0;
    }

    static int streamClose(ngtcp2_conn *conn, std::uint32_t, std::int64_t stream, std::uint64_t, void *userData, void *)
    {
        auto *c = self(userData);
        if (!ngtcp2_conn_is_local_stream(conn, stream)) { // give the peer a new slot
            if (ngtcp2_is_bidi_stream(stream))
                ngtcp2_conn_extend_max_streams_bidi(conn, 1);
            else
                ngtcp2_conn_extend_max_streams_uni(conn, 1);
        }
        if (auto it = c->tx_.find(stream); it != c->tx_.end()) {
            it->second.closed = true;
            c->failWaiters(it->second, NetworkError{NetworkError::Domain::quic, 0, "the stream was closed"});
        }
        return 0;
    }

    static int streamReset(ngtcp2_conn *, std::int64_t stream, std::uint64_t, std::uint64_t applicationError,
                           void *userData, void *)
    {
        auto *c = self(userData);
        c->deferred_.push_back([c, stream, applicationError] {
            if (c->isOpen())
                c->endpoint_->observer().streamReset(*c, stream, applicationError);
        });
        return 0;
    }

    static int extendStream(ngtcp2_conn *, std::int64_t stream, std::uint64_t, void *userData, void *)
    {
        auto *c = self(userData);
        if (auto it = c->tx_.find(stream); it != c->tx_.end())
            it->second.blocked = false;
        return 0;
    }

    static int verifyPeer(gnutls_session_t session)
    {
        auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(session));
        auto *c = static_cast<ConnectionImpl *>(ref->user_data);
        const auto &settings = c->endpoint_->settings();
        const auto chain = peerCertificateChain(session);
        if (!chain.empty() && settings.verifyPeer && settings.verifyPeer(chain))
            return 0;
        c->refusedPeer_ = true;
        if (settings.onPeerRefused)
            settings.onPeerRefused();
        return -1; // GnuTLS answers with an alert; the handshake fails
    }
};

// ---------------------------------------------------------------------------- connection

bool ConnectionImpl::create(const ngtcp2_pkt_hd *initial)
{
    server_ = initial != nullptr;
    ngtcp2_callbacks cb{};
    if (server_) {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = Callbacks::rand;
    cb.get_new_connection_id = Callbacks::newConnectionId;
    cb.remove_connection_id = Callbacks::removeConnectionId;
    cb.handshake_completed = Callbacks::handshakeCompleted;
    cb.handshake_confirmed = Callbacks::handshakeConfirmed;
    cb.recv_stream_data = Callbacks::receiveStreamData;
    cb.acked_stream_data_offset = Callbacks::acknowledged;
    cb.stream_close = Callbacks::streamClose;
    cb.stream_reset = Callbacks::streamReset;
    cb.extend_max_stream_data = Callbacks::extendStream;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = monotonicNanoseconds();
    settings.cc_algo = NGTCP2_CC_ALGO_BBR; // CUBIC collapses under loss
    settings.handshake_timeout = handshakeTimeoutNanoseconds;
    settings.max_tx_udp_payload_size = maxUdpPayload;
    settings.max_window = maxConnectionWindow;
    settings.max_stream_window = maxStreamWindow;

    // Every initial_max_* must be set: their defaults are 0.
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.max_idle_timeout = endpoint_->settings().idleTimeoutMilliseconds * NGTCP2_MILLISECONDS;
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
        params.original_dcid = initial->dcid;
        params.stateless_reset_token_present = 1;
        ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, endpoint_->resetSecret(), 32,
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
    ngtcp2_conn_set_keep_alive_timeout(conn_, keepAliveNanoseconds);

    if (gnutls_init(&session_, (server_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA) < 0)
        return false;
    ref_.get_conn = [](ngtcp2_crypto_conn_ref *r) { return static_cast<ConnectionImpl *>(r->user_data)->conn_; };
    ref_.user_data = this;
    gnutls_session_set_ptr(session_, &ref_); // the crypto helper expects the conn_ref here
    rv = configureSession(session_, server_, endpoint_->credentials(), endpoint_->settings().alpn,
                          Callbacks::verifyPeer);
    if (rv < 0) {
        qCWarning(lcQuic) << "cannot configure TLS:" << gnutls_strerror(rv);
        return false;
    }
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
    return true;
}

ngtcp2_path ConnectionImpl::path()
{
    return ngtcp2_path{{const_cast<ngtcp2_sockaddr *>(reinterpret_cast<const ngtcp2_sockaddr *>(&endpoint_->local())),
                        endpoint_->localLength()},
                       {reinterpret_cast<ngtcp2_sockaddr *>(&remote_), remoteLength_},
                       nullptr};
}

std::optional<StreamId> ConnectionImpl::openStream(bool bidirectional)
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

void ConnectionImpl::write(StreamId stream, Bytes bytes, bool fin, Completion done)
{
    queue(stream, std::move(bytes), fin, UINT64_MAX, std::move(done));
}

void ConnectionImpl::writeAcknowledged(StreamId stream, Bytes bytes, std::uint64_t minimumAllowance, Completion done)
{
    queue(stream, std::move(bytes), false, std::max(minimumAllowance, bandwidthDelayProduct()), std::move(done));
}

// What the path holds at its measured rate over its shortest round trip; 0 before a sample.
// The shortest, not the smoothed, round trip: that one grows with what is queued on the path,
// and an allowance sized by it would keep the queue it measures.
std::uint64_t ConnectionImpl::bandwidthDelayProduct() const
{
    if (!conn_)
        return 0;
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    if (stat.first_rtt_sample_ts == UINT64_MAX)
        return 0;
    const double bytes = double(stat.delivery_rate_sec) * double(stat.min_rtt) / double(NGTCP2_SECONDS);
    return std::uint64_t(std::min(bytes, double(mediaStreamWindow)));
}

// `done` waits for the acknowledgement of all but `unacknowledgedAllowance` bytes of the stream
// up to the end of these; UINT64_MAX waits for none.
void ConnectionImpl::queue(StreamId stream, Bytes bytes, bool fin, std::uint64_t unacknowledgedAllowance,
                           Completion done)
{
    auto it = tx_.find(stream);
    if (!isOpen() || (it == tx_.end() && isLocalStream(stream)) || (it != tx_.end() && (it->second.closed || it->second.fin))) {
        if (done)
            done(NetworkError{NetworkError::Domain::quic, 0, "the stream is not open for sending"});
        return;
    }
    auto &st = tx_[stream];
    st.end += bytes.size();
    if (!bytes.empty())
        st.chunks.push_back(std::move(bytes));
    st.fin |= fin;
    if (done) {
        const std::uint64_t acknowledged = st.end > unacknowledgedAllowance ? st.end - unacknowledgedAllowance : 0;
        st.waiters.push_back({st.end, acknowledged, std::move(done)});
    }
    endpoint_->requestFlush();
}

void ConnectionImpl::resetStream(StreamId stream, std::uint64_t applicationError)
{
    if (!isOpen())
        return;
    ngtcp2_conn_shutdown_stream(conn_, stream, applicationError);
    if (auto it = tx_.find(stream); it != tx_.end()) {
        it->second.closed = true;
        failWaiters(it->second, NetworkError{NetworkError::Domain::quic, 0, "the stream was reset"});
    }
    endpoint_->requestFlush();
}

void ConnectionImpl::close(std::uint64_t applicationError)
{
    if (!isOpen())
        return;
    ngtcp2_connection_close_error close;
    ngtcp2_connection_close_error_set_application_error(&close, applicationError, nullptr, 0);
    writeClose(close);
    finish(State::closing, std::nullopt);
    deferred_.clear(); // the caller closed it: nothing more is reported
}

void ConnectionImpl::detach()
{
    state_ = State::gone;
    for (auto &[id, st] : tx_)
        st.waiters.clear();
    deferred_.clear();
}

void ConnectionImpl::failWaiters(SendStream &stream, const NetworkError &error)
{
    auto waiters = std::move(stream.waiters);
    stream.waiters.clear();
    for (auto &waiter : waiters)
        waiter.done(error);
}

NetworkError ConnectionImpl::localFailure(int libraryError) const
{
    if (libraryError == NGTCP2_ERR_CRYPTO) {
        if (refusedPeer_)
            return NetworkError{NetworkError::Domain::tls, libraryError, "the peer's certificate is not trusted"};
        const auto alert = gnutls_alert_description_t(ngtcp2_conn_get_tls_alert(conn_));
        const char *name = gnutls_alert_get_name(alert);
        return NetworkError{NetworkError::Domain::tls, libraryError,
                            std::string("the TLS handshake failed (") + (name ? name : "alert") + ")"};
    }
    if (libraryError == NGTCP2_ERR_IDLE_CLOSE)
        return NetworkError{NetworkError::Domain::posix, ETIMEDOUT, "the connection timed out"};
    if (libraryError == NGTCP2_ERR_HANDSHAKE_TIMEOUT)
        return NetworkError{NetworkError::Domain::posix, ETIMEDOUT, "the handshake timed out"};
    return NetworkError{NetworkError::Domain::quic, libraryError,
                        std::string("the QUIC connection failed: ") + ngtcp2_strerror(libraryError)};
}

// The connection leaves service: waiters learn why, the observer hears of it after the stack.
void ConnectionImpl::finish(State next, std::optional<NetworkError> error)
{
    const bool wasOpen = isOpen();
    state_ = next;
    if (next == State::closing || next == State::draining)
        closeDeadline_ = monotonicNanoseconds() + 3 * ngtcp2_conn_get_pto(conn_);
    const NetworkError reason = error.value_or(NetworkError{NetworkError::Domain::quic, 0, "the connection was closed"});
    for (auto &[id, st] : tx_)
        failWaiters(st, reason);
    if (wasOpen)
        deferred_.push_back([self = shared_from_this(), error] {
            self->endpoint_->observer().connectionClosed(*self, error);
        });
}

void ConnectionImpl::fail(int libraryError)
{
    ngtcp2_connection_close_error close;
    if (libraryError == NGTCP2_ERR_CRYPTO) // a refused handshake carries the TLS alert
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, ngtcp2_conn_get_tls_alert(conn_), nullptr,
                                                                     0);
    else
        ngtcp2_connection_close_error_set_transport_error_liberr(&close, libraryError, nullptr, 0);
    writeClose(close);
    finish(State::closing, localFailure(libraryError));
}

void ConnectionImpl::writeClose(const ngtcp2_connection_close_error &close)
{
    if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_))
        return;
    std::uint8_t buffer[maxUdpPayload];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buffer, sizeof buffer, &close,
                                                      monotonicNanoseconds());
    if (n > 0) {
        closePacket_.assign(buffer, buffer + n);
        sendDatagram(buffer, std::size_t(n));
    }
}

void ConnectionImpl::runDeferred()
{
    while (!deferred_.empty()) {
        auto work = std::move(deferred_);
        deferred_.clear();
        for (auto &item : work)
            item();
    }
}

void ConnectionImpl::receive(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from,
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
    const int rv = ngtcp2_conn_read_pkt(conn_, &p, nullptr, data, length, monotonicNanoseconds());
    if (rv == NGTCP2_ERR_DRAINING) {
        ngtcp2_connection_close_error close;
        ngtcp2_conn_get_connection_close_error(conn_, &close);
        finish(State::draining, describePeerClose(close));
    } else if (rv == NGTCP2_ERR_DROP_CONN) {
        finish(State::gone, localFailure(rv));
    } else if (rv != 0) {
        fail(rv);
    }
    runDeferred();
}

std::uint64_t ConnectionImpl::deadline() const
{
    switch (state_) {
    case State::handshaking:
    case State::established:
        return ngtcp2_conn_get_expiry(conn_);
    case State::closing:
    case State::draining:
        return closeDeadline_;
    case State::gone:
        return UINT64_MAX;
    }
    return UINT64_MAX;
}

void ConnectionImpl::handleDeadline(std::uint64_t now)
{
    if (now < deadline())
        return;
    auto keep = shared_from_this();
    if (state_ == State::closing || state_ == State::draining) {
        state_ = State::gone;
        return;
    }
    const int rv = ngtcp2_conn_handle_expiry(conn_, now);
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT)
        finish(State::gone, localFailure(rv)); // silent close
    else if (rv != 0)
        fail(rv);
    runDeferred();
}

bool ConnectionImpl::sendDatagram(const std::uint8_t *data, std::size_t length)
{
    if (endpoint_->sendTo(data, length, remote_, remoteLength_))
        return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pendingDatagram_.assign(data, data + length);
        endpoint_->wantWritable();
    }
    return false;
}

void ConnectionImpl::flush()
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
    const std::uint64_t now = monotonicNanoseconds();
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
        ngtcp2_vec vec[16];
        std::size_t count = 0;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (st && st->unsent(vec, 16, count) && st->fin)
            flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        ngtcp2_ssize accepted = -1;
        const auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buffer, sizeof buffer, &accepted, flags, stream,
                                                 vec, count, now);
        if (st && accepted >= 0) {
            st->sent += std::uint64_t(accepted);
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && st->sent == st->end)
                st->finSent = true;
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
                failWaiters(*st, NetworkError{NetworkError::Domain::quic, int(n), "the stream was closed by the peer"});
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
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    if (stat.first_rtt_sample_ts != UINT64_MAX)
        ngtcp2_conn_update_pkt_tx_time(conn_, now);
    runDeferred();
}

// ---------------------------------------------------------------------------- endpoint

void EndpointImpl::openSocket(const sockaddr *address, socklen_t length, bool connectTo)
{
    fd_ = ::socket(address->sa_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw NetworkFailure(posixError(errno, "cannot make a UDP socket"));
    int size = 4 << 20; // clamped to the system's maximum without privileges
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (address->sa_family == AF_INET6) {
        int off = 0; // accept IPv4 peers too
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    const int rv = connectTo ? ::connect(fd_, address, length) : ::bind(fd_, address, length);
    if (rv != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw NetworkFailure(posixError(error, connectTo ? "cannot reach the peer" : "cannot bind the UDP port"));
    }
    localLength_ = sizeof local_;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&local_), &localLength_);
    port_ = ntohs(local_.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(local_).sin6_port
                                               : reinterpret_cast<sockaddr_in &>(local_).sin_port);
    loop_.watch(fd_, EPOLLIN, [this](std::uint32_t events) { onSocket(events); });
    loop_.setTimer([this] { return nextDeadline(); }, [this] { onDeadline(); });
}

void EndpointImpl::startClient()
{
    sockaddr_storage remote{};
    socklen_t remoteLength = sizeof remote;
    getpeername(fd_, reinterpret_cast<sockaddr *>(&remote), &remoteLength);
    client_ = std::make_shared<ConnectionImpl>(*this, remote, remoteLength);
    if (!client_->create(nullptr))
        throw NetworkFailure(NetworkError{NetworkError::Domain::quic, 0, "cannot make a QUIC connection"});
    client_->flush(); // the Initial goes out before the first poll
}

void EndpointImpl::requestFlush()
{
    if (flushScheduled_)
        return;
    flushScheduled_ = true;
    loop_.post([this, alive = alive_] {
        if (!*alive)
            return;
        flushScheduled_ = false;
        flushAll();
    });
}

bool EndpointImpl::sendTo(const std::uint8_t *data, std::size_t length, const sockaddr_storage &to, socklen_t toLength)
{
    const ssize_t rv = server_ ? ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr *>(&to), toLength)
                               : ::send(fd_, data, length, 0);
    return rv >= 0;
}

void EndpointImpl::addConnectionId(const std::string &id, const std::shared_ptr<ConnectionImpl> &connection)
{
    if (server_)
        connections_[id] = connection;
}

void EndpointImpl::wantWritable()
{
    if (watchingWritable_)
        return;
    watchingWritable_ = true;
    loop_.modify(fd_, EPOLLIN | EPOLLOUT);
}

template <typename F>
void EndpointImpl::forEachConnection(F &&f)
{
    if (client_) {
        f(client_);
        return;
    }
    // A connection is filed under several IDs: visit each once, on a copy, since visits may
    // add or remove IDs.
    std::vector<std::shared_ptr<ConnectionImpl>> all;
    for (auto &[id, connection] : connections_)
        if (std::find(all.begin(), all.end(), connection) == all.end())
            all.push_back(connection);
    for (auto &connection : all)
        f(connection);
}

void EndpointImpl::onSocket(std::uint32_t events)
{
    if (events & EPOLLOUT) {
        watchingWritable_ = false;
        loop_.modify(fd_, EPOLLIN);
    }
    std::uint8_t buffer[65536];
    for (int i = 0; i < 256; ++i) { // drain the socket, bounded, so other work gets its turn
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0)
            break;
        const auto &link = settings_.link;
        if (link.receiveLoss > 0) {
            std::uint32_t x;
            randomBytes(reinterpret_cast<std::uint8_t *>(&x), sizeof x);
            if (x < link.receiveLoss * 4294967296.0)
                continue;
        }
        if (link.receiveDelayNanoseconds || link.receiveBitsPerSecond) {
            const std::uint64_t now = monotonicNanoseconds();
            std::uint64_t passed = now;
            if (link.receiveBitsPerSecond) {
                const std::uint64_t start = std::max(now, linkFreeAt_);
                if (start - now > link.receiveQueueNanoseconds)
                    continue; // the bottleneck's queue is full
                linkFreeAt_ = start + std::uint64_t(n) * 8 * 1'000'000'000 / link.receiveBitsPerSecond;
                passed = linkFreeAt_;
            }
            held_.push_back({passed + link.receiveDelayNanoseconds, Bytes(buffer, buffer + n), from, fromLength});
            continue;
        }
        dispatch(buffer, std::size_t(n), from, fromLength);
    }
    flushAll();
}

void EndpointImpl::dispatch(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from,
                            socklen_t fromLength)
{
    if (client_) {
        client_->receive(data, length, from, fromLength);
        return;
    }
    ngtcp2_version_cid cid{};
    const int rv = ngtcp2_pkt_decode_version_cid(&cid, data, length, connectionIdLength);
    if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
        // Only for datagrams of a real client's first flight, so we amplify nothing.
        if (length >= 1200)
            sendVersionNegotiation(cid, from, fromLength);
        return;
    }
    if (rv != 0)
        return;
    if (auto it = connections_.find(cidKey(cid.dcid, cid.dcidlen)); it != connections_.end()) {
        auto connection = it->second;
        connection->receive(data, length, from, fromLength);
        return;
    }
    accept(data, length, from, fromLength);
}

void EndpointImpl::accept(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from,
                          socklen_t fromLength)
{
    ngtcp2_pkt_hd header;
    if (ngtcp2_accept(&header, data, length) != 0)
        return; // not a client's Initial
    std::size_t handshaking = 0;
    forEachConnection([&](const auto &c) { handshaking += c->state() == ConnectionImpl::State::handshaking; });
    if (handshaking >= maxHandshakingConnections)
        return;
    auto connection = std::make_shared<ConnectionImpl>(*this, from, fromLength);
    if (!connection->create(&header))
        return;
    for (const auto &id : connection->connectionIds())
        connections_[id] = connection;
    connection->receive(data, length, from, fromLength);
}

void EndpointImpl::sendVersionNegotiation(const ngtcp2_version_cid &cid, const sockaddr_storage &to, socklen_t toLength)
{
    std::uint8_t buffer[maxUdpPayload];
    std::uint8_t unused;
    randomBytes(&unused, 1);
    const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
    const auto n = ngtcp2_pkt_write_version_negotiation(buffer, sizeof buffer, unused, cid.scid, cid.scidlen, cid.dcid,
                                                        cid.dcidlen, versions, 1);
    if (n > 0)
        sendTo(buffer, std::size_t(n), to, toLength);
}

std::uint64_t EndpointImpl::nextDeadline() const
{
    std::uint64_t next = held_.empty() ? UINT64_MAX : held_.front().due;
    if (client_)
        return std::min(next, client_->deadline());
    for (const auto &[id, connection] : connections_)
        next = std::min(next, connection->deadline());
    return next;
}

void EndpointImpl::onDeadline()
{
    const std::uint64_t now = monotonicNanoseconds();
    while (!held_.empty() && held_.front().due <= now) {
        Held held = std::move(held_.front());
        held_.pop_front();
        dispatch(held.datagram.data(), held.datagram.size(), held.from, held.fromLength);
    }
    forEachConnection([&](const auto &connection) { connection->handleDeadline(now); });
    collect();
    flushAll();
}

void EndpointImpl::flushAll()
{
    forEachConnection([](const auto &connection) { connection->flush(); });
    collect();
}

// Forgets connections that have finished their closing or draining period.
void EndpointImpl::collect()
{
    std::erase_if(connections_, [](const auto &entry) { return entry.second->state() == ConnectionImpl::State::gone; });
}

sockaddr_storage resolveNumeric(const std::string &address, std::uint16_t port, socklen_t &length)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *result = nullptr;
    const int rv = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &result);
    if (rv != 0 || !result)
        throw NetworkFailure(NetworkError{NetworkError::Domain::posix, EINVAL,
                                          "not a numeric address: " + address + " (" + gai_strerror(rv) + ")"});
    sockaddr_storage storage{};
    std::memcpy(&storage, result->ai_addr, result->ai_addrlen);
    length = result->ai_addrlen;
    freeaddrinfo(result);
    return storage;
}

} // namespace

std::unique_ptr<Endpoint> Endpoint::listen(NetworkLoop &loop, EndpointSettings settings, ConnectionObserver &observer,
                                           std::uint16_t port)
{
    auto endpoint = std::make_unique<EndpointImpl>(loop, std::move(settings), observer, true);
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(port);
    try {
        endpoint->openSocket(reinterpret_cast<sockaddr *>(&any6), sizeof any6, false);
    } catch (const NetworkFailure &failure) {
        if (failure.error().code != EAFNOSUPPORT)
            throw;
        sockaddr_in any4{}; // no IPv6 on this host
        any4.sin_family = AF_INET;
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        any4.sin_port = htons(port);
        endpoint->openSocket(reinterpret_cast<sockaddr *>(&any4), sizeof any4, false);
    }
    return endpoint;
}

std::unique_ptr<Endpoint> Endpoint::dial(NetworkLoop &loop, EndpointSettings settings, ConnectionObserver &observer,
                                         const std::string &address, std::uint16_t port)
{
    auto endpoint = std::make_unique<EndpointImpl>(loop, std::move(settings), observer, false);
    socklen_t length = 0;
    const sockaddr_storage remote = resolveNumeric(address, port, length);
    endpoint->openSocket(reinterpret_cast<const sockaddr *>(&remote), length, true);
    endpoint->startClient();
    return endpoint;
}

} // namespace quorvel::transport::quic
