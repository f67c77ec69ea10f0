/*
 * Obtains the service's TCP listener, either inherited from systemd or bound here, reads socket
 * addresses back as text and port, and makes the private folder for a local socket. Either
 * listener is handed over open, for the caller to close. Asking the kernel for the bound address
 * afterwards is what reveals the port chosen for a 0.
 */
#include "listening_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace quorvel::accountservice {

std::optional<int> activationSocket()
{
    const char *pid = std::getenv("LISTEN_PID");
    const char *fds = std::getenv("LISTEN_FDS");
    // Settled before the unsetenv calls, after which the getenv pointers may no longer be read. A
    // child inherits these variables, so the pid shows whether they were meant for this process.
    const bool activated = pid && fds && std::string(pid) == std::to_string(::getpid()) && std::string(fds) == "1";
    // Nothing this process starts may take the socket for its own.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!activated)
        return std::nullopt;
    constexpr int sock = 3;
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    sockaddr_storage address{};
    socklen_t addressLength = sizeof address;
    // The comma expression resets length, which the call before it wrote to. A Unix stream socket
    // can pass both option tests, so the address family is checked as well.
    if (::getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM
        || (length = sizeof listening, ::getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length)) != 0
        || !listening || ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &addressLength) != 0
        || (address.ss_family != AF_INET && address.ss_family != AF_INET6))
        throw std::runtime_error("descriptor 3 from socket activation is not a listening TCP socket");
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    return sock;
}

int listenOn(const std::string &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int sock = -1;
    // Stops at the first address that both binds and listens. A failed one is closed and sock goes
    // back to -1, which keeps the loop going and is the result when none works.
    for (const addrinfo *at = found; at && sock < 0; at = at->ai_next) {
        sock = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (sock < 0)
            continue;
        // SO_REUSEADDR lets a restarted service bind again while old connections on the port
        // linger in TIME_WAIT.
        const int on = 1, off = 0;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // "::" takes IPv4 clients too, as the service did when httplib bound it.
        if (at->ai_family == AF_INET6)
            ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (::bind(sock, at->ai_addr, at->ai_addrlen) != 0 || ::listen(sock, SOMAXCONN) != 0) {
            ::close(sock);
            sock = -1;
        }
    }
    ::freeaddrinfo(found);
    return sock;
}

std::string addressText(const sockaddr_storage &address, int *port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
            ::inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        if (port)
            *port = ntohs(in6.sin6_port);
    } else if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        if (port)
            *port = ntohs(in.sin_port);
    }
    return text;
}

BoundAddress boundAddressOf(int sock)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    BoundAddress bound;
    // If the call fails, the host stays empty and the port 0.
    if (::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        bound.host = addressText(address, &bound.port);
    return bound;
}

PrivateSocketFolder::PrivateSocketFolder()
{
    // The socket's whole path must fit a socket address.
    const std::size_t room = sizeof(sockaddr_un::sun_path) - sizeof "/quorvel-account-service-socket.XXXXXX/http";
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat status {};
    // On Linux sun_path holds 108 bytes and the suffix with its terminating NUL takes 44, so a
    // runtime path of up to 64 characters fits; a longer one falls back to /tmp.
    const bool usable = runtime && *runtime == '/' && std::string(runtime).size() <= room
                        && ::stat(runtime, &status) == 0 && S_ISDIR(status.st_mode)
                        && ::access(runtime, W_OK | X_OK) == 0;
    std::string folder = std::string(usable ? runtime : "/tmp") + "/quorvel-account-service-socket.XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder with mode 0700, so the final name
    // is known just after it.
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("cannot make a private folder for the service's socket in " + folder);
    folder_ = folder;
    socket_ = folder_ + "/http";
}

// The socket goes first, since rmdir removes only an empty folder. Failures are ignored.
PrivateSocketFolder::~PrivateSocketFolder()
{
    ::unlink(socket_.c_str());
    ::rmdir(folder_.c_str());
}

} // namespace quorvel::accountservice
