// Control-message decoding on arbitrary bytes: it must fail cleanly or give a message that
// writes and reads back to itself.
#include "transport/connection_message.h"

#include <cstdlib>

using namespace quorvel::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TessaroConnectionMessage message;
    try {
        message = decodeControlMessage<TessaroConnectionMessage>(std::span(data, size));
    } catch (const DecodingError &) {
        return 0;
    }
    if (decodeControlMessage<TessaroConnectionMessage>(encodeControlMessage(message)) != message)
        std::abort();
    return 0;
}
