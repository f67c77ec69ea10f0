/*
 * Compares application records and converts lists of them to and from JSON. Encoding uses
 * ordered_json, which keeps keys in the order they are inserted. Decoding is all or nothing: one
 * bad entry rejects the whole list, so a caller never receives a shortened one.
 */
#include "accounts/managed_app.h"

#include <nlohmann/json.hpp>

namespace quorvel::accounts {
namespace {

using json = nlohmann::json;

// The plain comparison spares identical strings the normalization. "é" as one code point equals
// "e" plus a combining accent, but case still matters.
bool canonicallyEqual(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// An empty string counts as present.
std::optional<QString> stringField(const json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

bool ManagedApp::operator==(const ManagedApp &other) const
{
    return canonicallyEqual(id, other.id) && canonicallyEqual(name, other.name)
           && canonicallyEqual(subtitle, other.subtitle) && canonicallyEqual(path, other.path)
           && canonicallyEqual(systemSymbol, other.systemSymbol);
}

QByteArray encodeManagedApps(const std::vector<ManagedApp> &apps)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ManagedApp &app : apps)
        array.push_back({{"id", app.id.toStdString()},
                         {"name", app.name.toStdString()},
                         {"subtitle", app.subtitle.toStdString()},
                         {"path", app.path.toStdString()},
                         {"systemSymbol", app.systemSymbol.toStdString()}});
    return QByteArray::fromStdString(array.dump());
}

std::optional<std::vector<ManagedApp>> decodeManagedApps(const QByteArray &bytes)
{
    // With exceptions off, malformed or empty input yields a discarded value, which the array test
    // also rejects. The input "[]" gives an empty list, not a failure.
    const json array = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!array.is_array())
        return std::nullopt;
    std::vector<ManagedApp> apps;
    apps.reserve(array.size());
    for (const json &object : array) {
        if (!object.is_object())
            return std::nullopt;
        auto id = stringField(object, "id");
        auto name = stringField(object, "name");
        auto subtitle = stringField(object, "subtitle");
        auto path = stringField(object, "path");
        auto systemSymbol = stringField(object, "systemSymbol");
        if (!id || !name || !subtitle || !path || !systemSymbol)
            return std::nullopt;
        // Filled by position, so this must follow the member order of ManagedApp; with five
        // strings, a swap would still compile.
        apps.push_back({std::move(*id), std::move(*name), std::move(*subtitle), std::move(*path), std::move(*systemSymbol)});
    }
    return apps;
}

} // namespace quorvel::accounts
