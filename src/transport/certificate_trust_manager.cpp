/*
 * Pins a peer's certificate fingerprint under its common name when first seen, and from then on
 * accepts only that fingerprint for the name. verify() answers from the map in memory and queues
 * the keychain write for the writer thread, while the watchdog thread refuses pins whose write
 * takes too long. mutex_ guards the shared state and keychainMutex_ serialises keychain calls;
 * when both are held, keychainMutex_ is taken first, and no keychain call is made under mutex_, so
 * a slow keychain does not block verify(). generation_ changes on reset, which keeps results of
 * older pins out of the new map.
 */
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
    // The high bits of the lead byte give the length: 0xE4 >> 4 is 14, so three bytes. A
    // continuation byte or anything from 0xF8 up gives 0 and is rejected.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (!length || at + length > text.size())
        return std::nullopt;
    // The shift leaves just the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three,
    // 0x07 for four.
    char32_t codePoint = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return std::nullopt;
        codePoint = codePoint << 6 | (byte(at + i) & 0x3f);
    }
    // Smallest value each length may encode, indexed by length, which rejects overlong forms: 0xC0
    // 0xAF decodes to 0x2F, below 0x80. Without this, one character would have several accepted
    // spellings.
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

// Without a subject the query covers all pins of the service, as load() and resetTrustedPeers()
// need; with one it addresses a single peer.
platform::KeychainQuery pinQuery(std::optional<std::string> subject = std::nullopt)
{
    return {KeychainItemClass::genericPassword, {.service = CertificateTrustManager::service, .account = std::move(subject)}};
}

} // namespace

CertificateTrustManager::CertificateTrustManager(platform::Keychain &keychain, std::chrono::milliseconds storeLimit)
    : keychain_(keychain)
    , storeLimit_(storeLimit)
{
    {
        // Loaded before the threads start, so the pins are in place for the first verify() unless
        // the keychain could not be read.
        std::lock_guard keychainLock(keychainMutex_);
        load();
    }
    writer_ = std::jthread([this](std::stop_token stop) { runWriter(stop); });
    watchdog_ = std::jthread([this](std::stop_token stop) { runWatchdog(stop); });
}

CertificateTrustManager::~CertificateTrustManager()
{
    // Both threads are told to stop before the jthread members are destroyed and join them. The
    // writer finishes the job it is on, and pins still queued are not written.
    watchdog_.request_stop();
    writer_.request_stop();
    workChanged_.notify_all();
}

void CertificateTrustManager::setPinLimitHandler(PinLimitHandler handler)
{
    // decide() copies this handler and calls it after unlocking, so a call of the old one may
    // still be running when this returns.
    std::lock_guard lock(mutex_);
    pinLimitHandler_ = std::move(handler);
}

void CertificateTrustManager::setPinOutcomeHandler(PinOutcomeHandler handler)
{
    // Outcome handlers run with mutex_ held, so this waits for a running call to end, and a slow
    // handler holds up verify() and pinState().
    std::lock_guard lock(mutex_);
    pinOutcomeHandler_ = std::move(handler);
}

std::string CertificateTrustManager::fingerprint(const Bytes &certificateDer)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // High digit first and zero-padded, so byte 0x0a becomes "0a" and the hash 64 characters. This
    // exact text is stored and compared, so changing its form would make existing pins mismatch.
    for (auto byte : platform::sha256(certificateDer)) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

