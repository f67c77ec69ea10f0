// Pinning decisions and every way the keychain can fail them, against the in-memory keychain.
#include "transport/certificate_trust_manager.h"

#include "support/in_memory_keychain.h"
#include "support/wait.h"
#include "trust_test_certificates.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace quorvel;
using platform::KeychainItemClass;
using platform::KeychainStatus;
using quorvel::testing::InMemoryKeychain;
using quorvel::testing::makePeerCertificate;
using transport::CertificateTrustManager;
using Op = InMemoryKeychain::Operation;

class CertificateTrust : public ::testing::Test {
protected:
    // Looks through the stored items themselves, so it shows what was really written and not what
    // the manager remembers. The attributes must be equal as a whole: an item with the same
    // account under another service does not count. No item gives nullopt, while a stored empty
    // pin gives an empty string, and the tests rely on that difference.
    std::optional<std::string> pinOf(const std::string &subject) const
    {
        for (const auto &item : keychain.items()) {
            if (item.itemClass == KeychainItemClass::genericPassword
                && item.attributes == platform::KeychainAttributes{.service = CertificateTrustManager::service, .account = subject})
                return std::string(item.data.begin(), item.data.end());
        }
        return std::nullopt;
    }

    InMemoryKeychain keychain;
    // Built from keychain and therefore declared after it, which also means it is destroyed first.
    CertificateTrustManager trust{keychain};
    const transport::Bytes peerA = makePeerCertificate("peer-a");
    // Same subject as peerA but a different certificate. Tests that expect a refusal depend on
    // makePeerCertificate giving a new certificate at each call.
    const transport::Bytes otherPeerA = makePeerCertificate("peer-a");
    const transport::Bytes peerB = makePeerCertificate("peer-b");
};

TEST_F(CertificateTrust, FirstContactPinsTheFingerprintAndTheSameCertificateLaterPassesWithoutAWrite)
{
    // The verdict comes back before the pin is written, so pinOf may be asked only after
    // waitForPendingWrites.
    EXPECT_TRUE(trust.verify({peerA}));
    trust.waitForPendingWrites();
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(peerA));

    // Forgets the calls of the first contact, so the check below covers the second verification
    // alone, reads included.
    keychain.clearCalls();
    EXPECT_TRUE(trust.verify({peerA}));
    trust.waitForPendingWrites();
    EXPECT_TRUE(keychain.calls().empty()) << "the pins are judged from memory";
}

TEST_F(CertificateTrust, ADifferentCertificateOfAPinnedSubjectIsRefusedAndThePinKept)
{
    ASSERT_TRUE(trust.verify({peerA}));
    trust.waitForPendingWrites();
    // Without this the add of peer-a's own pin would still be listed in writes() below.
    keychain.clearCalls();

    EXPECT_FALSE(trust.verify({otherPeerA}));
    trust.waitForPendingWrites();
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(peerA));
    EXPECT_TRUE(keychain.writes().empty());
    // Comes after the check on writes() because this first contact queues a write of its own.
    EXPECT_TRUE(trust.verify({peerB})) << "other subjects have pins of their own";
}

TEST_F(CertificateTrust, OnlyTheLeafIsJudged)
{
    // The leaf is the first element of the chain, so this pins peer-a, and peer-b is only its
    // companion.
    ASSERT_TRUE(trust.verify({peerA, peerB}));
    trust.waitForPendingWrites();
    EXPECT_FALSE(pinOf("peer-b")) << "the rest of the chain is not pinned";
    EXPECT_FALSE(trust.verify({otherPeerA, peerA})) << "a pinned certificate further down does not help";
}

