#include "transport/quic/quic_endpoint.h"

#include "runtime/monotonic_clock.h"
#include "transport/quic/common.h"
#include "transport/quic/connection.h"
#include "transport/quic/handshake_admission.h"
#include "transport/quic/network_loop.h"
#include "transport/quic/tls.h"

#include <ngtcp2/ngtcp2.h>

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
#include <unordered_map>
#include <vector>

namespace quorvel::transport::quic {
namespace {

// The peer's host: its address bytes without the port.
std::string hostOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
        return std::string(reinterpret_cast<const char *>(&in6), sizeof in6);
    }
    const auto &in = reinterpret_cast<const sockaddr_in &>(address).sin_addr;
    return std::string(reinterpret_cast<const char *>(&in), sizeof in);
}

// Handshake datagrams read but not yet handed to their connections: at most this many, of at
// most this many bytes in all, and this many of one connection. What does not fit is dropped;
// its peer sends it again.
constexpr std::size_t maximumDeferredDatagrams = 256;
constexpr std::size_t maximumDeferredBytes = 1 << 20;
constexpr std::size_t maximumDeferredPerConnection = 32;
// Handshake work one turn of the network loop does at most (at least one datagram): one
// datagram of a handshake costs up to a few milliseconds of public-key work.
constexpr std::uint64_t handshakeTurnBudgetNanoseconds = 1'000'000;

NetworkError posixError(int code, const std::string &what)
{
    return NetworkError{NetworkError::Domain::posix, code, what + ": " + std::strerror(code)};
}

class QuicEndpoint final : public Endpoint, public ConnectionHost {
public:
    QuicEndpoint(NetworkLoop &loop, EndpointSettings settings, ConnectionObserver &observer, bool server)
        : loop_(loop), settings_(std::move(settings)), observer_(observer), server_(server),
          credentials_(settings_.identity),
          shaper_(settings_.receiveShaper ? settings_.receiveShaper() : nullptr)
    {
        randomBytes(resetSecret_, sizeof resetSecret_);
    }
    ~QuicEndpoint() override
    {
        for (auto &connection : served_)
            connection->detach();
        backlog_.clear();
        if (client_)
            client_->detach();
        if (fd_ >= 0) {
            loop_.unwatch(fd_);
            ::close(fd_);
        }
        loop_.setTimer({}, {});
        *alive_ = false;
    }

    void openSocket(const sockaddr *address, socklen_t length, bool connectTo,
                    const sockaddr_storage *localAddress = nullptr, socklen_t localLength = 0);
    void startClient();

    std::uint16_t port() const override { return port_; }
    std::shared_ptr<Connection> connection() const override { return client_; }

    // ConnectionHost
    void requestFlush() override;
    bool sendTo(const std::uint8_t *data, std::size_t length, const sockaddr_storage &to, socklen_t toLength) override;
    void wantWritable() override;
    void addConnectionId(const std::string &id, const std::shared_ptr<QuicConnection> &connection) override;
    void removeConnectionId(const std::string &id) override { connections_.erase(id); }
    const EndpointSettings &settings() const override { return settings_; }
    ConnectionObserver &observer() override { return observer_; }
    const TlsCredentials &credentials() const override { return credentials_; }
    const std::uint8_t *resetSecret() const override { return resetSecret_; }
    const sockaddr_storage &local() const override { return local_; }
    socklen_t localLength() const override { return localLength_; }

private:
    struct Held {
        std::uint64_t due;
        Bytes datagram;
        sockaddr_storage from;
        socklen_t fromLength;
    };
    // A datagram of a handshake, read but not yet handed to its connection. `connection` is
    // empty for a first packet admitted before its connection exists; `initial` is that one's
    // key in pendingInitials_.
    struct Deferred {
        Bytes datagram;
        sockaddr_storage from;
        socklen_t fromLength;
        std::shared_ptr<QuicConnection> connection;
        std::string initial;
        bool admitted = false;
    };

