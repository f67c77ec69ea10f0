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
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
} // namespace httplib

namespace quorvel::accountservice {

using Clock = std::chrono::steady_clock;

// What the guard allows each client, so that clients that send half a request, or open
// connection after connection, cannot shut the others out. Every local process shares the app's
// loopback address, so no bound below lets one address, or many, keep a request that arrives
// whole from being served.
struct ConnectionLimits {
    // A request's line and headers must arrive whole within this time of the wait for it (for a
    // connection's first request, of its start; TLS's handshake, too, within this time).
    std::chrono::milliseconds headers{std::chrono::seconds(2)};
    // Its body, within this time once the headers are in; and no read may wait longer than
    // `read`, nor a write to the client.
    std::chrono::milliseconds body{std::chrono::seconds(60)};
    std::chrono::milliseconds read{std::chrono::seconds(5)};
    // A kept connection's next request must begin within this time of the last answer.
    std::chrono::milliseconds idle{std::chrono::seconds(5)};
    // Connections one address may hold while they wait for a request's head; a further one
    // closes the one of them that has waited longest. One that began to wait within `settle`
    // is not closed for another: a client sends its request at once, and a flood from its
    // address must not close it before it could. Past `settle` the bound holds again.
    std::size_t perAddress = 16;
    std::chrono::milliseconds settle{250};
    // Connections held in all; at this count a new one closes the one that has waited longest
    // for its head, or is closed itself when none waits for one.
    std::size_t held = 1024;
    // Requests served at once; of those threads, `wholeRequestThreads` serve only requests that
    // arrived whole, so that requests whose bodies come slowly cannot take them all.
    std::size_t threads = 256;
    std::size_t wholeRequestThreads = 64;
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
// itself and reads each request's head (TLS's handshake first) on its own loop, so that a
// connection that sends half a head costs a descriptor and a few bytes, never a thread. A
// request whose head is in goes to a thread of a bounded set, which reads its body within the
// limits' times and bounds (RequestFraming), relays it to httplib over a connection of its own
// to a private local socket, and the answer back; then the connection comes back to the loop
// for its next request. httplib so meets only requests that were already judged, one at a time.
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
    struct Held;

    void accept(Clock::time_point now);
    // Reads what a connection on the loop has for it, and files it by what it waits for.
    void step(std::uint64_t id, Clock::time_point now);
    void drop(std::uint64_t id);
    void stopWaiting(Held &held, std::uint64_t id);
    // Closes the connections of `address` that have waited longest for a head, and settled,
    // until it holds `keep`.
    void trim(const std::string &address, std::size_t keep, Clock::time_point now);
    void takeReturned(Clock::time_point now);
    void dispatch();

    ConnectionLimits limits_;
    int listener_;
    std::string upstream_;
    SSL_CTX *tls_;
    RefusalBody refusal_;
    int stopEvent_;
    int returnEvent_;
    int poller_;
    std::atomic<bool> stopping_{false};

    // Only the loop's thread touches these.
    std::map<std::uint64_t, std::unique_ptr<Held>> held_;
    std::uint64_t nextId_ = 0;
    std::uint64_t nextWait_ = 0;
    // Connections that wait for a request's head, by when they began to wait: in all, and by address.
    std::map<std::uint64_t, std::uint64_t> headWaits_;
    std::map<std::string, std::map<std::uint64_t, std::uint64_t>> headWaitsByAddress_;
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_;
    std::set<std::pair<Clock::time_point, std::uint64_t>> settling_; // when newcomers settle
    std::deque<std::uint64_t> ready_;                                // heads in, waiting for a thread
    std::size_t busy_ = 0, busyPartial_ = 0;
    bool dispatchWanted_ = false;

    // Connections the threads give back: alive, or ended.
    std::mutex returnedMutex_;
    std::vector<std::pair<std::uint64_t, bool>> returned_;
    ConnectionThreads threads_;
};

// The address of the client that sent `request`, as the guard saw it.
std::string clientAddress(const httplib::Request &request);

} // namespace quorvel::accountservice