TEST_F(CertificateTrust, RefusesChainsWithoutAUsableLeaf)
{
    // The outer braces are the chain and the inner ones a certificate's bytes: {} is a chain of
    // none, {{}} a chain with one certificate of zero bytes. The five bytes of the second row are
    // well-formed DER, a sequence holding the integer 0, so the leaf must be refused for its
    // content and not only for broken encoding.
    const struct {
        const char *name;
        std::vector<transport::Bytes> chain;
    } cases[] = {
        {"no certificate", {}},
        {"a leaf that is not a certificate", {{0x30, 0x03, 0x02, 0x01, 0x00}}},
        {"an empty leaf", {{}}},
        {"a leaf without a common name", {makePeerCertificate("")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(trust.verify(c.chain));
    }
    // Gives a write that was queued by mistake the time to show up in items().
    trust.waitForPendingWrites();
    EXPECT_TRUE(keychain.items().empty());
}

TEST_F(CertificateTrust, SubjectsThatCannotBeFiledWhole)
{
    // The limit is counted in bytes: 255 pass and 256 do not. Characters outside ASCII are
    // accepted as long as they are valid UTF-8 and no control characters; C2 85 is valid UTF-8 but
    // encodes the control U+0085. The NUL row gives its length, 14 letters and a space's worth of
    // "Paired Headset" plus the NUL and the x, because a string built from the bare literal would
    // end at the NUL.
    const struct {
        const char *name;
        std::string subject;
        bool accepted;
    } cases[] = {
        {"a NUL inside", std::string("Paired Headset\0x", 16), false},
        {"a line feed", "Paired\nHeadset", false},
        {"an escape", "Paired \x1b[2J", false},
        {"a delete", "Paired\x7f", false},
        {"a C1 control", "Paired\xc2\x85", false},
        {"256 bytes", std::string(256, 'h'), false},
        {"an overlong encoding", "Paired \xc0\xaf", false},
        {"a lone continuation byte", "Paired \x80", false},
        {"255 bytes", std::string(255, 'h'), true},
        {"Chinese and an emoji", "张三的头显 😀", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorded calls but not the items, so each row counts its own writes. The rows
        // have different subjects, so each accepted one is a first contact and adds exactly one
        // pin.
        keychain.clearCalls();
        EXPECT_EQ(trust.verify({makePeerCertificate(c.subject)}), c.accepted);
        trust.waitForPendingWrites();
        EXPECT_EQ(keychain.writes().size(), c.accepted ? 1u : 0u);
    }
    // The real headset keeps its own pin beside a refused subject that shares its first bytes.
    const auto headset = makePeerCertificate("Paired Headset");
    // Had the subject with the NUL been filed under its first 14 bytes, this certificate would
    // meet a foreign pin and be refused. The first call pins, the second has to match that pin.
    EXPECT_TRUE(trust.verify({headset}));
    EXPECT_TRUE(trust.verify({headset}));
    trust.waitForPendingWrites();
    EXPECT_EQ(pinOf("Paired Headset"), CertificateTrustManager::fingerprint(headset));
}

TEST_F(CertificateTrust, PinsStoredByAnEarlierRunMustMatchExactly)
{
    const auto exact = CertificateTrustManager::fingerprint(peerA);
    std::string upper = exact;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The refused rows stay close to the right text where they can: the prefix has 63 of the 64
    // characters, another row has one character too many. An empty or unreadable pin still counts
    // as a pin that does not match; taking it for a missing one would turn the peer into a first
    // contact and let it in.
    const struct {
        const char *name;
        std::string storedPin;
        bool accepted;
    } cases[] = {
        {"the same text", exact, true},
        {"upper case", upper, false},
        {"a prefix", exact.substr(0, 63), false},
        {"a trailing newline", exact + "\n", false},
        {"empty", "", false},
        {"not UTF-8", "\xff\xfe", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A query without attributes removes the pin of the row before, whatever its text.
        // Otherwise the add below would be refused as a duplicate and the row would test the old
        // pin.
        keychain.delete_({KeychainItemClass::genericPassword, {}});
        keychain.add({KeychainItemClass::genericPassword,
                      {.service = CertificateTrustManager::service, .account = "peer-a"},
                      {c.storedPin.begin(), c.storedPin.end()}});
        // A new manager has nothing in memory and must judge by the stored text, as after a
        // restart.
        CertificateTrustManager restarted{keychain};
        EXPECT_EQ(restarted.verify({peerA}), c.accepted);
        restarted.waitForPendingWrites();
        EXPECT_EQ(pinOf("peer-a"), c.storedPin) << "a verification never rewrites a pin";
    }
}

TEST_F(CertificateTrust, PinsThatCannotBeReadRefuseEveryoneUntilTheyCanBe)
{
    const KeychainStatus statuses[] = {KeychainStatus::ioError, KeychainStatus::notAvailable,
                                       KeychainStatus::interactionNotAllowed, static_cast<KeychainStatus>(-1234)};
    // Stores one pin while the keychain still works. It is the single item that each round below
    // expects to find unchanged.
    ASSERT_TRUE(trust.verify({peerA}));
    trust.waitForPendingWrites();
    for (const auto status : statuses) {
        SCOPED_TRACE(toRaw(status));
        // Set before the manager is constructed, so its very first read of the pins already fails.
        keychain.failOperation(Op::copyMatching, status);
        CertificateTrustManager restarted{keychain};
        EXPECT_FALSE(restarted.verify({peerA})) << "even the pinned certificate, when its pin cannot be read";
        EXPECT_FALSE(restarted.verify({otherPeerA}));
        // A peer without a pin is refused too: while the pins are unreadable, a first contact
        // cannot be told from a changed certificate.
        EXPECT_FALSE(restarted.verify({peerB}));
        restarted.waitForPendingWrites();
        EXPECT_EQ(keychain.items().size(), 1u) << "nothing written";

        // A refused peer asks for another read; once the keychain answers, the pins hold again.
        keychain.clearFailures();
        bool accepted = false;
        // The new read need not be finished when the refusing verify returns, so the call is
        // repeated. 500 tries with 10 ms between them allow about five seconds.
        for (int attempt = 0; attempt < 500 && !accepted; ++attempt) {
            accepted = restarted.verify({peerA});
            if (!accepted)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(accepted);
        // Shows that the stored pin was really read again. A manager that had merely started with
        // no pins would have accepted peerA as well.
        EXPECT_FALSE(restarted.verify({otherPeerA}));
    }
}

// The keyring refuses the write (locked, or gone): the peer that was let in is reported, so its
// session can end, and its pin is forgotten. Nothing trusted lives only in memory: the next
// certificate of that subject is judged as a first contact again, and pinned once the keyring
// takes it.
TEST_F(CertificateTrust, APinThatCannotBeWrittenIsForgottenAndItsPeerReported)
{
    // Guards unstored, which the handler fills, possibly on another thread than the test's.
    std::mutex mutex;
    std::vector<transport::Bytes> unstored;
    trust.setPinOutcomeHandler([&](const transport::Bytes &certificate, CertificateTrustManager::PinOutcome outcome) {
        std::lock_guard lock(mutex);
        if (outcome != CertificateTrustManager::PinOutcome::stored)
            unstored.push_back(certificate);
    });
    // Both rounds use the same manager. The second round can report peerA again only because the
    // first failure left no pin of it in memory; a remembered pin would match without any new
    // write.
    for (const auto status : {KeychainStatus::interactionNotAllowed, KeychainStatus::notAvailable}) {
        SCOPED_TRACE(toRaw(status));
        keychain.failOperation(Op::add, status);
        EXPECT_TRUE(trust.verify({peerA})) << "the handshake does not wait for the write";
        trust.waitForPendingWrites();
        EXPECT_EQ(trust.pinState(peerA), transport::PeerPinState::unknown);
        EXPECT_FALSE(pinOf("peer-a"));
        // Locked only after the wait, since a handler blocked on this mutex could keep the write
        // from finishing. The lock ends with the loop body, before the next round starts.
        std::lock_guard lock(mutex);
        // Must stop the test on failure, because front() on an empty vector is undefined.
        ASSERT_EQ(unstored.size(), 1u);
        EXPECT_EQ(unstored.front(), peerA);
        unstored.clear();
    }
    keychain.clearFailures();
    // otherPeerA has the subject of the failed pin, so a leftover pin of peerA would refuse it.
    // Once it is stored the roles are swapped, and peerA is the one refused.
    EXPECT_TRUE(trust.verify({otherPeerA})) << "the forgotten pin refuses nobody";
    trust.waitForPendingWrites();
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(otherPeerA));
    EXPECT_FALSE(trust.verify({peerA}));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(unstored.empty());
}

TEST_F(CertificateTrust, APinFiledMeanwhileByAnotherProcessWins)
{
    // The keyring gains a pin of "peer-a" after this manager read the pins: its add is refused
    // as a duplicate, and from then on the keyring's pin decides.
    ASSERT_EQ(keychain.add({KeychainItemClass::genericPassword,
                            {.service = CertificateTrustManager::service, .account = "peer-a"},
                            [&] { const auto f = CertificateTrustManager::fingerprint(otherPeerA); return transport::Bytes(f.begin(), f.end()); }()}),
              KeychainStatus::success);
    // Accepted from memory, which knows no pin of peer-a yet. Only the write that follows runs
    // into the duplicate, and after the wait the two verdicts below are the reverse of this one.
    EXPECT_TRUE(trust.verify({peerA}));
    trust.waitForPendingWrites();
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(otherPeerA)) << "never replaced";
    EXPECT_FALSE(trust.verify({peerA}));
    EXPECT_TRUE(trust.verify({otherPeerA}));
}

TEST_F(CertificateTrust, AtMostThirtyTwoHeadsetsArePinned)
{
    int limitReports = 0;
    trust.setPinLimitHandler([&] { ++limitReports; });
    std::vector<transport::Bytes> pinned;
    // Nothing waits for the writes here, so the refusals after the loop show that pins still being
    // stored count towards the limit too.
    for (std::size_t i = 0; i < CertificateTrustManager::maximumPinnedPeers; ++i) {
        pinned.push_back(makePeerCertificate("headset-" + std::to_string(i)));
        ASSERT_TRUE(trust.verify({pinned.back()})) << i;
    }
    EXPECT_FALSE(trust.verify({makePeerCertificate("one too many")}));
    EXPECT_FALSE(trust.verify({makePeerCertificate("and another")}));
    // Read without a wait: the report has to be made by the time the refusing verify returns.
    EXPECT_EQ(limitReports, 1) << "reported once, not for every refusal";
    for (const auto &certificate : pinned)
        EXPECT_TRUE(trust.verify({certificate})) << "pinned headsets are still served";
    trust.waitForPendingWrites();
    EXPECT_EQ(keychain.items().size(), CertificateTrustManager::maximumPinnedPeers);

    CertificateTrustManager restarted{keychain};
    EXPECT_FALSE(restarted.verify({makePeerCertificate("one too many")})) << "the limit counts the stored pins";

    // The reset frees the places again, so a subject refused above is now pinned as a first
    // contact.
    ASSERT_TRUE(trust.resetTrustedPeers());
    EXPECT_TRUE(trust.verify({makePeerCertificate("one too many")}));
}

// An add that waits until the test lets it go, as a stalled keyring does.
class StalledKeychain final : public platform::Keychain {
public:
    // Keeps only a reference, so the inner keychain must outlive this one. In these tests it is
    // the fixture's member.
    explicit StalledKeychain(InMemoryKeychain &inner) : inner_(inner) {}
    // The release is permanent: released_ is never set back, so later adds pass without stopping.
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Announces itself before it blocks, so waitForAdd can return while the add is still held.
    // Both events share one condition variable, which is why each side notifies all and waits with
    // its own predicate; the predicate also covers a release that came before the add.
    KeychainStatus add(const platform::KeychainItem &item) override
    {
        std::unique_lock lock(mutex_);
        ++addsStarted_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return inner_.add(item);
    }
    // Updates, reads and deletions pass straight through, so a manager can still load its pins
    // while an add hangs.
    KeychainStatus update(const platform::KeychainQuery &query, const platform::Bytes &data) override
    {
        return inner_.update(query, data);
    }
    platform::KeychainMatches copyMatching(const platform::KeychainQuery &query) override { return inner_.copyMatching(query); }
    KeychainStatus delete_(const platform::KeychainQuery &query) override { return inner_.delete_(query); }
    // Returns once a first add has begun. The count never goes down, so this cannot be used to
    // wait for a second one.
    void waitForAdd()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return addsStarted_ > 0; });
    }

private:
    InMemoryKeychain &inner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int addsStarted_ = 0;
};

