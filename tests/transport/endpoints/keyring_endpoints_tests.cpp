// The endpoints with the real message type, the device identity and the pins on the real
// Secret Service of the test session.
#include "endpoint_fixture.h"

#include "platform/linux/secret_keychain.h"
#include "transport/certificate_trust_manager.h"
#include "transport/connection_message.h"
#include "transport/tls_identity.h"

#include <QTemporaryDir>
#include <QUuid>

namespace quorvel::testing {
namespace {

namespace e = transport::connection_event;
namespace m = transport::connection_message;
using transport::TessaroConnectionMessage;

// One device: its keyring (a schema of its own, so the two ends and parallel tests stay
// apart), its identity and its pins.
struct Device {
    platform::SecretKeychain keyring{
        {.schemaName = "com.quorvel.test." + QUuid::createUuid().toString(QUuid::Id128).toStdString()}};
    QTemporaryDir directory;
    transport::TLSIdentity identity{keyring, [path = directory.filePath("settings.ini")] {
                                        return std::make_unique<QSettings>(path, QSettings::IniFormat);
                                    }};
    transport::CertificateTrustManager trust{keyring};

    transport::LocalIdentityProvider provider()
    {
        return [this] { return identity.localIdentity(); };
    }
    transport::PeerCertificateVerifier verifier()
    {
        return [this](const std::vector<transport::Bytes> &chain) { return trust.verify(chain); };
    }
};

TEST(KeyringEndpointsTest, DevicesPairWithKeyringIdentitiesAndPinEachOther)
{
    Device mac, headset;
    const std::string code = uniqueCode();
    transport::Server<TessaroConnectionMessage> server(mac.provider(), mac.verifier());
    EventRecorder serverEvents(server.events());
    runtime::spawn([&](runtime::CancellationToken) -> QCoro::Task<> { co_await server.start(code); });
    ASSERT_TRUE(serverEvents.waitFor<e::ListenerRunning>()) << serverEvents.history();

    transport::Client<TessaroConnectionMessage> client(headset.provider(), headset.verifier());
    EventRecorder clientEvents(client.events());
    ASSERT_TRUE(runTask(client.start(code), 20s));
    ASSERT_TRUE(clientEvents.waitFor<e::Connected>()) << clientEvents.history();

    const TessaroConnectionMessage hello = m::ClientHello{5, "Test Headset"};
    ASSERT_TRUE(runTask(client.send(hello)));
    EXPECT_EQ(nextWithin(server.receivedMessages(), 10s), hello);
    const TessaroConnectionMessage accepted = m::PairingAccepted{"Quorvel"};
    ASSERT_TRUE(runTask(server.send(accepted)));
    EXPECT_EQ(nextWithin(client.receivedMessages(), 10s), accepted);

    // Each end pinned the other on first contact; the pins now hold the presented certificates.
    EXPECT_TRUE(mac.trust.verify({headset.identity.localIdentity().certificateDer}));
    EXPECT_TRUE(headset.trust.verify({mac.identity.localIdentity().certificateDer}));
    EXPECT_TRUE(mac.trust.resetTrustedPeers());
    EXPECT_TRUE(headset.trust.resetTrustedPeers());
}

} // namespace
} // namespace quorvel::testing
