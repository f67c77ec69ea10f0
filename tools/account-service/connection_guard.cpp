#include "connection_guard.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <thread>
#include <utility>
#include <type_traits>

namespace quorvel::accountservice {
namespace {

using Clock = std::chrono::steady_clock;

std::string addressOf(int sock, bool peer, int *port = nullptr)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rv = peer ? ::getpeername(sock, reinterpret_cast<sockaddr *>(&address), &length)
                        : ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
    if (rv != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        if (port)
            *port = ntohs(in6.sin6_port);
    } else {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        if (port)
            *port = ntohs(in.sin_port);
    }
    return text;
}

// Waits until the socket is ready for `events`, at most until `deadline`.
bool waitFor(int sock, short events, Clock::time_point deadline)
{
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{sock, events, 0};
        const int rv = ::poll(&entry, 1, int(std::min<long long>(left, 1000 * 60)));
        if (rv > 0)
            return true;
        if (rv < 0 && errno != EINTR)
            return false;
    }
}

// What a TLS call that could not go on waits for; 0 when it failed.
short pollEventsFor(int sslError)
{
    return sslError == SSL_ERROR_WANT_READ ? POLLIN : sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
}

// One connection as httplib reads and writes it: over TCP or TLS, with every read bounded by
// the time left for the request's headers or body.
class GuardedStream final : public httplib::Stream {
public:
    // `releaseSlot` gives back the connection's place in its address's count as the answer to
    // its last request starts: the client may hold that answer before this thread runs again,
    // and its next connection must not be refused for a place this one only seemed to hold.
    GuardedStream(int sock, SSL *ssl, const ConnectionLimits &limits, std::function<void()> releaseSlot)
        : sock_(sock), ssl_(ssl), limits_(limits), releaseSlot_(std::move(releaseSlot))
    {
    }
    ~GuardedStream() override { releaseSlot(); }

    // A request is awaited: its headers must come within their time from now.
    void beginRequest()
    {
        headersDone_ = false;
        deadline_ = Clock::now() + limits_.headers;
    }
    // Its headers are in: the body has its own time.
    void headersDone()
    {
        if (!headersDone_)
            deadline_ = Clock::now() + limits_.body;
        headersDone_ = true;
    }
    // The request being read is the connection's last: the client asked to close, or the
    // keep-alive count is used up.
    void markLastRequest() { lastRequest_ = true; }
    void releaseSlot()
    {
        if (releaseSlot_)
            std::exchange(releaseSlot_, nullptr)();
    }
    // The connection ends after the response on its way (its body was left unread).
    void endAfterResponse() { ended_ = true; }
    bool ended() const { return ended_; }
    bool waitReadable(Clock::time_point until) const { return pending() || waitFor(sock_, POLLIN, until); }

    // Reads a chunked body ahead to judge its length, and keeps what it read for httplib to
    // read again. False when its data pass `limit`; true otherwise, also for a body that is
    // cut short or malformed, which httplib's own reading then refuses.
    bool chunkedBodyWithin(std::size_t limit);

