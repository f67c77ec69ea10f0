#include "transport/certificate_trust_manager.h"

#include "platform/crypto.h"

namespace quorvel::transport {

using platform::KeychainItemClass;
using platform::KeychainStatus;

CertificateTrustManager::CertificateTrustManager(platform::Keychain &keychain)
    : keychain_(keychain)
{
}

std::string CertificateTrustManager::fingerprint(const Bytes &certificateDer)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : platform::sha256(certificateDer)) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

bool CertificateTrustManager::verify(const std::vector<Bytes> &chainDer)
{
    try {
        return decide(chainDer);
    } catch (...) {
        return false;    // an error is never an acceptance
    }
}

bool CertificateTrustManager::decide(const std::vector<Bytes> &chainDer)
{
    if (chainDer.empty())
        return false;
    const auto &leaf = chainDer.front();
    const auto subject = platform::certificateCommonName(leaf);
    if (!subject || subject->empty())
        return false;
    const auto presented = fingerprint(leaf);

    std::lock_guard lock(mutex_);
    std::string pinned;
    switch (storedFingerprint(*subject, pinned)) {
    case Lookup::found: return pinned == presented;
    case Lookup::absent: return store(presented, *subject);
    case Lookup::failed: return false;    // a pin we cannot read is not an absent one
    }
    return false;
}

CertificateTrustManager::Lookup CertificateTrustManager::storedFingerprint(const std::string &subject, std::string &fingerprint)
{
    const auto matches = keychain_.copyMatching({KeychainItemClass::genericPassword, {.service = service, .account = subject}});
    if (matches.status == KeychainStatus::itemNotFound)
        return Lookup::absent;
    if (matches.status != KeychainStatus::success || matches.items.empty())
        return Lookup::failed;
    const auto &data = matches.items.front().data;
    fingerprint.assign(data.begin(), data.end());
    return Lookup::found;
}

bool CertificateTrustManager::store(const std::string &fingerprint, const std::string &subject)
{
    // Only an add: a pin that appeared since the look-up is refused as a duplicate, never replaced.
    const platform::KeychainItem pin{KeychainItemClass::genericPassword,
                                     {.service = service, .account = subject},
                                     {fingerprint.begin(), fingerprint.end()}};
    return keychain_.add(pin) == KeychainStatus::success;
}

bool CertificateTrustManager::resetTrustedPeers()
{
    std::lock_guard lock(mutex_);
    const auto status = keychain_.delete_({KeychainItemClass::genericPassword, {.service = service}});
    return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
}

} // namespace quorvel::transport
