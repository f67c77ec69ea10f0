/*
 * Connects ngtcp2 and GnuTLS to a QuicConnection. The TLS and packet protection steps go to
 * ngtcp2's crypto helper; the other callbacks recover the connection from the user data and update
 * its ids, state and send streams. What the observer or a send waiter must hear about a handshake,
 * data, an acknowledgement or a reset is queued in deferred_ instead of being called from inside
 * ngtcp2, which must not be re-entered from a callback. Each queued notice to the observer checks
 * isOpen() when it runs, so one still waiting when the connection closes is dropped.
 */
#include "transport/quic/connection_callbacks.h"

#include "transport/quic/common.h"
#include "transport/quic/connection.h"
#include "runtime/monotonic_clock.h"
#include "transport/quic/tls.h"

#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>

namespace quorvel::transport::quic {

struct ConnectionCallbacks {
    static QuicConnection *self(void *userData) { return static_cast<QuicConnection *>(userData); }

    static void rand(std::uint8_t *dest, std::size_t length, const ngtcp2_rand_ctx *) { randomBytes(dest, length); }

    // Fills in the id before deriving the reset token, because the token is computed from the id's
    // bytes and length. The id is then recorded twice: in the connection's own list, and with the
    // host, which maps it to this connection. removeConnectionId must undo both.
    static int newConnectionId(ngtcp2_conn *, ngtcp2_cid *cid, std::uint8_t *token, std::size_t length, void *userData)
    {
        auto *c = self(userData);
        randomBytes(cid->data, length);
        cid->datalen = length;
        // Reads 32 bytes of the host's secret, so resetSecret() must supply at least that many.
        // The same secret and id give the same token again, without any state of the connection.
        if (ngtcp2_crypto_generate_stateless_reset_token(token, c->host_->resetSecret(), 32, cid) != 0)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        const std::string key = cidKey(cid->data, cid->datalen);
        c->connectionIds_.push_back(key);
        c->host_->addConnectionId(key, c->shared_from_this());
        return 0;
    }

    static int removeConnectionId(ngtcp2_conn *, const ngtcp2_cid *cid, void *userData)
    {
        auto *c = self(userData);
        const std::string key = cidKey(cid->data, cid->datalen);
        std::erase(c->connectionIds_, key);
        c->host_->removeConnectionId(key);
        return 0;
    }