    bool is_readable() const override { return waitReadable(readDeadline()); }
    bool is_writable() const override { return waitFor(sock_, POLLOUT, Clock::now() + limits_.read); }
    ssize_t read(char *ptr, std::size_t size) override;
    ssize_t write(const char *ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override { ip = addressOf(sock_, true, &port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { ip = addressOf(sock_, false, &port); }
    socket_t socket() const override { return sock_; }

private:
    bool pending() const { return readAhead_.size() > readAheadAt_ || (ssl_ && SSL_pending(ssl_) > 0); }
    Clock::time_point readDeadline() const { return std::min(deadline_, Clock::now() + limits_.read); }
    ssize_t readFromConnection(char *ptr, std::size_t size);
    // A read that failed or ran out of time: whatever is answered, the connection ends then.
    ssize_t gaveUp()
    {
        ended_ = true;
        return -1;
    }

    int sock_;
    SSL *ssl_;
    const ConnectionLimits &limits_;
    Clock::time_point deadline_ = Clock::now();
    bool headersDone_ = false;
    bool ended_ = false;
    bool lastRequest_ = false;
    std::function<void()> releaseSlot_;
    std::string readAhead_; // read by the chunked check, served to httplib first
    std::size_t readAheadAt_ = 0;
};

ssize_t GuardedStream::read(char *ptr, std::size_t size)
{
    if (readAhead_.size() > readAheadAt_) {
        const std::size_t n = std::min(size, readAhead_.size() - readAheadAt_);
        std::copy_n(readAhead_.data() + readAheadAt_, n, ptr);
        readAheadAt_ += n;
        if (readAheadAt_ == readAhead_.size()) {
            readAhead_.clear();
            readAheadAt_ = 0;
        }
        return ssize_t(n);
    }
    return readFromConnection(ptr, size);
}

ssize_t GuardedStream::readFromConnection(char *ptr, std::size_t size)
{
    while (true) {
        if (ssl_) {
            const int n = SSL_read(ssl_, ptr, int(std::min<std::size_t>(size, 1 << 30)));
            if (n > 0)
                return n;
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            const short events = pollEventsFor(error);
            if (!events || !waitFor(sock_, events, readDeadline()))
                return gaveUp();
            continue;
        }
        const ssize_t n = ::recv(sock_, ptr, size, 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(sock_, POLLIN, readDeadline()))
            return gaveUp();
    }
}

ssize_t GuardedStream::write(const char *ptr, std::size_t size)
{
    if (lastRequest_)
        releaseSlot();
    const auto deadline = Clock::now() + limits_.read;
    while (true) {
        if (ssl_) {
            const int n = SSL_write(ssl_, ptr, int(std::min<std::size_t>(size, 1 << 30)));
            if (n > 0)
                return n;
            const int error = SSL_get_error(ssl_, n);
            const short events = pollEventsFor(error);
            if (!events || !waitFor(sock_, events, deadline))
                return -1;
            continue;
        }
        const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(sock_, POLLOUT, deadline))
            return -1;
    }
}

bool GuardedStream::chunkedBodyWithin(std::size_t limit)
{
    // Chunk framing may add to the data, but not without bound.
    const std::size_t rawLimit = 2 * limit + 64 * 1024;
    std::string raw;
    std::size_t at = 0, data = 0;
    bool malformed = false;
    enum class Part { size, data, trailer } part = Part::size;
    std::size_t chunkLeft = 0;
    char buffer[16384];
    const auto more = [&] {
        if (raw.size() > rawLimit)
            return false;
        const ssize_t n = readFromConnection(buffer, sizeof buffer);
        if (n <= 0)
            return false;
        raw.append(buffer, std::size_t(n));
        return true;
    };
    const auto done = [&](bool within) {
        readAhead_ = std::move(raw);
        readAheadAt_ = 0;
        return within;
    };
    while (!malformed) {
        if (part == Part::data) {
            const std::size_t here = std::min(chunkLeft, raw.size() - at);
            at += here;
            chunkLeft -= here;
            if (chunkLeft == 0) {
                part = Part::size;
                continue;
            }
        } else {
            const auto end = raw.find('\n', at);
            if (end != std::string::npos) {
                std::string line = raw.substr(at, end - at);
                at = end + 1;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (part == Part::trailer) {
                    if (line.empty())
                        return done(true);
                    continue;
                }
                if (line.empty() && data > 0)
                    continue; // the line end after a chunk's data
                std::size_t size = 0, digits = 0;
                for (const char c : line) {
                    if (!std::isxdigit(static_cast<unsigned char>(c)))
                        break;
                    if (++digits > 15) {
                        malformed = true;
                        break;
                    }
                    size = size * 16 + std::size_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
                }
                if (digits == 0)
                    malformed = true;
                data += size;
                if (data > limit)
                    return done(false);
                part = size == 0 ? Part::trailer : Part::data;
                chunkLeft = size;
                continue;
            }
            if (raw.size() - at > 1024)
                malformed = true; // no line is that long
        }
        if (!malformed && !more())
            break;
    }
    return done(raw.size() <= rawLimit);
}

thread_local GuardedStream *currentStream = nullptr;

bool isChunked(const httplib::Request &request)
{
    std::string encoding = request.get_header_value("Transfer-Encoding");
    std::transform(encoding.begin(), encoding.end(), encoding.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return encoding.find("chunked") != std::string::npos;
}

// The TLS session of a connection, handshaken within the time of the first request's headers.
struct TlsSession {
    SSL *ssl = nullptr;
    ~TlsSession()
    {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }
};

bool handshake(SSL *ssl, int sock, Clock::time_point deadline)
{
    while (true) {
        const int rv = SSL_accept(ssl);
        if (rv == 1)
            return true;
        const int error = SSL_get_error(ssl, rv);
        const short events = pollEventsFor(error);
        if (!events || !waitFor(sock, events, deadline))
            return false;
    }
}

template <typename Base>
SSL_CTX *contextOf(Base &server)
{
    if constexpr (std::is_same_v<Base, httplib::SSLServer>)
        return server.ssl_context();
    else
        return nullptr;
}

} // namespace

void ConnectionThreads::enqueue(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    if (running_ >= maximum_) {
        waiting_.push_back(std::move(work));
        return;
    }
    ++running_;
    std::thread([this, work = std::move(work)]() mutable { run(std::move(work)); }).detach();
}

void ConnectionThreads::run(std::function<void()> work)
{
    while (work) {
        work();
        std::lock_guard lock(mutex_);
        work = nullptr;
        if (!waiting_.empty()) {
            work = std::move(waiting_.front());
            waiting_.pop_front();
        }
        if (!work) {
            --running_;
            idle_.notify_all(); // the last touch of this object by the thread
        }
    }
}

void ConnectionThreads::shutdown()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0 && waiting_.empty(); });
}

