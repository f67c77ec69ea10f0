/*
 * Picks the base URL of the account service from the environment, the build or a loopback default,
 * and separately judges whether a URL may carry secrets. A candidate that does not qualify is
 * skipped silently, so choosing always ends in a URL. The choice does not consult
 * permitsSecrets(); that check is left to the caller.
 */
#include "accounts/service_address.h"

#include "accounts/default_service_port.h"

#include <QHostAddress>

#ifndef QUORVEL_API_BASE_URL
#define QUORVEL_API_BASE_URL ""
#endif

namespace quorvel::accounts {
namespace {

std::optional<QUrl> qualifying(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    const QUrl url(*value, QUrl::StrictMode);
    // A value without a scheme, such as "localhost/api", parses as a relative URL and is passed
    // over for the next source.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

} // namespace

QUrl ServiceAddress::builtInDefault()
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(defaultAccountServicePort);
    return url;
}

QUrl ServiceAddress::choose(const std::optional<QString> &environmentValue, const std::optional<QString> &buildValue)
{
    if (auto url = qualifying(environmentValue))
        return *url;
    if (auto url = qualifying(buildValue))
        return *url;
    return builtInDefault();
}

QUrl ServiceAddress::fromEnvironment()
{
    std::optional<QString> environmentValue;
    if (qEnvironmentVariableIsSet(environmentVariable))
        environmentValue = qEnvironmentVariable(environmentVariable);
    return choose(environmentValue, QStringLiteral(QUORVEL_API_BASE_URL));
}

bool ServiceAddress::permitsSecrets(const QUrl &baseURL)
{
    const QString scheme = baseURL.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = baseURL.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace quorvel::accounts
