/*
 * Turns the name parts Apple reports into one display line, and answers sign-in requests on a
 * system without Sign in with Apple. The parts are first gathered given name first, and the first
 * letter found in them decides whether that order stays or the family name moves to the front. The
 * provider reports its error before its own call returns, so the controller it hands back has
 * nothing left to withdraw.
 */
#include "accounts/apple_authorization.h"

#include <QStringList>

namespace quorvel::accounts {
namespace {

// Scripts whose names are written family name first, with no space between the parts.
bool isEastAsianScript(QChar::Script script)
{
    switch (script) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
        return true;
    default:
        return false;
    }
}

bool writtenInEastAsianScript(const std::vector<QString> &parts)
{
    // The first letter decides alone, digits and punctuation being passed over. A prefix counts
    // too: "Dr." before 小明 and 王 gives "Dr. 小明 王".
    for (const QString &part : parts)
        for (const QChar c : part)
            if (c.isLetter())
                return isEastAsianScript(c.script());
    return false;
}

void appendPart(std::vector<QString> &parts, const std::optional<QString> &part)
{
    if (part && !part->trimmed().isEmpty())
        parts.push_back(part->trimmed());
}

class NothingToCancel final : public AppleAuthorizationController {
public:
    void cancel() override {}
};

} // namespace

QString formattedPersonName(const PersonNameComponents &name)
{
    std::vector<QString> givenFirst;
    appendPart(givenFirst, name.namePrefix);
    appendPart(givenFirst, name.givenName);
    appendPart(givenFirst, name.middleName);
    appendPart(givenFirst, name.familyName);
    appendPart(givenFirst, name.nameSuffix);
    if (!writtenInEastAsianScript(givenFirst)) {
        QStringList words(givenFirst.begin(), givenFirst.end());
        return words.join(QLatin1Char(' '));
    }
    // Gathered anew without prefix and suffix: family name 王 and given name 小明 give 王小明.
    std::vector<QString> familyFirst;
    appendPart(familyFirst, name.familyName);
    appendPart(familyFirst, name.givenName);
    appendPart(familyFirst, name.middleName);
    QString joined;
    for (const QString &part : familyFirst)
        joined += part;
    return joined;
}

QString UnavailableAppleAuthorizationProvider::unavailableDescription()
{
    return QStringLiteral("此系统不支持 Apple 登录，请使用手机号登录。");
}

std::unique_ptr<AppleAuthorizationController>
UnavailableAppleAuthorizationProvider::perform(const AppleAuthorizationRequest &, PresentationAnchor &,
                                              Completion completion)
{
    // Runs before the caller has received the controller.
    completion(AppleAuthorizationError{AppleAuthorizationError::notHandled, unavailableDescription()});
    return std::make_unique<NothingToCancel>();
}

} // namespace quorvel::accounts