bool CertificateTrustManager::isAcceptableSubject(std::string_view subject)
{
    // The limit counts bytes, not characters.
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
    // Only the first certificate is examined; trust comes from its pin, not from the rest of the
    // chain.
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
        // A known subject is settled here: a different fingerprint is refused and never replaces
        // the pin.
        if (const auto pinned = pins_->find(*subject); pinned != pins_->end())
            return pinned->second == presented;
        if (pins_->size() < maximumPinnedPeers) {
            // The peer is accepted before its pin is stored. The map entry and the queued write
            // are made under one lock, so no other thread sees one without the other; if the write
            // fails or is late, refuseLocked() takes the entry out again.
            pins_->emplace(*subject, presented);
            // The deadline runs from acceptance, so time spent queued behind other writes counts
            // against it.
            pendingWrites_.push_back(
                {generation_, *subject, presented, leaf, std::chrono::steady_clock::now() + storeLimit_});
            workChanged_.notify_all();
            return true;
        }
        qCWarning(lcTrust, "Refusing a new peer: %zu headsets are pinned already", pins_->size());
        // Reported once until resetTrustedPeers() clears the flag, however many peers are turned
        // away meanwhile.
        if (!pinLimitReported_) {
            pinLimitReported_ = true;
            reportPinLimit = pinLimitHandler_;
        }
    }
    // Called after the lock is released, so the handler may call back into this object.
    if (reportPinLimit)
        reportPinLimit();
    return false;
}

bool CertificateTrustManager::load()
{
    // The caller holds keychainMutex_; mutex_ is taken only to swap the result in.
    const auto matches = keychain_.copyMatching(pinQuery());
    std::map<std::string, std::string> loaded;
    // No items found still counts as a successful load and gives an empty map, which allows new
    // peers to be pinned. Any other failure leaves pins_ as it was, and while it has no value
    // decide() refuses everyone.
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
    // Held from the generation check through the add. resetTrustedPeers() bumps the generation
    // before it waits for this mutex, so either the check below sees the new number or the add
    // completes before the reset deletes; an old pin cannot slip in after the delete.
    std::lock_guard keychainLock(keychainMutex_);
    {
        std::lock_guard lock(mutex_);
        if (pin.generation != generation_) {
            inFlight_.reset();
            return;    // reset since it was accepted
        }
    }
    // Only an add: a pin that appeared meanwhile is refused as a duplicate, never replaced.
    const platform::KeychainItem item{KeychainItemClass::genericPassword,
                                      {.service = service, .account = pin.subject},
                                      {pin.fingerprint.begin(), pin.fingerprint.end()}};
    // May block for long, so mutex_ is not held and the watchdog can still act on the deadline.
    const auto status = keychain_.add(item);
    std::optional<std::string> theirs;
    if (status == KeychainStatus::duplicateItem) {
        // Someone else filed this subject first: theirs is the pin from now on.
        const auto stored = keychain_.copyMatching(pinQuery(pin.subject));
        if (stored.status == KeychainStatus::success && !stored.items.empty())
            theirs = std::string(stored.items.front().data.begin(), stored.items.front().data.end());
    }

    std::unique_lock lock(mutex_);
    inFlight_.reset();
    // The watchdog has already reported this pin as not answered, so no second outcome is sent.
    if (std::exchange(inFlightAbandoned_, false)) {
        // Its peer was refused when the limit passed: a pin the keyring took after all, or may
        // still take once it answers (a call given up on is not withdrawn), must not let that
        // certificate in later without a word.
        if (status != KeychainStatus::duplicateItem) {
            unsure_.emplace_back(pin.subject, pin.fingerprint);
            nextRemoval_ = std::chrono::steady_clock::now();
        }
        return;
    }
    if (status == KeychainStatus::success) {
        if (pinOutcomeHandler_)
            pinOutcomeHandler_(pin.certificate, PinOutcome::stored);
        return;
    }
    // The stored pin wins: if A was accepted but B is on file, the map changes to B and the
    // outcome is superseded. When the stored pin cannot be read, control falls through to the
    // refusal below.
    if (status == KeychainStatus::duplicateItem && theirs && pins_ && pin.generation == generation_) {
        (*pins_)[pin.subject] = *theirs;
        if (pinOutcomeHandler_)
            pinOutcomeHandler_(pin.certificate,
                               *theirs == pin.fingerprint ? PinOutcome::stored : PinOutcome::superseded);
        return;
    }
    qCWarning(lcTrust, "Cannot store the pin of a new peer (status %d); it is forgotten and the peer sent away",
              toRaw(status));
    refuseLocked(pin, PinOutcome::refused);
}

