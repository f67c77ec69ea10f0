#include "connection_guard.h"

#include "listening_socket.h"

#include <httplib.h>

#include <openssl/err.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace quorvel::accountservice {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes waiting to go either way before the side they come from is no longer read.
constexpr std::size_t relayBuffered = 256 * 1024;

// A read or write that did not move any bytes says what to wait for before it is tried again:
// `events` is 0 when the connection failed.
struct Transfer {
    ssize_t bytes = 0; // > 0 moved, 0 the other end closed, < 0 none now
    short events = 0;
};

Transfer plainTransfer(ssize_t n, short events)
{
    if (n >= 0)
        return {n, 0};
    return {-1, short(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? events : 0)};
}

// The client's end of a connection: TCP, or TLS over it. Every call returns at once.
class ClientEnd {
public:
    ClientEnd(int sock, SSL_CTX *tls) : sock_(sock)
    {
        if (tls) {
            ssl_ = SSL_new(tls);
            if (ssl_ && SSL_set_fd(ssl_, sock) == 1)
                SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        }
    }
    ~ClientEnd()
    {
        SSL_free(ssl_);
        ::close(sock_);
    }
    ClientEnd(const ClientEnd &) = delete;
    ClientEnd &operator=(const ClientEnd &) = delete;

    int socket() const { return sock_; }
    bool tls() const { return ssl_ != nullptr; }
    // Bytes TLS has decrypted already, which no poll of the socket shows.
    bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }

    // The TLS handshake, within `deadline`.
    bool handshake(Clock::time_point deadline)
    {
        while (ssl_) {
            const int rv = SSL_accept(ssl_);
            if (rv == 1)
                return true;
            const short events = eventsFor(SSL_get_error(ssl_, rv));
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd entry{sock_, events, 0};
            if (!events || left <= 0 || (::poll(&entry, 1, int(left)) < 0 && errno != EINTR))
                break;
        }
        ERR_clear_error();
        return false;
    }

    Transfer read(char *buffer, std::size_t size)
    {
        if (!ssl_)
            return plainTransfer(::recv(sock_, buffer, size, 0), POLLIN);
        const int n = SSL_read(ssl_, buffer, int(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0)
            return {n, 0};
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)) {
            ERR_clear_error();
            return {0, 0};
        }
        return failedOr(error);
    }

    Transfer write(const char *bytes, std::size_t size)
    {
        if (!ssl_)
            return plainTransfer(::send(sock_, bytes, size, MSG_NOSIGNAL), POLLOUT);
        // A write TLS could not finish is tried again with the same length.
        const std::size_t length = retryLength_ ? retryLength_ : std::min<std::size_t>(size, 16 * 1024);
        const int n = SSL_write(ssl_, bytes, int(length));
        if (n > 0) {
            retryLength_ = 0;
            return {n, 0};
        }
        retryLength_ = length;
        return failedOr(SSL_get_error(ssl_, n));
    }

    // The connection ends in order: TLS's close, then TCP's.
    void shutDown()
    {
        if (ssl_) {
            SSL_shutdown(ssl_);
            ERR_clear_error();
        }
        ::shutdown(sock_, SHUT_WR);
    }

private:
    static short eventsFor(int error)
    {
        return error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    }
    Transfer failedOr(int error)
    {
        const short events = eventsFor(error);
        if (!events)
            ERR_clear_error();
        return {-1, events};
    }

    int sock_;
    SSL *ssl_ = nullptr;
    std::size_t retryLength_ = 0;
};

const char *reasonOf(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

} // namespace

