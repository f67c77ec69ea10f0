/*
 * Supplies the certificate and private key this installation presents in TLS, keeping both in the
 * keychain under a label built from an identifier in the settings. A request first looks for a
 * stored key and certificate that belong together; when there is no such pair, it clears what is
 * left under the label, creates a new key and self-signed certificate, and reads them back. One
 * mutex covers the label and this whole sequence. Failures in the keychain, the key or the
 * certificate surface as IdentityError, whose text is composed when it is constructed.
 */
#include "transport/tls_identity.h"

#include "platform/crypto.h"

#include <QDateTime>
#include <QUuid>

#include <chrono>

namespace quorvel::transport {

using platform::KeychainItemClass;
using platform::KeychainQuery;
using platform::KeychainStatus;
using Operation = TLSIdentity::IdentityError::Operation;

namespace {

// The status of a keychain identity that cannot be handed to TLS.
constexpr std::int32_t invalidIdentityStatus = -67671;
constexpr const char *keyExportFailure = "无法生成或导出 P-256 私钥";

std::string statusMessage(std::int32_t status)
{
    return platform::keychainStatusMessage(static_cast<KeychainStatus>(status)).value_or("未知钥匙串错误");
}

// Picks the text by the alternative the variant holds. A convert failure with status -67671, for
// example, reads "本机 TLS 身份转换失败：-67671（…）", with the keychain's own message or the fallback in the
// brackets.
std::string describe(const TLSIdentity::IdentityError::Case &error)
{
    using Error = TLSIdentity::IdentityError;
    if (const auto *keyGeneration = std::get_if<Error::KeyGeneration>(&error))
        return "本机 TLS 私钥生成失败：" + keyGeneration->message;
    if (const auto *keychain = std::get_if<Error::Keychain>(&error)) {
        return std::string("本机 TLS 身份") + Error::operationText(keychain->operation) + "失败："
            + std::to_string(keychain->status) + "（" + statusMessage(keychain->status) + "）";
    }
    return "本机 TLS 证书生成失败";
}

platform::Bytes utf8(const std::string &text) { return {text.begin(), text.end()}; }

std::unique_ptr<QSettings> openStandardSettings() { return std::make_unique<QSettings>(); }

} // namespace

// The base class is initialised before error_, so describe() reads the argument before it is moved
// from.
TLSIdentity::IdentityError::IdentityError(Case error)
    : std::runtime_error(describe(error))
    , error_(std::move(error))
{
}

const char *TLSIdentity::IdentityError::operationText(Operation operation)
{
    switch (operation) {
    case Operation::read: return "读取";
    case Operation::convert: return "转换";
    case Operation::saveCertificate: return "保存证书";
    case Operation::cleanUpLeftovers: return "清理残留身份";
    }
    return "";
}

TLSIdentity::TLSIdentity(platform::Keychain &keychain)
    : TLSIdentity(keychain, openStandardSettings)
{
}

TLSIdentity::TLSIdentity(platform::Keychain &keychain, SettingsFactory openSettings)
    : keychain_(keychain)
    , openSettings_(std::move(openSettings))
{
}

// Takes the lock here because localIdentity() calls makeLabel() with mutex_ already held.
std::string TLSIdentity::label() const
{
    std::lock_guard lock(mutex_);
    return makeLabel();
}

// The caller must hold mutex_: otherwise two first calls could each find no identifier and build
// different labels.
std::string TLSIdentity::makeLabel() const
{
    const auto settings = openSettings_();
    auto identifier = settings->value(installationIdKey).toString();
    if (identifier.isEmpty()) {
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        settings->setValue(installationIdKey, identifier);
        // Written out at once, since a later run can find the stored identity only through this
        // identifier.
        settings->sync();
    }
    return labelPrefix + identifier.toStdString();
}

// The lock spans lookup, cleanup and creation, so concurrent callers on this object cannot both
// find nothing and delete each other's new items.
LocalIdentity TLSIdentity::localIdentity()
{
    std::lock_guard lock(mutex_);
    const auto label = makeLabel();
    try {
        return identityFromKeychain(label);
    } catch (const IdentityError &error) {
        // Only "not found" leads to creation. Any other read or conversion failure is passed on
        // before the deletion below, so a keychain that merely cannot be read does not cost the
        // installation its identity.
        if (error.error() != IdentityError::Case(IdentityError::Keychain{Operation::read, toRaw(KeychainStatus::itemNotFound)}))
            throw;
    }

    // "Not found" also covers a key without its certificate, or a pair that does not match; such
    // remains go before new items are added under the same label.
    deleteLocalIdentityComponents(label);
    try {
        createIdentity(label);
        return identityFromKeychain(label);
    } catch (...) {
        // Nothing of a half-made identity may stay behind; the original failure is what counts.
        try {
            deleteLocalIdentityComponents(label);
        } catch (const IdentityError &) {
        }
        throw;
    }
}

LocalIdentity TLSIdentity::identityFromKeychain(const std::string &label)
{
    const auto certificates = keychain_.copyMatching({KeychainItemClass::certificate, {.label = label}});
    if (certificates.status != KeychainStatus::success)
        throw IdentityError::keychain(Operation::read, certificates.status);
    const auto keys = keychain_.copyMatching({KeychainItemClass::key, {.label = label}});
    if (keys.status != KeychainStatus::success)
        throw IdentityError::keychain(Operation::read, keys.status);
    if (certificates.items.empty() || keys.items.empty())
        throw IdentityError::keychain(Operation::read, 0);

    // The identity is a certificate together with the private key of its public key.
    for (const auto &keyItem : keys.items) {
        // An item that does not parse as a P-256 key is passed over, so it cannot hide a usable
        // one after it.
        auto privateKey = platform::P256PrivateKey::fromPkcs8Der(keyItem.data);
        if (!privateKey)
            continue;
        platform::Bytes publicKey;
        try {
            publicKey = privateKey->publicKeyDer();
        } catch (const platform::CryptoError &) {
            continue;
        }
        for (const auto &certificateItem : certificates.items) {
            // Both sides are DER public keys, compared byte for byte; the first match in keychain
            // order is returned.
            if (platform::certificatePublicKeyDer(certificateItem.data) != publicKey)
                continue;
            try {
                return {certificateItem.data, privateKey->pkcs8Der()};
            } catch (const platform::CryptoError &) {
                // The pair exists but its key cannot be exported. Reporting convert rather than
                // "not found" keeps localIdentity() from replacing it.
                throw IdentityError::keychain(Operation::convert, invalidIdentityStatus);
            }
        }
    }
    // Items exist but none belong together: the same status as for missing ones, which makes
    // localIdentity() start afresh.
    throw IdentityError::keychain(Operation::read, KeychainStatus::itemNotFound);
}

void TLSIdentity::createIdentity(const std::string &label)
{
    std::optional<platform::P256PrivateKey> privateKey;
    try {
        privateKey = platform::P256PrivateKey::generate();
    } catch (const platform::CryptoError &error) {
        throw IdentityError::keyGeneration(error.description());
    }
    platform::Bytes privateKeyDer;
    try {
        privateKeyDer = privateKey->pkcs8Der();
    } catch (const platform::CryptoError &) {
        throw IdentityError::keyGeneration(keyExportFailure);
    }
    // The label is what identityFromKeychain() searches by, the application tag what
    // deleteLocalIdentityComponents() deletes by, so the key needs both.
    const auto stored = keychain_.add(
        {KeychainItemClass::key, {.label = label, .applicationTag = utf8(label)}, std::move(privateKeyDer)});
    if (stored != KeychainStatus::success) {
        throw IdentityError::keyGeneration(statusMessage(toRaw(stored)) + "（" + std::to_string(toRaw(stored)) + "）");
    }
    platform::Bytes publicKey;
    try {
        publicKey = privateKey->publicKeyDer();
    } catch (const platform::CryptoError &) {
        throw IdentityError::keyGeneration(keyExportFailure);
    }

    // Valid for 365 calendar days in the user's time zone, to the second.
    const auto now = QDateTime::currentDateTime();
    // addDays() keeps the local clock time, so the span differs from 31,536,000 seconds if the
    // zone's UTC offset differs between the two dates.
    const platform::SelfSignedCertificateFields fields{
        .commonName = label,
        .serialNumber = platform::randomBytes(16),
        .notBefore = std::chrono::sys_seconds(std::chrono::seconds(now.toSecsSinceEpoch())),
        .notAfter = std::chrono::sys_seconds(std::chrono::seconds(now.addDays(365).toSecsSinceEpoch())),
        .dnsName = dnsName,
    };
    const auto certificate = platform::makeSelfSignedCertificate(*privateKey, fields);
    // Checked before saving, because identityFromKeychain() pairs by public key and would never
    // find a certificate carrying another one.
    if (platform::certificatePublicKeyDer(certificate) != publicKey)
        throw IdentityError::certificate();

    const auto saved = keychain_.add({KeychainItemClass::certificate, {.label = label}, certificate});
    if (saved != KeychainStatus::success)
        throw IdentityError::keychain(Operation::saveCertificate, saved);
}

// May run with nothing stored, as "not found" counts as done. Another status throws at once,
// leaving any later query unattempted.
void TLSIdentity::deleteLocalIdentityComponents(const std::string &label)
{
    const KeychainQuery leftovers[] = {
        {KeychainItemClass::certificate, {.label = label}},
        {KeychainItemClass::key, {.applicationTag = utf8(label)}},
    };
    for (const auto &query : leftovers) {
        const auto status = keychain_.delete_(query);
        if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
            throw IdentityError::keychain(Operation::cleanUpLeftovers, status);
    }
}

} // namespace quorvel::transport