void CertificateTrustManager::refuseLocked(const PendingPin &pin, PinOutcome outcome)
{
    // The caller holds mutex_. The entry is erased only if it is still this pin's own, so one made
    // after a reset, or one with another fingerprint, stays.
    if (pins_ && pin.generation == generation_) {
        if (const auto held = pins_->find(pin.subject); held != pins_->end() && held->second == pin.fingerprint)
            pins_->erase(held);
    }
    // Under the lock, so that once the handler is replaced no call of the old one is under way.
    if (pinOutcomeHandler_)
        pinOutcomeHandler_(pin.certificate, outcome);
}

std::vector<std::pair<std::string, std::string>>
CertificateTrustManager::removeLateStores(std::vector<std::pair<std::string, std::string>> unsure)
{
    std::lock_guard keychainLock(keychainMutex_);
    // Returning true settles an entry; false keeps it for the next attempt.
    std::erase_if(unsure, [&](const auto &entry) {
        const auto &[subject, fingerprint] = entry;
        const auto stored = keychain_.copyMatching(pinQuery(subject));
        if (stored.status == KeychainStatus::itemNotFound)
            return true;
        if (stored.status != KeychainStatus::success)
            return false; // still not answering: asked again later
        if (stored.items.empty()
            || std::string(stored.items.front().data.begin(), stored.items.front().data.end()) != fingerprint)
            return true; // another pin, not the refused peer's
        {
            // Locked just for the lookup, after the keychain has answered.
            std::lock_guard lock(mutex_);
            if (pins_ && pins_->contains(subject) && (*pins_)[subject] == fingerprint)
                return true; // the peer came again and was pinned since
        }
        qCWarning(lcTrust, "The keyring stored the pin of a peer refused for its delay; removing it");
        const auto status = keychain_.delete_(pinQuery(subject));
        return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
    });
    return unsure;
}

void CertificateTrustManager::runWriter(std::stop_token stop)
{
    // Looked for again this often while the keyring has not answered about them.
    static constexpr auto removalRetry = std::chrono::seconds(1);
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // The time is tested again after each wake-up, so a notification meant for something else
        // does not start a removal early.
        const auto removalDue = [&] { return !unsure_.empty() && std::chrono::steady_clock::now() >= nextRemoval_; };
        const auto hasWork = [&] { return !pendingWrites_.empty() || reloadWanted_ || removalDue(); };
        // With nothing unsure there is no time to wake at, so only a notification or a stop ends
        // the wait.
        if (unsure_.empty())
            workChanged_.wait(lock, stop, hasWork);
        else
            workChanged_.wait_until(lock, stop, nextRemoval_, hasWork);
        if (stop.stop_requested())
            break;
        if (!hasWork())
            continue;
        // Marks work that has left the queue but is unfinished; without it waitForPendingWrites()
        // could return during a keychain call.
        writing_ = true;
        // Removals go before queued writes, so a leftover pin of a refused peer is dealt with
        // before new ones are stored.
        if (removalDue()) {
            auto unsure = std::exchange(unsure_, {});
            lock.unlock();
            auto left = removeLateStores(std::move(unsure));
            lock.lock();
            unsure_.insert(unsure_.end(), left.begin(), left.end());
            nextRemoval_ = std::chrono::steady_clock::now() + removalRetry;
        } else if (reloadWanted_) {
            // Cleared before loading, so a request made during the load causes another pass. A
            // failed load is not repeated until decide() asks again.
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
            // A copy is left where the watchdog can see its deadline while this thread is inside
            // write() without the lock.
            inFlight_ = pin;
            inFlightAbandoned_ = false;
            lock.unlock();
            write(pin);
            lock.lock();
        }
        writing_ = false;
        // Wakes waitForPendingWrites() and lets the watchdog work out its next deadline.
        workChanged_.notify_all();
    }
}

