/*
 * Publishes services through avahi-daemon and browses for them, behind the platform's discovery
 * interfaces. The advertiser and the browser each own an AvahiConnection, whose client states
 * drive them: running starts the work, connecting or failure drops the pointers that belonged to
 * the client. A browse event starts a resolver, a resolved sighting is stored, and the sightings
 * are then merged into one list of services for the changed callback. The state has no lock of its
 * own; it relies on the callbacks running one at a time under the connection's poll lock.
 */
#include "platform/linux/avahi_client.h"
#include "platform/service_discovery.h"

#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <QLoggingCategory>

#include <algorithm>
#include <map>
#include <tuple>

namespace quorvel::platform::linux_avahi {
namespace {

Q_LOGGING_CATEGORY(lcDiscovery, "com.nimbel.tessaro.Discovery")

DiscoveryError clientError(AvahiClient *client)
{
    // A null client means that none could be made, so there is no errno to read and it counts as a
    // missing daemon.
    return discoveryError(client ? avahi_client_errno(client) : AVAHI_ERR_NO_DAEMON);
}

// ---------------------------------------------------------------------------- advertiser

class AvahiAdvertiser final : public ServiceAdvertiser {
public:
    AvahiAdvertiser(ServiceRegistration registration, Callbacks callbacks)
        : registration_(std::move(registration)), callbacks_(std::move(callbacks)),
          connection_([this](AvahiClient *client, AvahiClientState state) { onClient(client, state); })
    {
        // Started in the body, once every field exists, because the first state can be reported
        // from inside start(), on the constructing thread. The owner's callbacks may therefore run
        // before the constructor returns.
        connection_.start();
    }

private:
    void onClient(AvahiClient *client, AvahiClientState state)
    {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            publish(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (group_) // the host name changes; publish again once running
                avahi_entry_group_reset(group_);
            break;
        case AVAHI_CLIENT_CONNECTING:
            group_ = nullptr; // went with the old client
            if (callbacks_.waiting)
                callbacks_.waiting(discoveryError(AVAHI_ERR_NO_DAEMON));
            break;
        case AVAHI_CLIENT_FAILURE:
            group_ = nullptr;
            fail(clientError(client));
            break;
        }
    }

    // Takes the client from the callback rather than from the connection, which has not stored its
    // pointer yet when the first state arrives from within avahi_client_new.
    void publish(AvahiClient *client)
    {
        if (!group_) {
            group_ = avahi_entry_group_new(client, groupCallback, this);
            if (!group_)
                return fail(clientError(client));
        }
        // Running can be reported again for the same client, and a group that still holds the
        // service must not get it twice. After a reset the group is empty, so the service is added
        // afresh.
        if (!avahi_entry_group_is_empty(group_))
            return;
        AvahiStringList *txt = nullptr;
        // A key without a value goes out as a bare key, which parseTxt reads back as nullopt. Each
        // call returns the new head of the list, so txt has to be reassigned.
        for (const auto &[key, value] : registration_.txt)
            txt = value ? avahi_string_list_add_pair(txt, key.c_str(), value->c_str())
                        : avahi_string_list_add(txt, key.c_str());
        int rv;
        while ((rv = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          AvahiPublishFlags(0), registration_.name.c_str(),
                                                          registration_.type.c_str(), nullptr, nullptr,
                                                          registration_.port, txt)) == AVAHI_ERR_COLLISION)
            rename(); // a local collision is reported at once
        avahi_string_list_free(txt);
        // An add that failed for another reason than a collision skips the commit, and a commit
        // error lands in the same rv. Success here is not yet publication: that comes with the
        // ESTABLISHED state in groupCallback.
        if (rv < 0 || (rv = avahi_entry_group_commit(group_)) < 0)
            fail(discoveryError(rv));
    }

    // Keeps the new name in registration_, so a later publish, even on a new client, starts from
    // it and the published callback reports it. Avahi counts upwards: "Desk" becomes "Desk #2",
    // then "Desk #3".
    void rename()
    {
        char *alternative = avahi_alternative_service_name(registration_.name.c_str());
        qCInfo(lcDiscovery) << "service name" << registration_.name.c_str() << "is taken; publishing as"
                            << alternative;
        registration_.name = alternative;
        avahi_free(alternative);
    }

    void fail(const DiscoveryError &error)
    {
        if (callbacks_.failed)
            callbacks_.failed(error);
    }

