#pragma once

namespace quorvel::transport {

// Where the pin of a certificate the pin check let through stands. A peer is served only on a
// stored pin: one still being written is held, and one that is neither was forgotten (the
// keyring did not take it) or reset.
enum class PeerPinState { stored, storing, unknown };

} // namespace quorvel::transport