// Refuses the peers whose pins were not written within the limit: the one being written, whose
// keychain call may never return, and those queued behind it.
void CertificateTrustManager::runWatchdog(std::stop_token stop)
{
    // An abandoned write is left out; its deadline has passed, and counting it would keep the
    // watchdog looping without sleep until the keychain returned.
    const auto earliest = [this] {
        auto next = std::chrono::steady_clock::time_point::max();
        if (inFlight_ && !inFlightAbandoned_)
            next = inFlight_->deadline;
        for (const auto &pin : pendingWrites_)
            next = std::min(next, pin.deadline);
        return next;
    };
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        const auto next = earliest();
        const auto now = std::chrono::steady_clock::now();
        if (next > now) {
            // Ends the wait once another deadline comes first. With a limit of 100 ms, pins
            // accepted at 0 and 30 ms are due at 100 and 130; storing the first moves the wake-up
            // to 130.
            const auto changed = [&] { return earliest() != next; };
            if (next == std::chrono::steady_clock::time_point::max())
                workChanged_.wait(lock, stop, changed);
            else
                workChanged_.wait_until(lock, stop, next, changed);
            continue;
        }
        if (inFlight_ && !inFlightAbandoned_ && inFlight_->deadline <= now) {
            // Tells write() that this peer was already refused, should the keychain call return
            // later.
            inFlightAbandoned_ = true;
            qCWarning(lcTrust, "The keyring did not store the pin of a new peer within %lld ms; the peer is sent away",
                      static_cast<long long>(storeLimit_.count()));
            refuseLocked(*inFlight_, PinOutcome::notAnswered);
        }
        for (auto it = pendingWrites_.begin(); it != pendingWrites_.end();) {
            if (it->deadline > now) {
                ++it;
                continue;
            }
            // Moved out first, because erasing destroys the element that refuseLocked() needs.
            const PendingPin pin = std::move(*it);
            it = pendingWrites_.erase(it);
            refuseLocked(pin, PinOutcome::notAnswered);
        }
        workChanged_.notify_all();
    }
}

PeerPinState CertificateTrustManager::pinState(const Bytes &certificateDer)
{
    const auto presented = fingerprint(certificateDer);
    std::lock_guard lock(mutex_);
    // Pins being written are in pins_ as well, so these checks must come first or an unwritten pin
    // would read as stored. An abandoned one has left the map and normally reads as unknown.
    if (inFlight_ && !inFlightAbandoned_ && inFlight_->fingerprint == presented)
        return PeerPinState::storing;
    for (const auto &pin : pendingWrites_)
        if (pin.fingerprint == presented)
            return PeerPinState::storing;
    if (pins_)
        for (const auto &[subject, pinned] : *pins_)
            if (pinned == presented)
                return PeerPinState::stored;
    return PeerPinState::unknown;
}

void CertificateTrustManager::waitForPendingWrites()
{
    std::unique_lock lock(mutex_);
    // Has no time limit of its own: a keychain call that does not return keeps writing_ set and
    // this caller waiting.
    workChanged_.wait(lock, [&] { return pendingWrites_.empty() && !writing_; });
}

bool CertificateTrustManager::resetTrustedPeers()
{
    {
        std::lock_guard lock(mutex_);
        // Done before waiting for the keychain, so queued pins are dropped at once even while a
        // write is stuck.
        ++generation_;
        pendingWrites_.clear();
        workChanged_.notify_all();
    }
    std::lock_guard keychainLock(keychainMutex_);
    const auto status = keychain_.delete_(pinQuery());
    // Having nothing to delete counts as cleared.
    const bool cleared = status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
    // Whatever the delete left, memory follows the keychain again.
    load();
    std::lock_guard lock(mutex_);
    pinLimitReported_ = false;
    return cleared;
}

} // namespace quorvel::transport