    static void groupCallback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *userData)
    {
        auto *self = static_cast<AvahiAdvertiser *>(userData);
        self->group_ = group; // the callback may come before avahi_entry_group_new returns
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            if (self->callbacks_.published)
                self->callbacks_.published(self->registration_.name);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Here the clash is with a name elsewhere on the network, found after the commit. The
            // reset must come before publish, which returns early while the group still has
            // entries.
            self->rename();
            avahi_entry_group_reset(group);
            self->publish(avahi_entry_group_get_client(group));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail(clientError(avahi_entry_group_get_client(group)));
            break;
        default:
            break;
        }
    }

    ServiceRegistration registration_;
    Callbacks callbacks_;
    // Belongs to the client, which frees it with itself; that is why onClient sets it to null
    // without freeing it.
    AvahiEntryGroup *group_ = nullptr;
    AvahiConnection connection_; // last: its thread stops before the fields above go
};

// ---------------------------------------------------------------------------- browser

std::string formatAddress(const AvahiAddress *address, AvahiIfIndex interface)
{
    char text[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(text, sizeof text, address);
    std::string result = text;
    // A link-local IPv6 address is only reachable through its interface.
    if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
        (address->data.ipv6.address[1] & 0xc0) == 0x80)
        result += "%" + std::to_string(interface);
    return result;
}

TxtRecord parseTxt(AvahiStringList *list)
{
    TxtRecord txt;
    for (AvahiStringList *item = list; item; item = avahi_string_list_get_next(item)) {
        char *key = nullptr;
        char *value = nullptr;
        // "key=" gives an empty string and a bare "key" gives nullopt, so the two stay distinct.
        // Both strings are allocated for the caller and are copied before they are freed.
        if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0 && key) {
            // The first of repeated keys counts, as DNS-SD says.
            txt.emplace(key, value ? std::optional<std::string>(value) : std::nullopt);
        }
        avahi_free(key);
        avahi_free(value);
    }
    return txt;
}

class AvahiBrowser final : public ServiceBrowser {
public:
    AvahiBrowser(std::string type, Callbacks callbacks)
        : type_(std::move(type)), callbacks_(std::move(callbacks)),
          connection_([this](AvahiClient *client, AvahiClientState state) { onClient(client, state); })
    {
        connection_.start();
    }

private:
    // One sighting of a service: the same service shows once per interface and protocol.
    using SightingKey = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
    using ServiceKey = std::tuple<std::string, std::string, std::string>;

