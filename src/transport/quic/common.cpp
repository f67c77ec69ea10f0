/*
 * Defines the QUIC log category and draws the random bytes of connection IDs from GnuTLS.
 */
#include "transport/quic/common.h"

#include <gnutls/crypto.h>

namespace quorvel::transport::quic {

Q_LOGGING_CATEGORY(lcQuic, "com.nimbel.tessaro.Quic")

void randomBytes(std::uint8_t *out, std::size_t length)
{
    gnutls_rnd(GNUTLS_RND_RANDOM, out, length);
}

} // namespace quorvel::transport::quic