TEST_F(CertificateTrust, VerifyingNeverWaitsForAStalledKeychain)
{
    StalledKeychain stalled{keychain};
    CertificateTrustManager manager{stalled};
    ASSERT_TRUE(manager.verify({peerA}));
    // Makes sure the write hangs inside the keychain and is not just queued, otherwise the
    // verdicts below would prove nothing about a stall.
    stalled.waitForAdd();

    // The first write hangs; the handshakes of others go on.
    EXPECT_TRUE(manager.verify({peerB}));
    // The pin of peerA already judges from memory although it has not been written.
    EXPECT_FALSE(manager.verify({otherPeerA}));
    EXPECT_TRUE(manager.verify({peerA}));

    // The held add has to return before either pin can reach the keychain, so the release comes
    // before the wait.
    stalled.release();
    manager.waitForPendingWrites();
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(peerA));
    EXPECT_EQ(pinOf("peer-b"), CertificateTrustManager::fingerprint(peerB));
}

// A keyring that hangs: the peer whose pin is being written, and the one queued behind it, are
// refused once the limit passes, never served on a pin only memory holds. The keyring that
// answers late keeps nothing of the refused peer.
TEST_F(CertificateTrust, APinNotWrittenWithinTheLimitRefusesItsPeerAndIsNotKept)
{
    using Outcome = CertificateTrustManager::PinOutcome;
    StalledKeychain stalled{keychain};
    // Two seconds leave time for the checks on the storing state below, which must run before the
    // limit passes.
    CertificateTrustManager manager{stalled, std::chrono::seconds(2)};
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::pair<transport::Bytes, Outcome>> outcomes;
    manager.setPinOutcomeHandler([&](const transport::Bytes &certificate, Outcome outcome) {
        std::lock_guard lock(mutex);
        outcomes.emplace_back(certificate, outcome);
        told.notify_all();
    });
    ASSERT_TRUE(manager.verify({peerA}));
    stalled.waitForAdd();
    ASSERT_TRUE(manager.verify({peerB})); // queued behind peer-a's write
    // verify has said yes to the handshake, but the state stays at storing until the keychain has
    // taken the pin.
    EXPECT_EQ(manager.pinState(peerA), transport::PeerPinState::storing) << "its peer is not served yet";
    EXPECT_EQ(manager.pinState(peerB), transport::PeerPinState::storing);
    {
        std::unique_lock lock(mutex);
        // wait_for gives up the mutex while it waits, so the handler can add its entries. The 30
        // seconds only bound a failing run, and the assertion protects the two index accesses
        // below.
        ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] { return outcomes.size() == 2; }));
        EXPECT_EQ(outcomes[0], std::pair(peerA, Outcome::notAnswered));
        EXPECT_EQ(outcomes[1], std::pair(peerB, Outcome::notAnswered));
    }
    EXPECT_EQ(manager.pinState(peerA), transport::PeerPinState::unknown);
    EXPECT_EQ(manager.pinState(peerB), transport::PeerPinState::unknown);

    stalled.release(); // the keyring answers after all, and takes peer-a's pin
    manager.waitForPendingWrites();
    // The late add first puts the pin into the keychain and a deletion follows, so the absence is
    // polled for and not checked once.
    EXPECT_TRUE(quorvel::testing::eventually([&] { return !pinOf("peer-a"); })) << "a pin of a refused peer is undone";
    EXPECT_FALSE(pinOf("peer-b")) << "a pin whose limit passed in the queue is never written";

    // The keychain has been released for good, so this add is not held and the pin can be stored
    // within the limit.
    ASSERT_TRUE(manager.verify({peerA})) << "judged as a first contact again";
    manager.waitForPendingWrites();
    EXPECT_EQ(manager.pinState(peerA), transport::PeerPinState::stored);
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(peerA));
    std::lock_guard lock(mutex);
    EXPECT_EQ(outcomes.back(), std::pair(peerA, Outcome::stored));
}