    void onClient(AvahiClient *client, AvahiClientState state)
    {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // The same client can return to running after a host name change, and its browser is
            // still at work then. A new client finds browser_ cleared by forgetAll, so ready is
            // called again after a reconnection.
            if (!browser_) {
                browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                                     nullptr, AvahiLookupFlags(0), browseCallback, this);
                if (!browser_)
                    return fail(clientError(client));
                if (callbacks_.ready)
                    callbacks_.ready();
            }
            break;
        case AVAHI_CLIENT_CONNECTING:
            forgetAll(); // the browser and resolvers went with the old client
            if (callbacks_.waiting)
                callbacks_.waiting(discoveryError(AVAHI_ERR_NO_DAEMON));
            break;
        case AVAHI_CLIENT_FAILURE:
            forgetAll();
            fail(clientError(client));
            break;
        default:
            break;
        }
    }

    // Drops the pointers without freeing them, as the client owns what they point to. The owner
    // gets an empty list if any service had been resolved, and no call otherwise.
    void forgetAll()
    {
        browser_ = nullptr;
        resolvers_.clear();
        const bool hadServices = !sightings_.empty();
        sightings_.clear();
        order_.clear();
        if (hadServices)
            report();
    }

    void fail(const DiscoveryError &error)
    {
        if (callbacks_.failed)
            callbacks_.failed(error);
    }

    void report()
    {
        if (!callbacks_.changed)
            return;
        std::vector<DiscoveredService> services;
        // Services appear in the order they were first resolved. For each, the map's order picks
        // the sighting: lowest interface index first, then protocol. One seen on interfaces 2 and
        // 3 is therefore listed once, with its address from 2.
        for (const auto &key : order_) {
            // The first sighting that resolved stands for the service.
            for (const auto &[sighting, service] : sightings_)
                if (std::tie(std::get<2>(sighting), std::get<3>(sighting), std::get<4>(sighting)) ==
                    std::tie(std::get<0>(key), std::get<1>(key), std::get<2>(key))) {
                    services.push_back(service);
                    break;
                }
        }
        callbacks_.changed(services);
    }

    void added(const SightingKey &sighting, DiscoveredService service)
    {
        // Copied out before the move below empties the service's strings.
        const ServiceKey key{service.name, service.type, service.domain};
        sightings_[sighting] = std::move(service);
        if (std::find(order_.begin(), order_.end(), key) == order_.end())
            order_.push_back(key);
        report();
    }

    void removed(const SightingKey &sighting)
    {
        // A resolver still waiting is freed, or its late answer would add the vanished sighting
        // again.
        if (auto it = resolvers_.find(sighting); it != resolvers_.end()) {
            avahi_service_resolver_free(it->second);
            resolvers_.erase(it);
        }
        // A sighting that had not resolved was not in the list, so there is nothing to report.
        if (sightings_.erase(sighting) == 0)
            return;
        const ServiceKey key{std::get<2>(sighting), std::get<3>(sighting), std::get<4>(sighting)};
        // The service keeps its place while another sighting remains. If it was seen on interfaces
        // 2 and 3 and 2 goes, the report below lists it with the address from 3.
        const bool stillSeen = std::any_of(sightings_.begin(), sightings_.end(), [&](const auto &entry) {
            return std::tie(std::get<2>(entry.first), std::get<3>(entry.first), std::get<4>(entry.first)) ==
                   std::tie(std::get<0>(key), std::get<1>(key), std::get<2>(key));
        });
        if (!stillSeen)
            std::erase(order_, key);
        report();
    }

    static void browseCallback(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                               AvahiLookupResultFlags, void *userData)
    {
        auto *self = static_cast<AvahiBrowser *>(userData);
        AvahiClient *client = avahi_service_browser_get_client(browser);
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            const SightingKey sighting{interface, protocol, name, type, domain};
            // One resolver per sighting is enough; storing a second would overwrite the pointer to
            // the first.
            if (self->resolvers_.count(sighting))
                break;
            if (auto *resolver = avahi_service_resolver_new(client, interface, protocol, name, type, domain,
                                                            AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), resolveCallback,
                                                            self))
                self->resolvers_[sighting] = resolver;
            else
                qCWarning(lcDiscovery) << "cannot resolve" << name << ":" << avahi_strerror(avahi_client_errno(client));
            break;
        }
        case AVAHI_BROWSER_REMOVE:
            self->removed(SightingKey{interface, protocol, name, type, domain});
            break;
        case AVAHI_BROWSER_FAILURE:
            self->fail(clientError(client));
            break;
        default:
            break;
        }
    }

    static void resolveCallback(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                                const char *, const AvahiAddress *address, std::uint16_t port, AvahiStringList *txt,
                                AvahiLookupResultFlags, void *userData)
    {
        auto *self = static_cast<AvahiBrowser *>(userData);
        const SightingKey sighting{interface, protocol, name, type, domain};
        // One answer is taken per resolver. Its entry goes before the resolver is freed below, or
        // removed() could free the same pointer again.
        self->resolvers_.erase(sighting);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            self->added(sighting, DiscoveredService{name, type, domain, formatAddress(address, interface), port,
                                                    parseTxt(txt)});
        } else {
            qCWarning(lcDiscovery) << "resolving" << name << "failed:"
                                   << avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver)));
        }
        // Freed last, since the failure branch still reaches the client through it.
        avahi_service_resolver_free(resolver);
    }

    std::string type_;
    Callbacks callbacks_;
    AvahiServiceBrowser *browser_ = nullptr;
    // Lookups still awaiting an answer; a sighting moves from here to sightings_ once it resolves.
    std::map<SightingKey, AvahiServiceResolver *> resolvers_;
    std::map<SightingKey, DiscoveredService> sightings_;
    std::vector<ServiceKey> order_;
    AvahiConnection connection_; // last: its thread stops before the fields above go
};

// Holds no state: each advertiser or browser has its own connection and poll thread, and does not
// refer back to this object.
class AvahiServiceDiscovery final : public ServiceDiscovery {
public:
    std::unique_ptr<ServiceAdvertiser> advertise(ServiceRegistration registration,
                                                 ServiceAdvertiser::Callbacks callbacks) override
    {
        return std::make_unique<AvahiAdvertiser>(std::move(registration), std::move(callbacks));
    }
    std::unique_ptr<ServiceBrowser> browse(std::string type, ServiceBrowser::Callbacks callbacks) override
    {
        return std::make_unique<AvahiBrowser>(std::move(type), std::move(callbacks));
    }
};

} // namespace
} // namespace quorvel::platform::linux_avahi

namespace quorvel::platform {

std::shared_ptr<ServiceDiscovery> systemServiceDiscovery()
{
    return std::make_shared<linux_avahi::AvahiServiceDiscovery>();
}

} // namespace quorvel::platform