    void onSocket(std::uint32_t events);
    void dispatch(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from, socklen_t fromLength);
    // Queues a datagram of a handshake; false (it is dropped) when its share of the queue is full.
    bool defer(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from, socklen_t fromLength,
               std::shared_ptr<QuicConnection> connection, std::string initial, bool admitted);
    // Runs queued handshake datagrams for about handshakeTurnBudget, then lets the loop turn.
    void runHandshakeTurn();
    void scheduleHandshakeTurn();
    // Admits a client's first packet, before any TLS work; the admitted one is queued.
    void admitFirstPacket(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from,
                          socklen_t fromLength, const std::string &key);
    void accept(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from, socklen_t fromLength,
                const ngtcp2_pkt_hd &header);
    // The connections held, for admission.
    std::vector<HandshakeAdmission::Held> held();
    void noteRefusal(HandshakeAdmission::Verdict verdict, std::uint64_t now);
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
    std::unordered_map<std::string, std::shared_ptr<QuicConnection>> connections_; // by connection ID
    // Each connection of connections_ once, for the visits every wake makes: a flood keeps many
    // connections, each filed under several IDs.
    std::vector<std::shared_ptr<QuicConnection>> served_;
    std::shared_ptr<QuicConnection> client_;
    std::unique_ptr<ReceiveShaper> shaper_;
    std::deque<Held> held_; // by the shaper, in the order they are due
    // Handshake work waits here, so that it runs in slices between the established connections'
    // reads and sends: one burst of handshakes (each a key exchange, a signature and a
    // certificate check) otherwise holds the served stream up for all of them at once.
    std::deque<Deferred> backlog_;
    std::size_t backlogBytes_ = 0;
    std::unordered_map<const QuicConnection *, std::size_t> deferredPerConnection_;
    // First packets admitted whose connection is not made yet: host by connection ID, so that
    // the client's repeats of it join the queue instead of being admitted again.
    std::unordered_map<std::string, std::pair<std::string, std::size_t>> pendingInitials_;
    bool handshakeTurnScheduled_ = false;
    HandshakeAdmission admission_;
    // Refused first packets since the last log line about them; one line a second at most.
    std::size_t refusedSinceLog_ = 0;
    std::uint64_t lastRefusalLog_ = 0;
    bool flushScheduled_ = false;
    bool watchingWritable_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void QuicEndpoint::openSocket(const sockaddr *address, socklen_t length, bool connectTo,
                              const sockaddr_storage *localAddress, socklen_t localLength)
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
    if (localAddress && ::bind(fd_, reinterpret_cast<const sockaddr *>(localAddress), localLength) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw NetworkFailure(posixError(error, "cannot bind the local address"));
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

void QuicEndpoint::startClient()
{
    sockaddr_storage remote{};
    socklen_t remoteLength = sizeof remote;
    getpeername(fd_, reinterpret_cast<sockaddr *>(&remote), &remoteLength);
    client_ = std::make_shared<QuicConnection>(*this, remote, remoteLength);
    if (!client_->create(nullptr))
        throw NetworkFailure(NetworkError{NetworkError::Domain::quic, 0, "cannot make a QUIC connection"});
    client_->flush(); // the Initial goes out before the first poll
}

void QuicEndpoint::requestFlush()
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

bool QuicEndpoint::sendTo(const std::uint8_t *data, std::size_t length, const sockaddr_storage &to, socklen_t toLength)
{
    const ssize_t rv = server_ ? ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr *>(&to), toLength)
                               : ::send(fd_, data, length, 0);
    return rv >= 0;
}

void QuicEndpoint::addConnectionId(const std::string &id, const std::shared_ptr<QuicConnection> &connection)
{
    if (server_)
        connections_[id] = connection;
}

void QuicEndpoint::wantWritable()
{
    if (watchingWritable_)
        return;
    watchingWritable_ = true;
    loop_.modify(fd_, EPOLLIN | EPOLLOUT);
}

template <typename F>
void QuicEndpoint::forEachConnection(F &&f)
{
    if (client_) {
        f(client_);
        return;
    }
    // Visits may add or remove IDs, never connections: only accept() adds one and collect()
    // removes them. Each visit holds its connection, which the observer may let go.
    for (std::size_t i = 0; i < served_.size(); ++i) {
        const auto connection = served_[i];
        f(connection);
    }
}

void QuicEndpoint::onSocket(std::uint32_t events)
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
        if (shaper_) {
            const auto verdict = shaper_->admit(std::size_t(n), runtime::monotonicNanoseconds());
            if (verdict.fate == ReceiveShaper::Verdict::Fate::drop)
                continue;
            if (verdict.fate == ReceiveShaper::Verdict::Fate::hold) {
                held_.push_back({verdict.due, Bytes(buffer, buffer + n), from, fromLength});
                continue;
            }
        }
        dispatch(buffer, std::size_t(n), from, fromLength);
    }
    flushAll();
}

