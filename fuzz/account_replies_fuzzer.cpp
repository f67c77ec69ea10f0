// The client's reading of account-service replies on arbitrary bytes: every reader answers
// nothing or throws AuthError, never anything else, and what it reads writes and reads back to
// itself.
#include "accounts/errors.h"
#include "accounts/managed_app.h"
#include "accounts/models.h"
#include "accounts/service_replies.h"

#include <cstdlib>

using namespace quorvel::accounts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    tokenPairFromReply(bytes);
    verificationCodeReceiptFromReply(bytes);
    apiErrorFromReply(bytes);
    if (const auto user = authUserFromReply(bytes); user && authUserFromJson(toJson(*user)) != user)
        std::abort();
    try {
        if (const auto value = commonInfoValueFromReply(bytes, QStringLiteral("mac.shortcuts.v1")); value && !parseReply(*value))
            std::abort();
    } catch (const AuthError &) {
    }
    if (const auto apps = decodeManagedApps(bytes); apps && decodeManagedApps(encodeManagedApps(*apps)) != apps)
        std::abort();
    if (const auto session = decodeSession(bytes); session && decodeSession(encodeSession(*session)) != session)
        std::abort();
    return 0;
}
