#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// An error of local service discovery, with a DNS-SD style code.
struct DiscoveryError {
    int code = 0;
    std::string description;
    bool operator==(const DiscoveryError &) const = default;
};

namespace dns_sd_error {
inline constexpr int unknown = -65537;
inline constexpr int nameConflict = -65548;
inline constexpr int serviceNotRunning = -65563;
inline constexpr int policyDenied = -65570;
} // namespace dns_sd_error

// TXT entries: a key with a value, or a key alone (no value).
using TxtRecord = std::map<std::string, std::optional<std::string>>;

struct ServiceRegistration {
    std::string name;
    std::string type; // e.g. "_tessaro._udp"
    std::uint16_t port = 0;
    TxtRecord txt;
};

// A published service; destroying it withdraws the service. Callbacks run on a discovery
// thread of its own, never after destruction has returned.
class ServiceAdvertiser {
public:
    struct Callbacks {
        std::function<void(const std::string &name)> published; // under this name (after renames)
        std::function<void(const DiscoveryError &)> waiting;     // the discovery service is unavailable
        std::function<void(const DiscoveryError &)> failed;      // publishing has ended
    };
    virtual ~ServiceAdvertiser() = default;
};

// One service found by a browse, resolved to a numeric address.
struct DiscoveredService {
    std::string name;
    std::string type;
    std::string domain;
    std::string address; // numeric; an IPv6 link-local address carries its "%interface-index"
    std::uint16_t port = 0;
    TxtRecord txt;
    bool operator==(const DiscoveredService &) const = default;
};

// A running browse; destroying it stops the browse. Callbacks as for ServiceAdvertiser.
class ServiceBrowser {
public:
    struct Callbacks {
        std::function<void()> ready;
        std::function<void(const DiscoveryError &)> waiting;
        std::function<void(const DiscoveryError &)> failed;
        // The whole current list, once per service however many interfaces and protocols it
        // is seen on, in the order the services were first found.
        std::function<void(const std::vector<DiscoveredService> &)> changed;
    };
    virtual ~ServiceBrowser() = default;
};

class ServiceDiscovery {
public:
    virtual ~ServiceDiscovery() = default;
    virtual std::unique_ptr<ServiceAdvertiser> advertise(ServiceRegistration registration,
                                                         ServiceAdvertiser::Callbacks callbacks) = 0;
    // Browses `type` in the default domain.
    virtual std::unique_ptr<ServiceBrowser> browse(std::string type, ServiceBrowser::Callbacks callbacks) = 0;
};

// The system's service discovery (avahi-daemon on Linux).
std::shared_ptr<ServiceDiscovery> systemServiceDiscovery();

} // namespace quorvel::platform
