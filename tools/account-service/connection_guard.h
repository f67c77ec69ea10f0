#pragma once

#include "request_framing.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
} // namespace httplib

namespace quorvel::accountservice {

// What the guard allows each client, so that clients that send half a request, or open
// connection after connection, cannot shut the others out.
struct ConnectionLimits {
    // A request's line and headers must arrive whole within this time of the wait for it (for a
    // connection's first request, of its start; TLS's handshake, too, within this time).
    std::chrono::milliseconds headers{std::chrono::seconds(5)};
    // Its body, within this time once the headers are in; and no read may wait longer than
    // `read`, nor a write to the client.
    std::chrono::milliseconds body{std::chrono::seconds(60)};
    std::chrono::milliseconds read{std::chrono::seconds(5)};
    // A kept connection's next request must begin within this time of the last answer.
    std::chrono::milliseconds idle{std::chrono::seconds(5)};
    // Connections one address may hold at once; further ones are closed at once.
    std::size_t perAddress = 16;
    // Connections served at once in all; further ones wait for a free thread, up to
    // `waiting` of them, and past those are closed.
    std::size_t threads = 256;
    std::size_t waiting = 1024;
    RequestBounds request;
};

// Runs each piece of work on a thread of its own, up to a bound; the rest wait their turn.
class ConnectionThreads {
public:
    explicit ConnectionThreads(std::size_t threads, std::size_t waiting = std::numeric_limits<std::size_t>::max())
        : maximum_(threads)
        , waitingMaximum_(waiting)
    {}
    ~ConnectionThreads() { shutdown(); }
    ConnectionThreads(const ConnectionThreads &) = delete;
    ConnectionThreads &operator=(const ConnectionThreads &) = delete;

    // False, with `work` dropped, when as many wait as may.
    bool enqueue(std::function<void()> work);
    // Waits until all work, running and waiting, is done.
    void shutdown();

private:
    void run(std::function<void()> work);

    std::size_t maximum_;
    std::size_t waitingMaximum_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> waiting_;
    std::size_t running_ = 0;
};

// The TLS settings of the service: its certificate chain and key, from PEM files.
class TlsContext {
public:
    TlsContext(const std::string &certificateChain, const std::string &key);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    // Null when the files could not be loaded, or the key is not the certificate's.
    SSL_CTX *get() const { return context_; }

private:
    SSL_CTX *context_ = nullptr;
};

// Stands in front of httplib. It accepts every connection on the service's listening socket
// itself, counts the client's address against its limit at once, and serves each admitted
// connection on a thread of a bounded set: it takes TLS off, reads each request within the
// limits' times and bounds (RequestFraming), and relays it to httplib over a connection of its
// own to a private local socket, then the answer back. httplib so meets only requests that were
// already judged, one at a time.
class ConnectionGuard {
public:
    // The guard's own refusals (a request too large or malformed) carry this JSON body.
    using RefusalBody = std::function<std::string(int status)>;

    // `listener` is a listening TCP socket, which the guard takes over; `upstream` the path of
    // httplib's socket; `tls` null for plain HTTP, and must outlive the guard.
    ConnectionGuard(ConnectionLimits limits, int listener, std::string upstream, SSL_CTX *tls, RefusalBody refusal);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard &) = delete;
    ConnectionGuard &operator=(const ConnectionGuard &) = delete;

    // Admits connections until stop(); then lets each connection finish the request it is
    // reading, and returns once all have ended.
    void serve();
    // From any thread, any number of times.
    void stop();

private:
    friend class Relay;

    bool admit(const std::string &address);
    void release(const std::string &address);

    ConnectionLimits limits_;
    int listener_;
    std::string upstream_;
    SSL_CTX *tls_;
    RefusalBody refusal_;
    int stopEvent_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, std::size_t> connectionsByAddress_;
    ConnectionThreads threads_;
};

// The address of the client that sent `request`, as the guard saw it.
std::string clientAddress(const httplib::Request &request);

} // namespace quorvel::accountservice
