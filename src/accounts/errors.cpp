/*
 * Supplies the texts of the account failures. The description() overrides choose the wording, and
 * the shared what() is derived from them, so both report the same. In AuthError only the server
 * case carries a text given by its creator.
 */
#include "accounts/errors.h"

namespace quorvel::accounts {

const char *AccountFailure::what() const noexcept
{
    // The bytes are kept in the exception so that the returned pointer outlives this call; the
    // next what() rewrites them.
    what_ = description().toStdString();
    return what_.c_str();
}

AuthError AuthError::server(QString code, QString message)
{
    AuthError error(Case::server);
    error.code_ = std::move(code);
    error.message_ = std::move(message);
    return error;
}

AuthError AuthError::unauthorized()
{
    // Built as a server error, so isServer("UNAUTHORIZED") matches a missing session and a service
    // reply with that code alike.
    return server(QStringLiteral("UNAUTHORIZED"), QStringLiteral("登录已失效"));
}

QString AuthError::description() const
{
    switch (case_) {
    case Case::server:
        return message_;
    case Case::invalidAppleCredential:
        return QStringLiteral("无法读取 Apple 登录凭据，请重试。");
    case Case::invalidServerResponse:
        return QStringLiteral("认证服务返回了无法识别的数据。");
    case Case::persistenceFailed:
        return QStringLiteral("无法安全保存登录状态，请重试。");
    case Case::sessionUnreadable:
        return QStringLiteral("无法读取已保存的登录状态，请确认密钥环已解锁后重试。");
    }
    return {};
}

QString JsonParseFailure::description() const
{
    return QStringLiteral("要保存的数据不是有效的 JSON。");
}

QString InsecureServiceAddress::description() const
{
    return QStringLiteral("认证服务地址不安全：只有本机地址可以使用 http，其他地址必须使用 https（%1）。")
        .arg(address_);
}

} // namespace quorvel::accounts