template <typename Base>
void GuardedServer<Base>::install()
{
    this->new_task_queue = [threads = limits_.threads] { return new ConnectionThreads(threads); };
    this->set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        GuardedStream *stream = currentStream;
        if (!stream)
            return httplib::Server::HandlerResponse::Unhandled;
        stream->headersDone();
        if (::strcasecmp(request.get_header_value("Connection").c_str(), "close") == 0)
            stream->markLastRequest();
        if (isChunked(request) && !stream->chunkedBodyWithin(this->payload_max_length_)) {
            stream->endAfterResponse();
            response.status = 413;
            response.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

template <typename Base>
int GuardedServer<Base>::bindListener(const std::string &host, int port)
{
    const int bound = port == 0 ? this->bind_to_any_port(host) : (this->bind_to_port(host, port) ? port : -1);
    // The library listens with a queue of five: a burst past it would wait in the kernel,
    // unjudged, and the clients behind it with it.
    if (bound >= 0)
        ::listen(this->svr_sock_, SOMAXCONN);
    return bound;
}

template <typename Base>
bool GuardedServer<Base>::admit(const std::string &address)
{
    std::lock_guard lock(mutex_);
    auto &held = connectionsByAddress_[address];
    if (held >= limits_.perAddress)
        return false;
    ++held;
    return true;
}

template <typename Base>
void GuardedServer<Base>::release(const std::string &address)
{
    std::lock_guard lock(mutex_);
    if (const auto it = connectionsByAddress_.find(address); it != connectionsByAddress_.end() && --it->second == 0)
        connectionsByAddress_.erase(it);
}

template <typename Base>
bool GuardedServer<Base>::process_and_close_socket(socket_t sock)
{
    const std::string address = addressOf(sock, true);
    if (address.empty() || !admit(address)) {
        ::close(sock);
        return true;
    }
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    {
        TlsSession tls;
        bool open = true;
        if (SSL_CTX *context = contextOf<Base>(*this)) {
            tls.ssl = SSL_new(context);
            open = tls.ssl && SSL_set_fd(tls.ssl, sock) == 1 && handshake(tls.ssl, sock, Clock::now() + limits_.headers);
        }
        GuardedStream stream(sock, tls.ssl, limits_, [this, &address] { release(address); });
        for (std::size_t left = this->keep_alive_max_count_; open && left > 0; --left) {
            // The next request of a kept connection may come within the keep-alive time.
            if (left < this->keep_alive_max_count_ &&
                !stream.waitReadable(Clock::now() + std::chrono::seconds(this->keep_alive_timeout_sec_)))
                break;
            stream.beginRequest();
            if (left == 1)
                stream.markLastRequest();
            bool closed = false;
            currentStream = &stream;
            const bool served = this->process_request(stream, left == 1, closed, [](httplib::Request &) {});
            currentStream = nullptr;
            open = served && !closed && !stream.ended();
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

template class GuardedServer<httplib::Server>;
template class GuardedServer<httplib::SSLServer>;

} // namespace quorvel::accountservice
