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
#include <sys/epoll.h>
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

// Bytes waiting to go either way before the side they come from is no longer read.
constexpr std::size_t relayBuffered = 256 * 1024;
// The same while the connection waits on the guard's loop for a thread: a held connection may
// keep no more than this much of a body there.
constexpr std::size_t loopBuffered = 32 * 1024;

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

    // One turn of the TLS handshake, without waiting: -1 once it is done, else what to wait
    // for before the next turn (0 when it failed).
    short handshake()
    {
        const int rv = SSL_accept(ssl_);
        if (rv == 1)
            return -1;
        const short events = eventsFor(SSL_get_error(ssl_, rv));
        if (!events)
            ERR_clear_error();
        return events;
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
// the guard knows where each answer ends before it reads the next request. The guard's loop
// reads each request's head (readHead); a thread then runs the exchange (exchange).
class Relay {
public:
    enum class Progress {
        waiting, // for more of the head, or for a thread
        ready,   // the head is in: the request may go to a thread
        ended,   // the connection is over
    };

    Relay(ConnectionGuard &guard, int client, std::string address, Clock::time_point now)
        : guard_(guard)
        , limits_(guard.limits_)
        , client_(client, guard.tls_)
        , framing_(limits_.request, std::move(address))
        , handshaken_(!client_.tls())
        , firstRequestDue_(now + limits_.headers)
    {
    }
    ~Relay() { closeUpstream(); }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // On the loop: what of the handshake and the head has come, without waiting.
    Progress readHead(Clock::time_point now);
    // What the loop waits for on the client's socket: poll's events, 0 for nothing.
    short wantedEvents() const
    {
        if (!handshaken_)
            return handshakeEvents_;
        return readingClient() ? clientReadEvents_ : short(0);
    }
    // Whether the connection waits for the TLS handshake or a request's head.
    bool awaitingHead() const { return !handshaken_ || stage() == Stage::awaiting || stage() == Stage::headers; }
    // Whether its request has come whole (or was refused): what is left of it is httplib's and
    // the guard's, not the client's.
    bool whole() const { return stage() == Stage::passed || stage() == Stage::refused; }
    // The earliest time by which what the connection waits for must have happened.
    std::optional<Clock::time_point> deadline() const;

    // On a thread: the request's body, httplib's answer and its way back to the client. True
    // when the connection goes on to its next request.
    bool exchange();

private:
    using Stage = RequestFraming::Stage;

    Stage stage() const { return framing_.stage(); }
    // Whether the client's request is being read now.
    bool readingClient() const
    {
        return (stage() == Stage::awaiting || stage() == Stage::headers || stage() == Stage::body
                || stage() == Stage::chunkedBody)
               && toUpstream_.size() < buffered_;
    }
    bool upstreamWanted() const { return upstream_ >= 0 && !upstreamClosed_ && toClient_.size() < relayBuffered; }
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

    ConnectionGuard &guard_;
    const ConnectionLimits &limits_;
    ClientEnd client_;
    RequestFraming framing_;
    bool handshaken_;
    short handshakeEvents_ = POLLIN;
    std::size_t buffered_ = loopBuffered;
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
    if (lastAnswer_)
        written.append("Connection: close\r\n");
    written.append("\r\n");
    answerHeadPassed_ = true;
    const std::size_t bodyBytes = answerHead_.size() - (end + 4);
    queueForClient(written, now);
    takeAnswer(answerHead_.data() + end + 4, bodyBytes, now);
    answerHead_.clear();
}

std::optional<Clock::time_point> Relay::deadline() const
{
    if (!handshaken_)
        return firstRequestDue_;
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

Relay::Progress Relay::readHead(Clock::time_point now)
{
    buffered_ = loopBuffered;
    if (!handshaken_) {
        const short events = client_.handshake();
        if (events == 0)
            return Progress::ended;
        if (events > 0) {
            handshakeEvents_ = events;
            return Progress::waiting;
        }
        handshaken_ = true;
    }
    // A stop ends a connection between requests; one in the middle of a request ends after
    // its answer.
    if (guard_.stopping_ && stage() == Stage::awaiting && fromClient_.empty() && toClient_.empty()) {
        client_.shutDown();
        return Progress::ended;
    }
    char buffer[16 * 1024];
    clientReadEvents_ = POLLIN;
    while (readingClient()) {
        if (!readingSince_)
            readingSince_ = now;
        if (!fromClient_.empty()) {
            const std::string ahead = std::exchange(fromClient_, std::string());
            takeFromClient(ahead.data(), ahead.size(), now);
            continue;
        }
        const Transfer in = client_.read(buffer, sizeof buffer);
        if (in.bytes > 0) {
            readingSince_ = now;
            takeFromClient(buffer, std::size_t(in.bytes), now);
            continue;
        }
        // Between requests the client is done; in the middle of one, it has no answer.
        if (in.bytes == 0 && stage() == Stage::awaiting && toClient_.empty())
            client_.shutDown();
        if (in.bytes == 0 || !in.events)
            return Progress::ended;
        clientReadEvents_ = in.events;
        break;
    }
    if (!readingClient())
        readingSince_.reset();
    return awaitingHead() ? Progress::waiting : Progress::ready;
}

bool Relay::exchange()
{
    buffered_ = relayBuffered;
    char buffer[16 * 1024];
    while (true) {
        bool moved = false;
        auto now = Clock::now();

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
                return false;
            } else if (!in.events) {
                return false;
            } else {
                clientReadEvents_ = in.events;
            }
        }

        if (toUpstream_.size() > toUpstreamAt_) {
            if (upstream_ < 0 && !connectUpstream())
                return false;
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
                return false;
            } else {
                clientWriteEvents_ = out.events;
            }
        }

        if (refusalQueued_ && toClient_.empty()) {
            client_.shutDown();
            return false;
        }
        // The exchange is over once httplib has closed and its answer is out.
        if (upstreamClosed_ && toClient_.empty()) {
            if (!answerHeadPassed_ || lastAnswer_ || answerBodyLeft_ != 0 || stage() != Stage::passed) {
                client_.shutDown();
                return false;
            }
            closeUpstream();
            upstreamClosed_ = answerHeadPassed_ = false;
            toUpstream_.clear();
            toUpstreamAt_ = 0;
            framing_.next();
            nextRequestDue_ = now + limits_.idle;
            readingSince_.reset();
            // The next request's head is read on the loop, where waiting for it costs no thread.
            return true;
        }
        if (moved || (readingClient() && client_.pending()))
            continue;

        now = Clock::now();
        const auto due = deadline();
        if (due && *due <= now)
            return false;
        pollfd entries[2] = {};
        entries[0].fd = client_.socket();
        entries[0].events =
            short((readingClient() ? clientReadEvents_ : 0) | (toClient_.empty() ? 0 : clientWriteEvents_));
        entries[1].fd = upstream_;
        entries[1].events = short((upstreamWanted() ? POLLIN : 0) | (toUpstream_.empty() ? 0 : POLLOUT));
        for (pollfd &entry : entries)
            if (!entry.events)
                entry.fd = -1; // nothing is wanted of it, so its hang-up must not wake this loop
        const int timeout =
            due ? int(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(*due - now).count(), 60 * 1000))
                : 60 * 1000;
        if (::poll(entries, 2, timeout) < 0 && errno != EINTR)
            return false;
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

