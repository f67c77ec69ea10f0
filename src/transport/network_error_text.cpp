/*
 * Turns a network error into the short Chinese text a user sees. The domain picks the wording; a
 * posix timeout and a protocol error are told apart further by comparing the error's description
 * with known constants, and a description that matches none of them gets the general text.
 */
#include "transport/network_error_text.h"

#include <cerrno>

namespace quorvel::transport {

namespace {

std::string withCode(const char *text, int code)
{
    return std::string(text) + "（错误码 " + std::to_string(code) + "）";
}

std::string timeoutText(const std::string &description)
{
    if (description == error_description::handshakeTimeout)
        return "加密握手超时";
    if (description == error_description::peerSilent)
        return "设备已停止响应";
    return "连接超时";
}

std::string protocolText(const std::string &description)
{
    if (description == error_description::messageTooLong)
        return "消息超出控制消息的长度上限";
    if (description == error_description::messageNotEncodable)
        return "消息无法编码";
    return "收到无法识别的数据";
}

} // namespace

std::string localizedDescription(const NetworkError &error)
{
    switch (error.domain) {
    case NetworkError::Domain::posix:
        if (error.code == ETIMEDOUT)
            return timeoutText(error.description);
        return withCode("网络错误", error.code);
    case NetworkError::Domain::dns:
        return withCode("本地网络服务出错", error.code);
    case NetworkError::Domain::tls:
        return "TLS 加密握手失败";
    case NetworkError::Domain::quic:
        return withCode("QUIC 连接出错", error.code);
    case NetworkError::Domain::protocol:
        return protocolText(error.description);
    }
    // Each case above returns, so only a domain value without a case gets here, and it shows the
    // error's own description.
    return error.description;
}

} // namespace quorvel::transport