    static int handshakeCompleted(ngtcp2_conn *, void *userData)
    {
        auto *c = self(userData);
        gnutls_datum_t alpn{};
        // A peer that negotiated no protocol at all makes the GnuTLS call fail, and is turned away
        // just like one that chose another.
        if (gnutls_alpn_get_selected_protocol(c->session_, &alpn) != 0 ||
            std::string(reinterpret_cast<char *>(alpn.data), alpn.size) != c->host_->settings().alpn)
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

    // Both handshake callbacks end here, each for its own role. The state check lets the step
    // happen once and keeps a connection that has already left handshaking from being put back to
    // established.
    static void established(QuicConnection *c)
    {
        if (c->state_ != QuicConnection::State::handshaking)
            return;
        c->state_ = QuicConnection::State::established;
        // Milliseconds become nanoseconds on the monotonic clock: 5000 gives a deadline
        // 5,000,000,000 ns from now. With a timeout of 0 the deadline is left as it was.
        if (const auto timeout = c->host_->settings().helloTimeoutMilliseconds; timeout > 0)
            c->helloDeadline_ = runtime::monotonicNanoseconds() + timeout * NGTCP2_MILLISECONDS;
        // Holds a weak reference because the entry is stored in the connection itself; a shared
        // one would keep the connection alive for as long as the entry waits.
        c->deferred_.push_back([weak = c->weak_from_this(), observer = &c->host_->observer()] {
            if (auto connection = weak.lock(); connection && connection->isOpen())
                observer->connectionEstablished(connection);
        });
    }

    static int receiveStreamData(ngtcp2_conn *conn, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                                 const std::uint8_t *data, std::size_t length, void *userData, void *)
    {
        auto *c = self(userData);
        const bool fin = flags & NGTCP2_STREAM_DATA_FLAG_FIN;
        // ngtcp2 lends the data only for the duration of the callback, so the entry owns a copy. A
        // stream may end with no further data, which arrives as empty bytes with fin set. The raw
        // c is used when the entry runs, so entries must not outlive the connection.
        c->deferred_.push_back([c, stream, bytes = Bytes(data, data + length), fin] {
            if (c->isOpen())
                c->host_->observer().streamData(*c, stream, bytes, fin);
        });
        // Data is copied out at once, so the credit goes straight back to the peer.
        ngtcp2_conn_extend_max_stream_offset(conn, stream, length);
        // QUIC limits each stream and the connection as a whole, so the same length is credited to
        // both. Without this second credit, the peer would stall on every stream once the
        // connection's limit was used up.
        ngtcp2_conn_extend_max_offset(conn, length);
        return 0;
    }

    static int acknowledged(ngtcp2_conn *, std::int64_t stream, std::uint64_t offset, std::uint64_t length,
                            void *userData, void *)
    {
        auto *c = self(userData);
        // ngtcp2 reports acknowledged data in order and without gaps, so offset + length is the
        // end of all that has arrived: offset 1000 and length 200 acknowledge the first 1200
        // bytes. Waiters that this makes due are completed without an error, through deferred_.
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
        // Only streams the peer opened count against the limit we grant it. Without the new slot,
        // a long-lived connection would run out of streams the peer may open.
        if (!ngtcp2_conn_is_local_stream(conn, stream)) { // give the peer a new slot
            if (ngtcp2_is_bidi_stream(stream))
                ngtcp2_conn_extend_max_streams_bidi(conn, 1);
            else
                ngtcp2_conn_extend_max_streams_uni(conn, 1);
        }
        // The entry stays in tx_, marked closed, and waiters still pending get an error, as no
        // further acknowledgement can complete them.
        if (auto it = c->tx_.find(stream); it != c->tx_.end()) {
            it->second.closed = true;
            it->second.failWaiters(NetworkError{NetworkError::Domain::quic, 0, "the stream was closed"});
        }
        return 0;
    }

    // A reset ends the peer's sending direction only, so our own send state in tx_ is left alone.
    static int streamReset(ngtcp2_conn *, std::int64_t stream, std::uint64_t, std::uint64_t applicationError,
                           void *userData, void *)
    {
        auto *c = self(userData);
        c->deferred_.push_back([c, stream, applicationError] {
            if (c->isOpen())
                c->host_->observer().streamReset(*c, stream, applicationError);
        });
        return 0;
    }

    // The peer has raised this stream's flow control limit. This only clears the mark; nothing is
    // written from here.
    static int extendStream(ngtcp2_conn *, std::int64_t stream, std::uint64_t, void *userData, void *)
    {
        auto *c = self(userData);
        if (auto it = c->tx_.find(stream); it != c->tx_.end())
            it->second.blocked = false;
        return 0;
    }

    static int verifyPeer(gnutls_session_t session)
    {
        // The session pointer holds the crypto helper's ngtcp2_crypto_conn_ref, not the connection
        // itself. The helper reads the same pointer, so it must keep that type.
        auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(session));
        auto *c = static_cast<QuicConnection *>(ref->user_data);
        const auto &settings = c->host_->settings();
        const auto chain = peerCertificateChain(session);
        // An empty chain, an unset verifyPeer and a false answer all refuse the peer. The
        // certificate is stored only on acceptance, and is the first of the chain, the peer's own.
        if (!chain.empty() && settings.verifyPeer && settings.verifyPeer(chain)) {
            c->peerCertificate_ = chain.front();
            return 0;
        }
        // Set before the handshake fails, so that the failure can be told apart from others.
        // onPeerRefused runs right here, inside the handshake, not through deferred_.
        c->refusedPeer_ = true;
        if (settings.onPeerRefused)
            settings.onPeerRefused();
        return -1; // GnuTLS answers with an alert; the handshake fails
    }
};

// The roles differ only in how they start: a server derives its Initial keys from the client's
// first packet, while a client sends first and may be answered with a Retry. Entries not assigned
// stay null from the initializer.
ngtcp2_callbacks connectionCallbacks(bool server)
{
    ngtcp2_callbacks cb{};
    if (server) {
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
    cb.rand = ConnectionCallbacks::rand;
    cb.get_new_connection_id = ConnectionCallbacks::newConnectionId;
    cb.remove_connection_id = ConnectionCallbacks::removeConnectionId;
    cb.handshake_completed = ConnectionCallbacks::handshakeCompleted;
    cb.handshake_confirmed = ConnectionCallbacks::handshakeConfirmed;
    cb.recv_stream_data = ConnectionCallbacks::receiveStreamData;
    cb.acked_stream_data_offset = ConnectionCallbacks::acknowledged;
    cb.stream_close = ConnectionCallbacks::streamClose;
    cb.stream_reset = ConnectionCallbacks::streamReset;
    cb.extend_max_stream_data = ConnectionCallbacks::extendStream;
    return cb;
}

int verifyPeerCertificate(gnutls_session_t session)
{
    return ConnectionCallbacks::verifyPeer(session);
}

} // namespace quorvel::transport::quic
