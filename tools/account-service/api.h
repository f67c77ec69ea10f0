#pragma once

#include "account_store.h"
#include "identity_token.h"

#include <functional>
#include <optional>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace quorvel::accountservice {

// Answers a request in place of its endpoint when it returns true.
using ReplyOverride = std::function<bool(const httplib::Request &, httplib::Response &)>;

// Registers every endpoint of the account API under /api/v1/. Without an identity token policy,
// Apple sign-in is refused as unavailable.
void installApi(httplib::Server &server, AccountStore &store, std::optional<IdentityTokenPolicy> applePolicy,
                ReplyOverride override);

} // namespace quorvel::accountservice
