#pragma once

#include "account_store.h"
#include "identity_token.h"

#include <optional>

namespace httplib {
class Server;
}

namespace quorvel::accountservice {

// Registers every endpoint of the account API under /api/v1/. Without an identity token policy,
// Apple sign-in is refused as unavailable.
void installApi(httplib::Server &server, AccountStore &store, std::optional<IdentityTokenPolicy> applePolicy);

} // namespace quorvel::accountservice