TEST_F(CertificateTrust, AResetDropsPinsNotYetWritten)
{
    StalledKeychain stalled{keychain};
    CertificateTrustManager manager{stalled};
    ASSERT_TRUE(manager.verify({peerA}));
    stalled.waitForAdd();
    ASSERT_TRUE(manager.verify({peerB}));    // waits behind peer-a's write

    // The reset blocks on the held add, so the release must come from another thread. The 50 ms
    // let the reset start waiting first; if the release came sooner the end state would be the
    // same, but the wait would not be exercised.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stalled.release();
    });
    EXPECT_TRUE(manager.resetTrustedPeers()) << "waits for the write in progress, then deletes";
    releaser.join();
    manager.waitForPendingWrites();
    EXPECT_TRUE(keychain.items().empty()) << "peer-b's pin, accepted before the reset, is not written after it";
    // Both certificates are new ones for known subjects, so they pass only if the reset emptied
    // the memory as well as the keychain.
    EXPECT_TRUE(manager.verify({otherPeerA}));
    EXPECT_TRUE(manager.verify({makePeerCertificate("peer-b")}));
}

TEST_F(CertificateTrust, AfterAResetAnyCertificateIsPinnedAnew)
{
    ASSERT_TRUE(trust.verify({peerA}));
    ASSERT_TRUE(trust.verify({peerB}));
    trust.waitForPendingWrites();
    // Has the account name of a pin but another service, so a reset that deleted by account or by
    // item class alone would take it along.
    keychain.add({KeychainItemClass::genericPassword, {.service = "another.service", .account = "peer-a"}, {1}});

    EXPECT_TRUE(trust.resetTrustedPeers());
    EXPECT_FALSE(pinOf("peer-a"));
    EXPECT_FALSE(pinOf("peer-b"));
    EXPECT_EQ(keychain.items().size(), 1u) << "items of other services stay";

    EXPECT_TRUE(trust.verify({otherPeerA}));
    trust.waitForPendingWrites();
    EXPECT_EQ(pinOf("peer-a"), CertificateTrustManager::fingerprint(otherPeerA));
    EXPECT_FALSE(trust.verify({peerA}));
}