void QuicEndpoint::dispatch(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from,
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
    std::string key = cidKey(cid.dcid, cid.dcidlen);
    if (auto it = connections_.find(key); it != connections_.end()) {
        auto connection = it->second;
        // Established traffic goes at once. A handshake's waits its turn, and so does whatever
        // follows a datagram of the same connection that is still waiting, to keep their order.
        if (connection->state() == QuicConnection::State::handshaking
            || deferredPerConnection_.contains(connection.get()))
            defer(data, length, from, fromLength, std::move(connection), {}, false);
        else
            connection->receive(data, length, from, fromLength);
        return;
    }
    if (pendingInitials_.contains(key)) {
        defer(data, length, from, fromLength, nullptr, std::move(key), false);
        return;
    }
    admitFirstPacket(data, length, from, fromLength, key);
}

bool QuicEndpoint::defer(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from,
                         socklen_t fromLength, std::shared_ptr<QuicConnection> connection, std::string initial,
                         bool admitted)
{
    if (backlog_.size() >= maximumDeferredDatagrams || backlogBytes_ + length > maximumDeferredBytes)
        return false;
    std::size_t *share = nullptr;
    if (connection) {
        share = &deferredPerConnection_[connection.get()];
    } else if (admitted) {
        share = &(pendingInitials_[initial] = {hostOf(from), 0}).second;
    } else {
        share = &pendingInitials_.at(initial).second;
    }
    if (*share >= maximumDeferredPerConnection)
        return false;
    ++*share;
    backlogBytes_ += length;
    backlog_.push_back(
        {Bytes(data, data + length), from, fromLength, std::move(connection), std::move(initial), admitted});
    scheduleHandshakeTurn();
    return true;
}

void QuicEndpoint::scheduleHandshakeTurn()
{
    if (handshakeTurnScheduled_)
        return;
    handshakeTurnScheduled_ = true;
    // Behind the work posted already (the stream's writes among it), and the loop reads the
    // socket and serves its timer before the next turn.
    loop_.post([this, alive = alive_] {
        if (!*alive)
            return;
        handshakeTurnScheduled_ = false;
        runHandshakeTurn();
    });
}

void QuicEndpoint::runHandshakeTurn()
{
    const std::uint64_t start = runtime::monotonicNanoseconds();
    while (!backlog_.empty()) {
        Deferred item = std::move(backlog_.front());
        backlog_.pop_front();
        backlogBytes_ -= item.datagram.size();
        if (item.connection) {
            if (const auto it = deferredPerConnection_.find(item.connection.get());
                it != deferredPerConnection_.end() && --it->second == 0)
                deferredPerConnection_.erase(it);
        } else if (const auto it = pendingInitials_.find(item.initial); it != pendingInitials_.end()) {
            if (item.admitted)
                pendingInitials_.erase(it); // its connection is made now, under the same ID
            else
                --it->second.second;
        }
        auto connection = std::move(item.connection);
        if (!connection && item.admitted) {
            ngtcp2_pkt_hd header;
            if (ngtcp2_accept(&header, item.datagram.data(), item.datagram.size()) == 0)
                accept(item.datagram.data(), item.datagram.size(), item.from, item.fromLength, header);
        } else if (!connection) {
            // A repeat of a first packet: it goes to the connection that packet made, if any.
            if (const auto it = connections_.find(item.initial); it != connections_.end())
                connection = it->second;
        }
        if (connection)
            connection->receive(item.datagram.data(), item.datagram.size(), item.from, item.fromLength);
        if (runtime::monotonicNanoseconds() - start >= handshakeTurnBudgetNanoseconds)
            break;
    }
    flushAll();
    if (!backlog_.empty())
        scheduleHandshakeTurn();
}

void QuicEndpoint::admitFirstPacket(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from,
                                    socklen_t fromLength, const std::string &key)
{
    ngtcp2_pkt_hd header;
    if (ngtcp2_accept(&header, data, length) != 0)
        return; // not a client's Initial
    // A full queue drops the packet before the admission counts it: the client sends it again.
    if (backlog_.size() >= maximumDeferredDatagrams || backlogBytes_ + length > maximumDeferredBytes)
        return;
    // Refused before any TLS work: the packet is dropped and nothing is kept.
    const std::uint64_t now = runtime::monotonicNanoseconds();
    const auto verdict = admission_.admit(held(), hostOf(from), now);
    if (verdict == HandshakeAdmission::Verdict::admitInPlaceOfAnUnaccepted) {
        const auto unaccepted = std::find_if(served_.begin(), served_.end(), [](const auto &c) {
            return c->isOpen() && !c->isAccepted();
        });
        if (unaccepted != served_.end()) {
            const auto giving = *unaccepted; // held: the observer may let it go
            giving->giveWayToPinnedPeer();
        }
    } else if (verdict != HandshakeAdmission::Verdict::admit) {
        noteRefusal(verdict, now);
        return;
    }
    defer(data, length, from, fromLength, nullptr, key, true);
}