// One admitted connection, from its first byte to its end. Each request is one exchange: it
// goes to httplib on a private connection of its own, and httplib's close of that connection
// ends the answer. So no byte a request leaves unread can be taken for another request, and
// the guard knows where each answer ends before it reads the next request.
class Relay {
public:
    Relay(ConnectionGuard &guard, int client, std::string address, std::function<void()> releaseSlot)
        : guard_(guard)
        , limits_(guard.limits_)
        , client_(client, guard.tls_)
        , framing_(limits_.request, address)
        , releaseSlot_(std::move(releaseSlot))
    {
    }
    ~Relay()
    {
        releaseSlot();
        closeUpstream();
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    void run();

private:
    using Stage = RequestFraming::Stage;

    Stage stage() const { return framing_.stage(); }
    // Whether the client's request is being read now.
    bool readingClient() const
    {
        return (stage() == Stage::awaiting || stage() == Stage::headers || stage() == Stage::body
                || stage() == Stage::chunkedBody)
               && toUpstream_.size() < relayBuffered;
    }
    bool upstreamWanted() const { return upstream_ >= 0 && !upstreamClosed_ && toClient_.size() < relayBuffered; }
    void releaseSlot()
    {
        if (releaseSlot_)
            std::exchange(releaseSlot_, nullptr)();
    }
    bool connectUpstream();
    void closeUpstream()
    {
        if (upstream_ >= 0)
            ::close(upstream_);
        upstream_ = -1;
    }
    void queueForClient(std::string_view bytes, Clock::time_point now)
    {
        if (toClient_.empty())
            writingSince_ = now;
        toClient_.append(bytes);
    }
    void takeFromClient(const char *bytes, std::size_t size, Clock::time_point now);
    void takeAnswer(const char *bytes, std::size_t size, Clock::time_point now);
    // The earliest time by which what the connection waits for must have happened.
    std::optional<Clock::time_point> deadline() const;

    ConnectionGuard &guard_;
    const ConnectionLimits &limits_;
    ClientEnd client_;
    RequestFraming framing_;
    std::function<void()> releaseSlot_;
    int upstream_ = -1;

    std::string fromClient_; // read past the end of the request being passed: the next one's
    std::string toUpstream_, toClient_;
    std::size_t toUpstreamAt_ = 0, toClientAt_ = 0;
    short clientReadEvents_ = POLLIN, clientWriteEvents_ = POLLOUT;

    Clock::time_point firstRequestDue_{}, nextRequestDue_{}, requestDue_{}, bodyDue_{};
    std::optional<Clock::time_point> readingSince_, writingSince_;

    // The exchange under way.
    bool upstreamClosed_ = false;
    std::string answerHead_; // httplib's status line and headers, until their end is in
    bool answerHeadPassed_ = false;
    bool lastAnswer_ = false; // the connection ends after this answer
    long long answerBodyLeft_ = 0;
    bool refusalQueued_ = false;
};

bool Relay::connectUpstream()
{
    upstream_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (upstream_ < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, guard_.upstream_.c_str(), guard_.upstream_.size() + 1);
    // httplib's listen queue is short: a burst waits for it, but not for ever.
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(limits_.read).count();
    const timeval timeout{time_t(wait / 1000000), suseconds_t(wait % 1000000)};
    ::setsockopt(upstream_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(upstream_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return false;
    ::fcntl(upstream_, F_SETFL, ::fcntl(upstream_, F_GETFL) | O_NONBLOCK);
    return true;
}

void Relay::takeFromClient(const char *bytes, std::size_t size, Clock::time_point now)
{
    const Stage before = stage();
    const std::size_t taken = framing_.take(bytes, size, toUpstream_);
    // Bytes past the request wait for the next exchange (a client may send requests ahead).
    fromClient_.append(bytes + taken, size - taken);
    // A request that began now has its headers' time from now; the first had it from the start.
    if (before == Stage::awaiting && stage() != Stage::awaiting)
        requestDue_ = framing_.requestsPassed() == 0 ? firstRequestDue_ : now + limits_.headers;
    if ((before == Stage::awaiting || before == Stage::headers)
        && (stage() == Stage::body || stage() == Stage::chunkedBody)) {
        bodyDue_ = now + limits_.body;
        if (framing_.wantsContinue())
            queueForClient("HTTP/1.1 100 Continue\r\n\r\n", now);
    }
}

void Relay::takeAnswer(const char *bytes, std::size_t size, Clock::time_point now)
{
    if (answerHeadPassed_) {
        answerBodyLeft_ -= static_cast<long long>(size);
        queueForClient({bytes, size}, now);
        return;
    }
    answerHead_.append(bytes, size);
    const auto end = answerHead_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (answerHead_.size() > 64 * 1024)
            upstreamClosed_ = lastAnswer_ = true; // not an answer of httplib's: the connection ends
        return;
    }
    // httplib answers each private connection's one request with Connection: close; the client's
    // connection stays open unless its request was its last, the service stops, the request
    // was answered before it had all gone on, or the answer's end is only its close.
    std::string_view head(answerHead_.data(), end + 2);
    std::string written;
    written.reserve(head.size() + 32);
    int status = 0;
    std::optional<long long> length;
    bool chunked = false;
    for (bool first = true; !head.empty(); first = false) {
        const auto lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        head.remove_prefix(lineEnd + 2);
        if (first) {
            if (line.size() >= 12)
                std::from_chars(line.data() + 9, line.data() + 12, status);
            written.append(line).append("\r\n");
            continue;
        }
        const std::string_view name = line.substr(0, line.find(':'));
        const std::string_view value = line.substr(std::min(line.size(), name.size() + 1));
        const auto is = [name](std::string_view other) {
            return name.size() == other.size() && ::strncasecmp(name.data(), other.data(), name.size()) == 0;
        };
        if (is("Connection") || is("Keep-Alive"))
            continue;
        if (is("Content-Length")) {
            const auto digits = value.find_first_not_of(" \t");
            long long n = 0;
            if (digits != std::string_view::npos
                && std::from_chars(value.data() + digits, value.data() + value.size(), n).ec == std::errc())
                length = n;
        }
        chunked = chunked || is("Transfer-Encoding");
        written.append(line).append("\r\n");
    }
    const bool bodiless = framing_.headOnly() || status == 204 || status == 304 || (status >= 100 && status < 200);
    lastAnswer_ =
        framing_.lastRequest() || stage() != Stage::passed || guard_.stopping_ || chunked || (!bodiless && !length);
    answerBodyLeft_ = bodiless ? 0 : length.value_or(0);
    if (lastAnswer_) {
        // The answer to the last request starts: the client may hold it before this thread
        // runs again, and its next connection must not be refused for a place this one only
        // seemed to hold.
        releaseSlot();
        written.append("Connection: close\r\n");
    }
    written.append("\r\n");
    answerHeadPassed_ = true;
    const std::size_t bodyBytes = answerHead_.size() - (end + 4);
    queueForClient(written, now);
    takeAnswer(answerHead_.data() + end + 4, bodyBytes, now);
    answerHead_.clear();
}

std::optional<Clock::time_point> Relay::deadline() const
{
    std::optional<Clock::time_point> due;
    const auto bound = [&due](Clock::time_point at) { due = due ? std::min(*due, at) : at; };
    const bool first = framing_.requestsPassed() == 0;
    switch (stage()) {
    case Stage::awaiting: bound(first ? firstRequestDue_ : nextRequestDue_); break;
    case Stage::headers: bound(requestDue_); break;
    case Stage::body:
    case Stage::chunkedBody: bound(bodyDue_); break;
    case Stage::passed: // the handler takes its time
    case Stage::refused: break;
    }
    // Between a kept connection's requests, only the idle time counts.
    const bool requestComing = stage() == Stage::headers || stage() == Stage::body || stage() == Stage::chunkedBody
                               || (stage() == Stage::awaiting && first);
    if (readingSince_ && requestComing)
        bound(*readingSince_ + limits_.read);
    if (writingSince_)
        bound(*writingSince_ + limits_.read);
    return due;
}

void Relay::run()
{
    if (client_.tls() && !client_.handshake(Clock::now() + limits_.headers))
        return;
    firstRequestDue_ = Clock::now() + limits_.headers;
    char buffer[16 * 1024];
    while (true) {
        bool moved = false;
        auto now = Clock::now();

        // A stop ends a connection between requests; one in the middle of a request ends after
        // its answer.
        if (guard_.stopping_ && stage() == Stage::awaiting && fromClient_.empty() && toClient_.empty()) {
            client_.shutDown();
            return;
        }
        if (!readingClient())
            readingSince_.reset();
        else if (!readingSince_)
            readingSince_ = now;
        if (readingClient() && !fromClient_.empty()) {
            const std::string ahead = std::exchange(fromClient_, std::string());
            takeFromClient(ahead.data(), ahead.size(), now);
            moved = true;
        } else if (readingClient()) {
            const Transfer in = client_.read(buffer, sizeof buffer);
            if (in.bytes > 0) {
                moved = true;
                readingSince_ = now;
                takeFromClient(buffer, std::size_t(in.bytes), now);
            } else if (in.bytes == 0) {
                // Between requests the client is done; in the middle of one, it has no answer.
                if (stage() == Stage::awaiting && toClient_.empty())
                    client_.shutDown();
                return;
            } else if (!in.events) {
                return;
            } else {
                clientReadEvents_ = in.events;
            }
        }

        if (toUpstream_.size() > toUpstreamAt_) {
            if (upstream_ < 0 && !connectUpstream())
                return;
            const ssize_t n =
                ::send(upstream_, toUpstream_.data() + toUpstreamAt_, toUpstream_.size() - toUpstreamAt_, MSG_NOSIGNAL);
            if (n > 0) {
                moved = true;
                toUpstreamAt_ += std::size_t(n);
                if (toUpstreamAt_ == toUpstream_.size()) {
                    // A decoded chunked body may have made it large: a kept connection keeps none of that.
                    if (toUpstream_.capacity() > relayBuffered)
                        std::string().swap(toUpstream_);
                    toUpstream_.clear();
                    toUpstreamAt_ = 0;
                }
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // httplib has answered without the rest of the request, and closed: its answer
                // still goes out, and is the connection's last.
                toUpstream_.clear();
                toUpstreamAt_ = 0;
                moved = true;
            }
        }

        if (upstreamWanted()) {
            const ssize_t n = ::recv(upstream_, buffer, sizeof buffer, 0);
            if (n > 0) {
                moved = true;
                takeAnswer(buffer, std::size_t(n), now);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                upstreamClosed_ = moved = true;
            }
        }

        if (stage() == Stage::refused && !refusalQueued_ && upstream_ < 0) {
            releaseSlot();
            const int status = framing_.refusalStatus();
            const std::string body = guard_.refusal_ ? guard_.refusal_(status) : std::string();
            queueForClient("HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status)
                               + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                               + "\r\nConnection: close\r\n\r\n" + body,
                           now);
            refusalQueued_ = moved = true;
        }

        if (toClient_.size() > toClientAt_) {
            const Transfer out = client_.write(toClient_.data() + toClientAt_, toClient_.size() - toClientAt_);
            if (out.bytes > 0) {
                moved = true;
                writingSince_ = now;
                toClientAt_ += std::size_t(out.bytes);
                if (toClientAt_ == toClient_.size()) {
                    toClient_.clear();
                    toClientAt_ = 0;
                    writingSince_.reset();
                }
            } else if (!out.events) {
                return;
            } else {
                clientWriteEvents_ = out.events;
            }
        }

        if (refusalQueued_ && toClient_.empty()) {
            client_.shutDown();
            return;
        }
        // The exchange is over once httplib has closed and its answer is out.
        if (upstreamClosed_ && toClient_.empty()) {
            if (!answerHeadPassed_ || lastAnswer_ || answerBodyLeft_ != 0 || stage() != Stage::passed) {
                client_.shutDown();
                return;
            }
            closeUpstream();
            upstreamClosed_ = answerHeadPassed_ = false;
            toUpstream_.clear();
            toUpstreamAt_ = 0;
            framing_.next();
            nextRequestDue_ = now + limits_.idle;
            moved = true;
        }
        if (moved || (readingClient() && client_.pending()))
            continue;

        now = Clock::now();
        const auto due = deadline();
        if (due && *due <= now)
            return;
        pollfd entries[3] = {};
        entries[0].fd = client_.socket();
        entries[0].events =
            short((readingClient() ? clientReadEvents_ : 0) | (toClient_.empty() ? 0 : clientWriteEvents_));
        entries[1].fd = upstream_;
        entries[1].events = short((upstreamWanted() ? POLLIN : 0) | (toUpstream_.empty() ? 0 : POLLOUT));
        // The stop is news only to a connection between requests.
        entries[2].fd = guard_.stopEvent_;
        entries[2].events = stage() == Stage::awaiting ? POLLIN : 0;
        for (pollfd &entry : entries)
            if (!entry.events)
                entry.fd = -1; // nothing is wanted of it, so its hang-up must not wake this loop
        const int timeout =
            due ? int(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(*due - now).count(), 60 * 1000))
                : 60 * 1000;
        if (::poll(entries, 3, timeout) < 0 && errno != EINTR)
            return;
        clientReadEvents_ = POLLIN;
        clientWriteEvents_ = POLLOUT;
    }
}

bool ConnectionThreads::enqueue(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    if (running_ >= maximum_) {
        if (waiting_.size() >= waitingMaximum_)
            return false;
        waiting_.push_back(std::move(work));
        return true;
    }
    ++running_;
    std::thread([this, work = std::move(work)]() mutable { run(std::move(work)); }).detach();
    return true;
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

TlsContext::TlsContext(const std::string &certificateChain, const std::string &key)
{
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_)
        return;
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_options(context_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(context_, certificateChain.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(context_) != 1) {
        SSL_CTX_free(context_);
        context_ = nullptr;
        ERR_clear_error();
    }
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

ConnectionGuard::ConnectionGuard(ConnectionLimits limits, int listener, std::string upstream, SSL_CTX *tls,
                                 RefusalBody refusal)
    : limits_(limits)
    , listener_(listener)
    , upstream_(std::move(upstream))
    , tls_(tls)
    , refusal_(std::move(refusal))
    , stopEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , threads_(limits.threads, limits.waiting)
{
    if (stopEvent_ < 0)
        throw std::runtime_error("cannot make an event descriptor");
    if (upstream_.size() >= sizeof(sockaddr_un::sun_path))
        throw std::runtime_error("the private socket's path is too long: " + upstream_);
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    ::fcntl(listener_, F_SETFD, FD_CLOEXEC);
}

ConnectionGuard::~ConnectionGuard()
{
    threads_.shutdown();
    ::close(listener_);
    ::close(stopEvent_);
}

void ConnectionGuard::stop()
{
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
}

bool ConnectionGuard::admit(const std::string &address)
{
    std::lock_guard lock(mutex_);
    auto &held = connectionsByAddress_[address];
    if (held >= limits_.perAddress)
        return false;
    ++held;
    return true;
}

void ConnectionGuard::release(const std::string &address)
{
    std::lock_guard lock(mutex_);
    if (const auto it = connectionsByAddress_.find(address); it != connectionsByAddress_.end() && --it->second == 0)
        connectionsByAddress_.erase(it);
}

void ConnectionGuard::serve()
{
    pollfd entries[2] = {{listener_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    while (!stopping_) {
        if (::poll(entries, 2, -1) < 0 && errno != EINTR)
            break;
        if (entries[1].revents)
            break;
        if (!entries[0].revents)
            continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int client =
            ::accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            // Out of descriptors, the waiting connection stays readable: pause rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(&entries[1], 1, 100);
            continue;
        }
        const std::string address = addressText(peer);
        if (address.empty() || !admit(address)) {
            ::close(client);
            continue;
        }
        // Without it every kept-alive reply waits on the client's delayed ACK (about 40 ms).
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const bool queued = threads_.enqueue(
            [this, client, address] { Relay(*this, client, address, [this, address] { release(address); }).run(); });
        if (!queued) {
            release(address);
            ::close(client);
        }
    }
    threads_.shutdown();
}

std::string clientAddress(const httplib::Request &request) { return request.get_header_value(clientAddressHeader); }

} // namespace quorvel::accountservice