// What the loop knows of one connection.
struct ConnectionGuard::Held {
    std::unique_ptr<Relay> relay;
    std::string address;
    int socket = -1;
    std::uint32_t watched = 0;               // the events the poller has for it; 0: not in it
    std::optional<std::uint64_t> waitingFor; // its place among those that wait for a head
    Clock::time_point waitingSince{};
    std::optional<Clock::time_point> due; // its place among the deadlines
    bool ready = false;                   // in ready_
    bool atWork = false;                  // a thread has it
    bool partial = false;                 // ... for a request that had not come whole
};

namespace {

// The poller's own descriptors; connections count from past them.
constexpr std::uint64_t listenerTag = 0, stopTag = 1, returnTag = 2, firstConnection = 3;

} // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits, int listener, std::string upstream, SSL_CTX *tls,
                                 RefusalBody refusal)
    : limits_(limits)
    , listener_(listener)
    , upstream_(std::move(upstream))
    , tls_(tls)
    , refusal_(std::move(refusal))
    , stopEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , returnEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , poller_(::epoll_create1(EPOLL_CLOEXEC))
    , nextId_(firstConnection)
    , threads_(limits.threads)
{
    if (stopEvent_ < 0 || returnEvent_ < 0 || poller_ < 0)
        throw std::runtime_error("cannot make an event descriptor");
    if (upstream_.size() >= sizeof(sockaddr_un::sun_path))
        throw std::runtime_error("the private socket's path is too long: " + upstream_);
    limits_.wholeRequestThreads = std::min(limits_.wholeRequestThreads, limits_.threads - 1);
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    ::fcntl(listener_, F_SETFD, FD_CLOEXEC);
}

ConnectionGuard::~ConnectionGuard()
{
    threads_.shutdown();
    held_.clear();
    ::close(listener_);
    ::close(stopEvent_);
    ::close(returnEvent_);
    ::close(poller_);
}

