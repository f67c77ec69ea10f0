#pragma once

#include "network/bytes.h"
#include "platform/keychain.h"
#include "transport/peer_pin_state.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::transport {

// Trusts a peer's self-signed certificate by pinning: the first certificate seen for a subject
// is remembered by its SHA-256 fingerprint in the keychain, and every later certificate of that
// subject must be the same one. The pin is the whole decision; validity dates, the rest of the
// chain and names are not looked at (the handshake has proven possession of the key).
//
// The pins are read from the keychain once and kept in memory, so that a verification, which
// runs inside a handshake on the network thread, never waits for the keychain. A new pin is
// written by a thread of this manager's own, and its peer must not be served before the write
// is through (pinState() says where it stands; the outcome is reported). One that cannot be
// written (the keyring is locked or gone) or whose write does not finish within the store limit
// (the keyring hangs) is forgotten again, so that no pin lives only in memory; a write that
// finishes after its limit and did store the pin is undone, since its peer was refused. Pins are
// only ever added; a subject's pin changes only after resetTrustedPeers().
class CertificateTrustManager {
public:
    static constexpr const char *service = "com.nimbel.tessaro.transport.trusted-certificates";
    // Headsets pinned at most; a new one beyond them is refused, so that a flood of fresh
    // certificates cannot fill the keychain.
    static constexpr std::size_t maximumPinnedPeers = 32;
    // A subject longer than this, in UTF-8 bytes, is refused.
    static constexpr std::size_t maximumSubjectBytes = 255;

    // Told, on the verifying thread, when a new headset is refused because maximumPinnedPeers
    // are pinned; once until the pins are reset.
    using PinLimitHandler = std::function<void()>;
    // How the write of a new peer's pin ended.
    enum class PinOutcome {
        stored,
        refused,     // the keychain refused it (locked, or its service gone)
        notAnswered, // the keychain did not answer within the store limit
        superseded,  // another process filed a different pin for the subject first
    };
    // Told, on one of the manager's threads, the certificate (DER) of a new peer and how its
    // pin's write ended; a pin not stored is forgotten again. It must not block or call back into
    // the manager; once it is replaced, the old one is no longer being called.
    using PinOutcomeHandler = std::function<void(const Bytes &certificateDer, PinOutcome outcome)>;

    // How long a new pin may take to be written before its peer is refused: well inside the
    // 10 s a headset waits for its hello to be answered, and inside the keychain's own bound, so
    // that a keyring that hangs is told apart from one that refuses.
    static constexpr std::chrono::milliseconds defaultStoreLimit{4000};

    // Reads the pins. When they cannot be read, every peer is refused until a later read, which
    // a refused peer starts on the manager's thread, succeeds.
    explicit CertificateTrustManager(platform::Keychain &keychain,
                                     std::chrono::milliseconds storeLimit = defaultStoreLimit);
    // Finishes the write in progress; pins still waiting are not written.
    ~CertificateTrustManager();
    CertificateTrustManager(const CertificateTrustManager &) = delete;
    CertificateTrustManager &operator=(const CertificateTrustManager &) = delete;

    void setPinLimitHandler(PinLimitHandler handler);
    void setPinOutcomeHandler(PinOutcomeHandler handler);

    // True accepts the chain (leaf first, DER); every failure refuses. Usable as a
    // PeerCertificateVerifier; safe to call from any thread, and never waits for the keychain.
    bool verify(const std::vector<Bytes> &chainDer);
    // Deletes every pin; true when afterwards none exists. Pins waiting to be written are
    // dropped; a write in progress is waited for.
    bool resetTrustedPeers();
    // Waits until every pin accepted so far has been written, or has failed to be.
    void waitForPendingWrites();
    // Whether the pin of a certificate (DER) is in the keychain, still being written, or neither.
    PeerPinState pinState(const Bytes &certificateDer);

    // 64 lowercase hexadecimal characters of the SHA-256 digest of the DER certificate.
    static std::string fingerprint(const Bytes &certificateDer);
    // A subject that can be filed: valid UTF-8 of 1 to maximumSubjectBytes bytes without a
    // control character (a NUL would cut the keychain's copy of it short).
    static bool isAcceptableSubject(std::string_view subject);

private:
    struct PendingPin {
        std::uint64_t generation;
        std::string subject;
        std::string fingerprint;
        Bytes certificate;
        std::chrono::steady_clock::time_point deadline;
    };

    bool decide(const std::vector<Bytes> &chainDer);
    // Reads every pin into `pins_`; the caller holds keychainMutex_.
    bool load();
    void write(const PendingPin &pin);
    // Removes the pins of refused peers that the keyring may have taken late; returns those
    // it could not tell about yet.
    std::vector<std::pair<std::string, std::string>>
    removeLateStores(std::vector<std::pair<std::string, std::string>> unsure);
    void runWriter(std::stop_token stop);
    void runWatchdog(std::stop_token stop);
    // Forgets the pin in memory and tells its peer's refusal; the caller holds mutex_.
    void refuseLocked(const PendingPin &pin, PinOutcome outcome);
    void enqueueReload();

    platform::Keychain &keychain_;
    const std::chrono::milliseconds storeLimit_;

    // Guards the fields below it: the pins in memory and the writer's work.
    std::mutex mutex_;
    std::optional<std::map<std::string, std::string>> pins_;    // none while unread
    std::deque<PendingPin> pendingWrites_;
    std::optional<PendingPin> inFlight_; // the pin being written
    bool inFlightAbandoned_ = false;     // its limit passed, and its peer was refused
    // (subject, fingerprint) of refused peers whose writes went unanswered: a keyring that
    // resumes may still take them, so they are looked for and removed until it has answered.
    std::vector<std::pair<std::string, std::string>> unsure_;
    std::chrono::steady_clock::time_point nextRemoval_;
    bool writing_ = false;
    bool reloadWanted_ = false;
    bool pinLimitReported_ = false;
    // Bumped by a reset, so that pins accepted before it are not written after it.
    std::uint64_t generation_ = 0;
    PinLimitHandler pinLimitHandler_;
    PinOutcomeHandler pinOutcomeHandler_;
    std::condition_variable_any workChanged_;

    // Held for each keychain call, so that a reset and the writer never interleave.
    std::mutex keychainMutex_;
    std::jthread writer_;
    std::jthread watchdog_;
};

} // namespace quorvel::transport
