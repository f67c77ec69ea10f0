#include "transport/certificate_trust_manager.h"

#include "platform/crypto.h"

#include <QLoggingCategory>

namespace quorvel::transport {

namespace {

Q_LOGGING_CATEGORY(lcTrust, "com.nimbel.tessaro.PeerTrust")

using platform::KeychainItemClass;
using platform::KeychainStatus;

// The next code point of UTF-8 text at `at`, which moves past it; none for invalid text.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t &at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (!length || at + length > text.size())
        return std::nullopt;
    char32_t codePoint = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return std::nullopt;
        codePoint = codePoint << 6 | (byte(at + i) & 0x3f);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return std::nullopt;
    at += length;
    return codePoint;
}

bool isControl(char32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f);
}

platform::KeychainQuery pinQuery(std::optional<std::string> subject = std::nullopt)
{
    return {KeychainItemClass::genericPassword, {.service = CertificateTrustManager::service, .account = std::move(subject)}};
}

} // namespace

CertificateTrustManager::CertificateTrustManager(platform::Keychain &keychain)
    : keychain_(keychain)
{
    {
        std::lock_guard keychainLock(keychainMutex_);
        load();
    }
    writer_ = std::jthread([this](std::stop_token stop) { runWriter(stop); });
}

CertificateTrustManager::~CertificateTrustManager()
{
    writer_.request_stop();
    workChanged_.notify_all();
}

void CertificateTrustManager::setPinLimitHandler(PinLimitHandler handler)
{
    std::lock_guard lock(mutex_);
    pinLimitHandler_ = std::move(handler);
}

void CertificateTrustManager::setUnstoredPinHandler(UnstoredPinHandler handler)
{
    std::lock_guard lock(mutex_);
    unstoredPinHandler_ = std::move(handler);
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

bool CertificateTrustManager::isAcceptableSubject(std::string_view subject)
{
    if (subject.empty() || subject.size() > maximumSubjectBytes)
        return false;
    for (std::size_t at = 0; at < subject.size();) {
        const auto codePoint = nextCodePoint(subject, at);
        if (!codePoint || isControl(*codePoint))
            return false;
    }
    return true;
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
    if (!isAcceptableSubject(*subject)) {
        qCWarning(lcTrust, "Refusing a peer certificate whose subject (%zu bytes) is too long, not UTF-8 or holds a "
                           "control character", subject->size());
        return false;
    }
    const auto presented = fingerprint(leaf);

    PinLimitHandler reportPinLimit;
    {
        std::lock_guard lock(mutex_);
        if (!pins_) {
            // A pin we cannot read is not an absent one.
            reloadWanted_ = true;
            workChanged_.notify_all();
            return false;
        }
        if (const auto pinned = pins_->find(*subject); pinned != pins_->end())
            return pinned->second == presented;
        if (pins_->size() < maximumPinnedPeers) {
            pins_->emplace(*subject, presented);
            pendingWrites_.push_back({generation_, *subject, presented, leaf});
            workChanged_.notify_all();
            return true;
        }
        qCWarning(lcTrust, "Refusing a new peer: %zu headsets are pinned already", pins_->size());
        if (!pinLimitReported_) {
            pinLimitReported_ = true;
            reportPinLimit = pinLimitHandler_;
        }
    }
    if (reportPinLimit)
        reportPinLimit();
    return false;
}

bool CertificateTrustManager::load()
{
    const auto matches = keychain_.copyMatching(pinQuery());
    std::map<std::string, std::string> loaded;
    if (matches.status == KeychainStatus::success) {
        for (const auto &item : matches.items)
            if (item.attributes.account)
                loaded.emplace(*item.attributes.account, std::string(item.data.begin(), item.data.end()));
    } else if (matches.status != KeychainStatus::itemNotFound) {
        qCWarning(lcTrust, "Cannot read the pinned peer certificates (status %d); refusing peers until they can be read",
                  toRaw(matches.status));
        return false;
    }
    std::lock_guard lock(mutex_);
    pins_ = std::move(loaded);
    return true;
}

void CertificateTrustManager::write(const PendingPin &pin)
{
    std::lock_guard keychainLock(keychainMutex_);
    {
        std::lock_guard lock(mutex_);
        if (pin.generation != generation_)
            return;    // reset since it was accepted
    }
    // Only an add: a pin that appeared meanwhile is refused as a duplicate, never replaced.
    const platform::KeychainItem item{KeychainItemClass::genericPassword,
                                      {.service = service, .account = pin.subject},
                                      {pin.fingerprint.begin(), pin.fingerprint.end()}};
    const auto status = keychain_.add(item);
    if (status == KeychainStatus::success)
        return;
    if (status == KeychainStatus::duplicateItem) {
        // Someone else filed this subject first: theirs is the pin from now on.
        const auto stored = keychain_.copyMatching(pinQuery(pin.subject));
        std::lock_guard lock(mutex_);
        if (pins_ && stored.status == KeychainStatus::success && !stored.items.empty()) {
            const auto &data = stored.items.front().data;
            (*pins_)[pin.subject] = std::string(data.begin(), data.end());
        }
        return;
    }
    qCWarning(lcTrust, "Cannot store the pin of a new peer (status %d); it is forgotten and the peer sent away",
              toRaw(status));
    std::lock_guard lock(mutex_);
    if (pins_ && pin.generation == generation_) {
        if (const auto held = pins_->find(pin.subject); held != pins_->end() && held->second == pin.fingerprint)
            pins_->erase(held);
    }
    // Under the lock, so that once the handler is replaced no call of the old one is under way.
    if (unstoredPinHandler_)
        unstoredPinHandler_(pin.certificate);
}

void CertificateTrustManager::runWriter(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!workChanged_.wait(lock, stop, [&] { return !pendingWrites_.empty() || reloadWanted_; }))
            break;
        writing_ = true;
        if (reloadWanted_) {
            reloadWanted_ = false;
            lock.unlock();
            {
                std::lock_guard keychainLock(keychainMutex_);
                load();
            }
            lock.lock();
        } else {
            const auto pin = std::move(pendingWrites_.front());
            pendingWrites_.pop_front();
            lock.unlock();
            write(pin);
            lock.lock();
        }
        writing_ = false;
        workChanged_.notify_all();
    }
}

void CertificateTrustManager::waitForPendingWrites()
{
    std::unique_lock lock(mutex_);
    workChanged_.wait(lock, [&] { return pendingWrites_.empty() && !writing_; });
}

bool CertificateTrustManager::resetTrustedPeers()
{
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        pendingWrites_.clear();
        workChanged_.notify_all();
    }
    std::lock_guard keychainLock(keychainMutex_);
    const auto status = keychain_.delete_(pinQuery());
    const bool cleared = status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
    // Whatever the delete left, memory follows the keychain again.
    load();
    std::lock_guard lock(mutex_);
    pinLimitReported_ = false;
    return cleared;
}

} // namespace quorvel::transport
