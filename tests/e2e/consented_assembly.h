#pragma once

#include "desktop/pairing_assembly.h"

#include <QString>

namespace quorvel::testing {

// What the pairing service says once its code is published on the local network.
inline constexpr const char *publishedStatus = "已发布本地安全配对服务";

// Options of the pairing assembly as a user who has allowed capture and control runs it: that
// consent is written to this test process's settings, and the keyring schema and the identity
// settings (at identityPath) are the test's own.
desktop::PairingAssembly::Options consentedAssemblyOptions(const QString &identityPath);

} // namespace quorvel::testing
