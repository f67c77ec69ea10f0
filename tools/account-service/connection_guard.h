#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quorvel::accountservice {

// What the guarded server allows each client, so that clients that send half a request, or
// open connection after connection, cannot shut the others out.
struct ConnectionLimits {
    // A request's line and headers must arrive whole within this time of the wait for it.
    std::chrono::milliseconds headers{std::chrono::seconds(5)};
    // Its body, within this time once the headers are in; and no read may wait longer than `read`.
    std::chrono::milliseconds body{std::chrono::seconds(60)};
    std::chrono::milliseconds read{std::chrono::seconds(5)};
    // Connections one address may hold at once; further ones are closed at once.
    std::size_t perAddress = 16;
    // Connections served at once in all; further ones wait for a free thread.
    std::size_t threads = 256;
};

// Serves every accepted connection on a thread of its own, up to a bound, so that a connection
// never waits behind slow ones in a queue before its address is even judged.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t threads) : maximum_(threads) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> work) override;
    void shutdown() override;

private:
    void run(std::function<void()> work);

    std::size_t maximum_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> waiting_;
    std::size_t running_ = 0;
};

// The server's own handling of each connection, over httplib's request handling: the client's
// address is counted against its limit, each request must arrive within the limits' times,
// and a chunked body is capped like a Content-Length one (413 past the same length). It takes
// the server's pre-routing handler. `Base` is httplib::Server or httplib::SSLServer.
template <typename Base>
class GuardedServer final : public Base {
public:
    // Binds the host and port (0: a free one) with a listen queue deep enough for a burst of
    // connections, whose admission is this server's; the port, or -1.
    int bindListener(const std::string &host, int port);

    // `arguments` are the base's: none, or the TLS certificate and key files.
    template <typename... Arguments>
    explicit GuardedServer(ConnectionLimits limits, Arguments &&...arguments)
        : Base(std::forward<Arguments>(arguments)...), limits_(limits)
    {
        install();
    }

private:
    void install();
    bool process_and_close_socket(socket_t sock) override;
    bool admit(const std::string &address);
    void release(const std::string &address);

    ConnectionLimits limits_;
    std::mutex mutex_;
    std::map<std::string, std::size_t> connectionsByAddress_;
};

} // namespace quorvel::accountservice