void ConnectionGuard::stop()
{
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
}

void ConnectionGuard::stopWaiting(Held &held, std::uint64_t id)
{
    if (!held.waitingFor)
        return;
    headWaits_.erase(*held.waitingFor);
    const auto mine = headWaitsByAddress_.find(held.address);
    mine->second.erase(*held.waitingFor);
    if (mine->second.empty())
        headWaitsByAddress_.erase(mine);
    settling_.erase({held.waitingSince + limits_.settle, id});
    held.waitingFor.reset();
}

void ConnectionGuard::trim(const std::string &address, std::size_t keep, Clock::time_point now)
{
    while (true) {
        const auto mine = headWaitsByAddress_.find(address);
        if (mine == headWaitsByAddress_.end() || mine->second.size() <= keep)
            return;
        const std::uint64_t longest = mine->second.begin()->second;
        if (held_.at(longest)->waitingSince + limits_.settle > now)
            return; // all are newcomers: the address keeps them until they settle
        drop(longest);
    }
}

void ConnectionGuard::drop(std::uint64_t id)
{
    const auto it = held_.find(id);
    if (it == held_.end() || it->second->atWork)
        return;
    Held &held = *it->second;
    if (held.watched)
        ::epoll_ctl(poller_, EPOLL_CTL_DEL, held.socket, nullptr);
    stopWaiting(held, id);
    if (held.due)
        deadlines_.erase({*held.due, id});
    held_.erase(it); // ready_ forgets it when it next looks
}

void ConnectionGuard::step(std::uint64_t id, Clock::time_point now)
{
    const auto it = held_.find(id);
    if (it == held_.end() || it->second->atWork)
        return;
    Held &held = *it->second;
    const Relay::Progress progress = held.relay->readHead(now);
    if (progress == Relay::Progress::ended) {
        drop(id);
        return;
    }
    // A connection waits for a head from the moment it begins to, not from its start: a kept
    // connection that has just been answered is the newest of those waiting.
    if (held.relay->awaitingHead() && !held.waitingFor) {
        held.waitingFor = nextWait_++;
        held.waitingSince = now;
        headWaits_.emplace(*held.waitingFor, id);
        headWaitsByAddress_[held.address].emplace(*held.waitingFor, id);
        settling_.emplace(now + limits_.settle, id);
    } else if (!held.relay->awaitingHead()) {
        stopWaiting(held, id);
    }
    if (progress == Relay::Progress::ready) {
        dispatchWanted_ = true; // new, or one that waits may have come whole
        if (!held.ready) {
            held.ready = true;
            ready_.push_back(id);
        }
    }
    const auto due = held.relay->deadline();
    if (due != held.due) {
        if (held.due)
            deadlines_.erase({*held.due, id});
        if (due)
            deadlines_.emplace(*due, id);
        held.due = due;
    }
    const short wanted = held.relay->wantedEvents();
    const std::uint32_t events = (wanted & POLLIN ? EPOLLIN : 0u) | (wanted & POLLOUT ? EPOLLOUT : 0u);
    if (events != held.watched) {
        epoll_event entry{};
        entry.events = events;
        entry.data.u64 = id;
        ::epoll_ctl(poller_,
                    !events        ? EPOLL_CTL_DEL
                    : held.watched ? EPOLL_CTL_MOD
                                   : EPOLL_CTL_ADD,
                    held.socket, &entry);
        held.watched = events;
    }
}

void ConnectionGuard::accept(Clock::time_point now)
{
    // A burst is taken in turns with the connections already held.
    for (int turn = 0; turn < 64 && !stopping_; ++turn) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int client =
            ::accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            // Out of descriptors, the waiting connection stays readable: pause rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pollfd stopEntry{stopEvent_, POLLIN, 0};
                ::poll(&stopEntry, 1, 100);
            }
            return;
        }
        std::string address = addressText(peer);
        if (address.empty()) {
            ::close(client);
            continue;
        }
        // The newest connection is let in, and the one that has waited longest for its head
        // makes room: a client whose request comes at once is never shut out by those that
        // send half of one, whichever address they share with it. Nor is it closed for the
        // next ones of its address before its head had time to come.
        trim(address, limits_.perAddress - 1, now);
        if (held_.size() >= limits_.held) {
            if (headWaits_.empty()) {
                ::close(client);
                continue;
            }
            drop(headWaits_.begin()->second);
        }
        // Without it every kept-alive reply waits on the client's delayed ACK (about 40 ms).
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::uint64_t id = nextId_++;
        auto held = std::make_unique<Held>();
        held->relay = std::make_unique<Relay>(*this, client, address, now);
        held->address = std::move(address);
        held->socket = client;
        held_.emplace(id, std::move(held));
        // A request sent with the connection is often in already.
        step(id, now);
    }
}

