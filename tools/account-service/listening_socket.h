#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace quorvel::accountservice {

// The listening socket systemd passed when it started the service for a connection to its socket
// unit: the environment's LISTEN_PID is this process and LISTEN_FDS is 1, so the socket is
// descriptor 3. Both variables (and LISTEN_FDNAMES) are unset once read, whatever they held.
// None otherwise; throws when descriptor 3 is not a listening TCP socket.
std::optional<int> activationSocket();

// A TCP socket listening on the host and port (0: a free one), with a listen queue deep enough
// for a burst of connections, which the guard admits itself; -1 when none can be made.
int listenOn(const std::string &host, int port);

// A socket address as text (IPv6 without brackets); an IPv4 client of a dual-stack socket as
// IPv4, so that it is the same address whichever socket it came through. Empty for other kinds.
std::string addressText(const sockaddr_storage &address, int *port = nullptr);

// Where a listening socket is bound: its address as text (IPv6 without brackets) and port.
struct BoundAddress {
    std::string host;
    int port = 0;
};
BoundAddress boundAddressOf(int sock);

// A folder only this user may enter, for the private socket on which httplib hears the guard:
// under $XDG_RUNTIME_DIR when that is usable, else /tmp. Removed, with the socket, on destruction.
class PrivateSocketFolder {
public:
    PrivateSocketFolder();
    ~PrivateSocketFolder();
    PrivateSocketFolder(const PrivateSocketFolder &) = delete;
    PrivateSocketFolder &operator=(const PrivateSocketFolder &) = delete;

    const std::string &socketPath() const { return socket_; }

private:
    std::string folder_;
    std::string socket_;
};

} // namespace quorvel::accountservice