void QuicEndpoint::accept(const std::uint8_t *data, std::size_t length, const sockaddr_storage &from,
                          socklen_t fromLength, const ngtcp2_pkt_hd &header)
{
    auto connection = std::make_shared<QuicConnection>(*this, from, fromLength);
    if (!connection->create(&header))
        return;
    for (const auto &id : connection->connectionIds())
        connections_[id] = connection;
    served_.push_back(connection);
    connection->receive(data, length, from, fromLength);
}

std::vector<HandshakeAdmission::Held> QuicEndpoint::held()
{
    std::vector<HandshakeAdmission::Held> held;
    forEachConnection([&](const auto &c) {
        if (c->isOpen())
            held.push_back({hostOf(c->remote()), c->isAccepted()});
    });
    // Admitted first packets still queued hold their slots already.
    for (const auto &[key, pending] : pendingInitials_)
        held.push_back({pending.first, false});
    return held;
}

void QuicEndpoint::noteRefusal(HandshakeAdmission::Verdict verdict, std::uint64_t now)
{
    ++refusedSinceLog_;
    if (now - lastRefusalLog_ < 1'000'000'000)
        return;
    using Verdict = HandshakeAdmission::Verdict;
    if (verdict == Verdict::tooManyConnections)
        qCWarning(lcQuic, "Refusing new connections: %zu are held already (%zu refused)",
                  HandshakeAdmission::maximumConnections, refusedSinceLog_);
    else if (verdict == Verdict::tooManyFromHost)
        qCWarning(lcQuic, "Refusing new connections from a host that holds %zu without an accepted hello (%zu refused)",
                  HandshakeAdmission::maximumUnacceptedPerHost, refusedSinceLog_);
    else
        qCWarning(lcQuic, "Throttling handshakes of a host: more than %zu a second (%zu refused)",
                  HandshakeAdmission::handshakesPerHostPerSecond, refusedSinceLog_);
    refusedSinceLog_ = 0;
    lastRefusalLog_ = now;
}

void QuicEndpoint::sendVersionNegotiation(const ngtcp2_version_cid &cid, const sockaddr_storage &to, socklen_t toLength)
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

std::uint64_t QuicEndpoint::nextDeadline() const
{
    std::uint64_t next = held_.empty() ? UINT64_MAX : held_.front().due;
    if (client_)
        return std::min(next, client_->deadline());
    for (const auto &connection : served_)
        next = std::min(next, connection->deadline());
    return next;
}

void QuicEndpoint::onDeadline()
{
    const std::uint64_t now = runtime::monotonicNanoseconds();
    while (!held_.empty() && held_.front().due <= now) {
        Held held = std::move(held_.front());
        held_.pop_front();
        dispatch(held.datagram.data(), held.datagram.size(), held.from, held.fromLength);
    }
    forEachConnection([&](const auto &connection) { connection->handleDeadline(now); });
    collect();
    flushAll();
}

void QuicEndpoint::flushAll()
{
    forEachConnection([](const auto &connection) { connection->flush(); });
    collect();
}

// Forgets connections that have finished their closing or draining period.
void QuicEndpoint::collect()
{
    const auto gone = [](const std::shared_ptr<QuicConnection> &c) { return c->state() == QuicConnection::State::gone; };
    if (std::none_of(served_.begin(), served_.end(), gone))
        return;
    std::erase_if(connections_, [&](const auto &entry) { return gone(entry.second); });
    std::erase_if(served_, gone);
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
    auto endpoint = std::make_unique<QuicEndpoint>(loop, std::move(settings), observer, true);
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
                                         const std::string &address, std::uint16_t port,
                                         const std::string &localAddress)
{
    auto endpoint = std::make_unique<QuicEndpoint>(loop, std::move(settings), observer, false);
    socklen_t length = 0;
    const sockaddr_storage remote = resolveNumeric(address, port, length);
    if (localAddress.empty()) {
        endpoint->openSocket(reinterpret_cast<const sockaddr *>(&remote), length, true);
    } else {
        socklen_t localLength = 0;
        const sockaddr_storage local = resolveNumeric(localAddress, 0, localLength);
        endpoint->openSocket(reinterpret_cast<const sockaddr *>(&remote), length, true, &local, localLength);
    }
    endpoint->startClient();
    return endpoint;
}

} // namespace quorvel::transport::quic