void ConnectionGuard::takeReturned(Clock::time_point now)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(returnEvent_, &count, sizeof count);
    std::vector<std::pair<std::uint64_t, bool>> returned;
    {
        std::lock_guard lock(returnedMutex_);
        returned.swap(returned_);
    }
    for (const auto &[id, alive] : returned) {
        Held &held = *held_.at(id);
        held.atWork = false;
        --busy_;
        if (held.partial)
            --busyPartial_;
        if (alive)
            step(id, now);
        else
            drop(id);
    }
    dispatchWanted_ = true;
}

void ConnectionGuard::dispatch()
{
    // Only a ready request or a free thread changes what can go: a flood's wakes scan nothing.
    if (!std::exchange(dispatchWanted_, false))
        return;
    const std::size_t partialThreads = limits_.threads - limits_.wholeRequestThreads;
    for (auto it = ready_.begin(); it != ready_.end() && busy_ < limits_.threads;) {
        const auto found = held_.find(*it);
        if (found == held_.end()) {
            it = ready_.erase(it);
            continue;
        }
        Held &held = *found->second;
        held.partial = !held.relay->whole();
        if (held.partial && busyPartial_ >= partialThreads) {
            ++it; // it waits, and reads on, until a thread is free for it or its body is in
            continue;
        }
        if (held.watched) {
            ::epoll_ctl(poller_, EPOLL_CTL_DEL, held.socket, nullptr);
            held.watched = 0;
        }
        if (held.due) {
            deadlines_.erase({*held.due, *it});
            held.due.reset();
        }
        held.ready = false;
        held.atWork = true;
        ++busy_;
        if (held.partial)
            ++busyPartial_;
        const std::uint64_t id = *it;
        threads_.enqueue([this, id, relay = held.relay.get()] {
            const bool alive = relay->exchange();
            {
                std::lock_guard lock(returnedMutex_);
                returned_.emplace_back(id, alive);
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(returnEvent_, &one, sizeof one);
        });
        it = ready_.erase(it);
    }
}

void ConnectionGuard::serve()
{
    const auto add = [this](int fd, std::uint64_t tag) {
        epoll_event entry{};
        entry.events = EPOLLIN;
        entry.data.u64 = tag;
        ::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &entry);
    };
    add(listener_, listenerTag);
    add(stopEvent_, stopTag);
    add(returnEvent_, returnTag);
    bool listening = true;
    epoll_event events[256];
    while (true) {
        if (stopping_ && listening) {
            ::epoll_ctl(poller_, EPOLL_CTL_DEL, listener_, nullptr);
            ::epoll_ctl(poller_, EPOLL_CTL_DEL, stopEvent_, nullptr);
            listening = false;
            // Those between requests end now; the rest once their request is answered.
            std::vector<std::uint64_t> ids;
            for (const auto &[id, held] : held_)
                ids.push_back(id);
            for (const std::uint64_t id : ids)
                step(id, Clock::now());
        }
        if (!listening && held_.empty())
            break;
        std::optional<Clock::time_point> next;
        if (!deadlines_.empty())
            next = deadlines_.begin()->first;
        if (!settling_.empty())
            next = next ? std::min(*next, settling_.begin()->first) : settling_.begin()->first;
        int timeout = -1;
        if (next) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
            timeout = int(std::clamp<long long>(left.count(), 0, 60 * 1000));
        }
        const int n = ::epoll_wait(poller_, events, int(std::size(events)), timeout);
        if (n < 0 && errno != EINTR)
            break;
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == listenerTag)
                accept(now);
            else if (tag == returnTag)
                takeReturned(now);
            else if (tag != stopTag)
                step(tag, now);
        }
        // Newcomers that settled count against their address's bound again.
        while (!settling_.empty() && settling_.begin()->first <= now) {
            const auto [settled, id] = *settling_.begin();
            settling_.erase(settling_.begin());
            // A copy: trimming may close the very connection that names it.
            if (const auto it = held_.find(id); it != held_.end())
                trim(std::string(it->second->address), limits_.perAddress, now);
        }
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            const auto [due, id] = *deadlines_.begin();
            drop(id);
            deadlines_.erase({due, id});
        }
        dispatch();
    }
    threads_.shutdown();
}

std::string clientAddress(const httplib::Request &request) { return request.get_header_value(clientAddressHeader); }

} // namespace quorvel::accountservice
