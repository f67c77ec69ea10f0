#pragma once

namespace quorvel::transport {

// The JSON coding of a control-message type, supplied by a specialisation:
//   static nlohmann::json encode(const Message &);   // throws EncodingError
//   static Message decode(const nlohmann::json &);   // throws DecodingError
// transport/json_coding.h turns it into bytes and back for the control stream.
template <typename Message>
struct MessageCoding;

} // namespace quorvel::transport