TEST_F(CertificateTrust, ResetSucceedsWithoutPinsAndFailsWhenTheKeychainDoes)
{
    // Having nothing to delete counts as success.
    EXPECT_TRUE(trust.resetTrustedPeers());

    ASSERT_TRUE(trust.verify({peerA}));
    trust.waitForPendingWrites();
    keychain.failOperation(Op::delete_, KeychainStatus::interactionNotAllowed);
    EXPECT_FALSE(trust.resetTrustedPeers());
    EXPECT_TRUE(pinOf("peer-a"));
    // Had the failed reset emptied the memory, this certificate would be taken for a first contact
    // while the keychain still holds the pin of peerA.
    EXPECT_FALSE(trust.verify({otherPeerA})) << "memory follows the pins the keychain kept";
}

TEST(CertificateFingerprint, IsTheLowercaseHexSha256OfTheDer)
{
    // The three bytes are no certificate: the fingerprint hashes what it is given without parsing
    // it. The expected text is the well-known SHA-256 of "abc".
    EXPECT_EQ(CertificateTrustManager::fingerprint({'a', 'b', 'c'}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto text = CertificateTrustManager::fingerprint(makePeerCertificate("peer"));
    // 32 bytes of hash make 64 hex digits. Stored pins are compared character by character, so a
    // change of case or length here would refuse peers that are already pinned.
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

} // namespace
