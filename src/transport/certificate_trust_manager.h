#pragma once

#include "network/bytes.h"
#include "platform/keychain.h"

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
// written by a thread of this manager's own; one that cannot be written (the keyring is locked
// or gone) is forgotten again and reported, so that no pin lives only in memory and the peer it
// let in can be sent away. Pins are only ever added; a subject's pin changes only after
// resetTrustedPeers().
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
    // Told, on the manager's thread, the certificate (DER) of a new peer whose pin could not be
    // stored: that peer was accepted, and its pin is forgotten again. It must not block or call
    // back into the manager; once it is replaced, the old one is no longer being called.
    using UnstoredPinHandler = std::function<void(const Bytes &certificateDer)>;

    // Reads the pins. When they cannot be read, every peer is refused until a later read, which
    // a refused peer starts on the manager's thread, succeeds.
    explicit CertificateTrustManager(platform::Keychain &keychain);
    // Finishes the write in progress; pins still waiting are not written.
    ~CertificateTrustManager();
    CertificateTrustManager(const CertificateTrustManager &) = delete;
    CertificateTrustManager &operator=(const CertificateTrustManager &) = delete;

    void setPinLimitHandler(PinLimitHandler handler);
    void setUnstoredPinHandler(UnstoredPinHandler handler);

    // True accepts the chain (leaf first, DER); every failure refuses. Usable as a
    // PeerCertificateVerifier; safe to call from any thread, and never waits for the keychain.
    bool verify(const std::vector<Bytes> &chainDer);
    // Deletes every pin; true when afterwards none exists. Pins waiting to be written are
    // dropped; a write in progress is waited for.
    bool resetTrustedPeers();
    // Waits until every pin accepted so far has been written, or has failed to be.
    void waitForPendingWrites();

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
    };

    bool decide(const std::vector<Bytes> &chainDer);
    // Reads every pin into `pins_`; the caller holds keychainMutex_.
    bool load();
    void write(const PendingPin &pin);
    void runWriter(std::stop_token stop);
    void enqueueReload();

    platform::Keychain &keychain_;

    // Guards the fields below it: the pins in memory and the writer's work.
    std::mutex mutex_;
    std::optional<std::map<std::string, std::string>> pins_;    // none while unread
    std::deque<PendingPin> pendingWrites_;
    bool writing_ = false;
    bool reloadWanted_ = false;
    bool pinLimitReported_ = false;
    // Bumped by a reset, so that pins accepted before it are not written after it.
    std::uint64_t generation_ = 0;
    PinLimitHandler pinLimitHandler_;
    UnstoredPinHandler unstoredPinHandler_;
    std::condition_variable_any workChanged_;

    // Held for each keychain call, so that a reset and the writer never interleave.
    std::mutex keychainMutex_;
    std::jthread writer_;
};

} // namespace quorvel::transport
