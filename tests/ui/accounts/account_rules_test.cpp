/*
 * Checks the rules behind the account forms: which phone numbers, codes, passwords and names are
 * accepted, what an account shows as its headline, subtitle and initial, and when a form may be
 * submitted. The rules get everything they need as arguments, so the tests can be plain tables of
 * input and expected result. summarize turns an optional session into an AccountSummary, whose
 * flags then decide what canSubmitPhone and canSubmitPassword demand. The submit tests set those
 * flags by hand instead of going through a session.
 */
#include "ui/accounts/account_rules.h"

#include <gtest/gtest.h>

namespace quorvel::ui::account_rules {
namespace {

using accounts::AuthSession;
using accounts::AuthUser;

// In UTF-16 this takes 11 code units, which is what QString::size() would report, so a rule that
// used size() would fail the length tests.
const QString family = QStringLiteral("👨‍👩‍👧‍👦");   // one character of seven code points

TEST(AccountRules, PhonePattern)
{
    struct Case {
        const char *phone;
        bool valid;
    };
    // The second digit may not be 0 or 2, and the length must be exactly 11. The number with a
    // newline matters because a plain $ in a regular expression also matches before a final line
    // break. A country prefix is refused here, so it has to be removed beforehand.
    for (const Case &c : {Case{"13800138000", true}, Case{"19912345678", true}, Case{"10012345678", false},
                          Case{"12012345678", false}, Case{"1380013800", false}, Case{"138001380001", false},
                          Case{"23800138000", false}, Case{"13800138000\n", false}, Case{"+8613800138000", false},
                          Case{"", false}}) {
        EXPECT_EQ(isValidPhone(QString::fromUtf8(c.phone)), c.valid) << c.phone;
    }
    // Digits of other scripts are not the ASCII digits the pattern asks for.
    EXPECT_FALSE(isValidPhone(QStringLiteral("1３800138000")));
}

TEST(AccountRules, LengthsCountUserPerceivedCharacters)
{
    EXPECT_EQ(characterCount(family), 1);
    // A letter and its combining accent are two code points but one character.
    EXPECT_EQ(characterCount(QStringLiteral("e\u0301")), 1);

    EXPECT_FALSE(isAcceptedCode(QStringLiteral("123")));
    EXPECT_TRUE(isAcceptedCode(QStringLiteral("1234")));
    // Three characters are below the minimum of four, although they take 33 code units.
    EXPECT_FALSE(isAcceptedCode(family + family + family));
    EXPECT_TRUE(isAcceptedCode(QStringLiteral("  12")));   // nothing is trimmed

    EXPECT_FALSE(isAcceptedNewPassword(QStringLiteral("123456789")));
    EXPECT_TRUE(isAcceptedNewPassword(QStringLiteral("1234567890")));
    // Nine characters are refused and ten accepted; counting code units would give 99 and let the
    // nine through.
    EXPECT_FALSE(isAcceptedNewPassword(family.repeated(9)));
    EXPECT_TRUE(isAcceptedNewPassword(family.repeated(10)));
}

TEST(AccountRules, DisplayNames)
{
    const QString name120 = QStringLiteral("名").repeated(120);
    EXPECT_TRUE(isAcceptedDisplayName(name120));
    EXPECT_FALSE(isAcceptedDisplayName(name120 + QStringLiteral("名")));
    // The limit counts the text as typed, spaces at the ends included.
    EXPECT_FALSE(isAcceptedDisplayName(QStringLiteral(" ") + name120));
    // 120 characters are allowed even when they take 1320 code units.
    EXPECT_TRUE(isAcceptedDisplayName(family.repeated(120)));
    // A name needs at least one character that is not white space.
    EXPECT_FALSE(isAcceptedDisplayName(QStringLiteral("   ")));
    EXPECT_FALSE(isAcceptedDisplayName(QStringLiteral(" \n\t")));
    EXPECT_FALSE(isAcceptedDisplayName(QString()));
    // Stripping is a step of its own and does not help a name that is too long as typed.
    EXPECT_EQ(strippedDisplayName(QStringLiteral("  小明 \n")), QStringLiteral("小明"));
}

TEST(AccountRules, AvatarInitial)
{
    struct Case {
        std::optional<QString> name;
        QString initial;
    };
    // The name is trimmed, then its first whole character is put in upper case; a missing or blank
    // name gives "T". The result can be longer than one letter, since the upper case of "ß" is
    // "SS", and the family must not be cut apart.
    for (const Case &c : {Case{std::nullopt, "T"}, Case{QStringLiteral("  alice "), "A"}, Case{QStringLiteral(" \n\t "), "T"},
                          Case{QString(), "T"}, Case{QStringLiteral("王小明"), "王"}, Case{family + "x", family},
                          Case{QStringLiteral("ßig"), "SS"}, Case{QStringLiteral("éa"), "É"}}) {
        EXPECT_EQ(avatarInitial(c.name), c.initial) << c.name.value_or("(none)").toStdString();
    }
}

TEST(AccountRules, OnlyWebAvatarAddressesLoad)
{
    EXPECT_TRUE(isLoadableAvatarAddress(QUrl("https://example.com/a.jpg")));
    // QUrl turns the scheme into lower case while parsing, so the spelling does not matter.
    EXPECT_TRUE(isLoadableAvatarAddress(QUrl("HTTP://127.0.0.1:8080/a.jpg")));
    // Besides other schemes, this refuses an address without a scheme, one without a host and an
    // empty one.
    for (const char *address : {"file:///etc/passwd", "qrc:/qt/qml/x.png", "data:image/png;base64,AAAA", "ftp://host/a",
                                "/avatars/a.jpg", "https:///nohost", ""})
        EXPECT_FALSE(isLoadableAvatarAddress(QUrl(address))) << address;
}

AuthSession sessionWith(AuthUser user)
{
    AuthSession session;
    session.user = std::move(user);
    return session;
}

TEST(AccountRules, HeadlineAndSubtitleFallbacks)
{
    struct Case {
        const char *what;
        std::optional<QString> displayName, phone, email;
        QString headline, subtitle, avatarName;
    };
    // The headline takes the first value present of display name, phone and email, then a fixed
    // text. The subtitle skips the name and has its own fixed text. The avatar name follows the
    // headline but has no fixed text. Only an absent value falls through: a name that is present
    // but empty stays, so the headline is "" even though a phone exists.
    const Case cases[] = {
        {"everything", "小明", "+8613800138000", "a@b.cn", "小明", "13800138000", "小明"},
        {"phone only", {}, "+8613800138000", {}, "13800138000", "13800138000", "13800138000"},
        {"phone without prefix", {}, "13900139000", "a@b.cn", "13900139000", "13900139000", "13900139000"},
        {"email only", {}, {}, "a@b.cn", "a@b.cn", "a@b.cn", "a@b.cn"},
        {"nothing", {}, {}, {}, "Tessaro 用户", "Apple 账号", ""},
        {"empty name is used", "", "+8613800138000", {}, "", "13800138000", ""},
    };
    for (const Case &c : cases) {
        AuthUser user;
        user.id = "u1";
        user.displayName = c.displayName;
        user.phone = c.phone;
        user.email = c.email;
        const AccountSummary summary = summarize(sessionWith(user));
        EXPECT_EQ(summary.headline, c.headline) << c.what;
        EXPECT_EQ(summary.subtitle, c.subtitle) << c.what;
        // An absent name and an empty one look the same here; absence itself is checked at the end
        // for the case without a session.
        EXPECT_EQ(summary.avatarName.value_or(QString()), c.avatarName) << c.what;
        // Shown without the prefix, kept as stored for requests.
        EXPECT_EQ(summary.storedPhone, c.phone) << c.what;
    }

    // Having no session gives the same texts as a session whose user has no details.
    const AccountSummary none = summarize(std::nullopt);
    EXPECT_EQ(none.headline, QStringLiteral("Tessaro 用户"));
    EXPECT_EQ(none.subtitle, QStringLiteral("Apple 账号"));
    EXPECT_FALSE(none.hasSession || none.hasPhone || none.passwordSet || none.appleLinked);
    EXPECT_FALSE(none.avatarName || none.userId || none.email);
}

TEST(AccountRules, LoginAndResetSubmit)
{
    const QString phone = QStringLiteral("13800138000");
    // Only the field of the chosen mode counts, but the phone must be valid in both.
    EXPECT_FALSE(canSubmitLogin(LoginMode::sms, phone, QStringLiteral("123"), {}));
    EXPECT_TRUE(canSubmitLogin(LoginMode::sms, phone, QStringLiteral("1234"), {}));
    // One character is enough for an existing password; the minimum of ten applies to new ones.
    EXPECT_TRUE(canSubmitLogin(LoginMode::password, phone, {}, QStringLiteral("x")));
    EXPECT_FALSE(canSubmitLogin(LoginMode::password, phone, QStringLiteral("1234"), {}));
    EXPECT_FALSE(canSubmitLogin(LoginMode::sms, QStringLiteral("12800138000"), QStringLiteral("1234"), {}));
    EXPECT_FALSE(canSubmitLogin(LoginMode::password, QStringLiteral("1380013800"), {}, QStringLiteral("x")));

    EXPECT_TRUE(canSubmitPasswordReset(QStringLiteral("1234"), QStringLiteral("1234567890")));
    EXPECT_FALSE(canSubmitPasswordReset(QStringLiteral("1234"), QStringLiteral("123456789")));
    EXPECT_FALSE(canSubmitPasswordReset(QStringLiteral("123"), QStringLiteral("1234567890")));
    // The raw values are the titles shown to the user, so changing one changes the login page.
    EXPECT_EQ(toRaw(LoginMode::sms), QStringLiteral("验证码登录"));
    EXPECT_EQ(toRaw(LoginMode::password), QStringLiteral("密码登录"));
}

TEST(AccountRules, CanSubmitPhone)
{
    AccountSummary binding;   // no phone yet
    binding.hasSession = true;
    AccountSummary withPassword = binding;
    withPassword.hasPhone = true;
    withPassword.passwordSet = true;
    AccountSummary withoutPassword = binding;
    withoutPassword.hasPhone = true;

    struct Case {
        const char *what;
        // The signed-out case binds a temporary to this reference. It lives as long as the table
        // because Case is an aggregate initialised with braces; giving Case a constructor would
        // end that.
        const AccountSummary &account;
        // The values are given by position: new phone, code for it, current password, code for the
        // current phone.
        PhoneChangeInput input;
        bool allowed;
    };
    // Without a phone on the account, a valid number and its code suffice. With one, the change
    // also needs the current password if a password is set, otherwise a code for the current
    // phone. Neither replaces the other, so "5678" does not help an account that has a password.
    const Case cases[] = {
        {"bind with a code", binding, {"13800138000", "1234", "", ""}, true},
        {"bind with a short code", binding, {"13800138000", "123", "", ""}, false},
        {"bind to an invalid number", binding, {"12800138000", "1234", "", ""}, false},
        {"signed out counts as binding", AccountSummary{}, {"13800138000", "1234", "", ""}, true},
        {"change needs the password", withPassword, {"13800138000", "1234", "", "5678"}, false},
        {"change with the password", withPassword, {"13800138000", "1234", "p", ""}, true},
        {"change with a short new code", withPassword, {"13800138000", "123", "p", ""}, false},
        {"change without password needs the current code", withoutPassword, {"13800138000", "1234", "p", ""}, false},
        {"change with a short current code", withoutPassword, {"13800138000", "1234", "", "567"}, false},
        {"change with both codes", withoutPassword, {"13800138000", "1234", "", "5678"}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(canSubmitPhone(c.account, c.input), c.allowed) << c.what;
}

TEST(AccountRules, CanSubmitPassword)
{
    AccountSummary withPassword;
    withPassword.hasSession = withPassword.hasPhone = withPassword.passwordSet = true;
    AccountSummary withoutPassword;
    withoutPassword.hasSession = withoutPassword.hasPhone = true;

    struct Case {
        const char *what;
        const AccountSummary &account;
        PasswordChangeInput input;
        bool allowed;
    };
    // The input is current password, new password, code. An account with a password must give it,
    // and the valid code "1234" is no substitute; an account without one needs the code instead.
    const Case cases[] = {
        {"9 characters", withPassword, {"old", "123456789", ""}, false},
        {"10 with the current password", withPassword, {"old", "1234567890", ""}, true},
        {"10 without the current password", withPassword, {"", "1234567890", "1234"}, false},
        {"set with a code", withoutPassword, {"", "1234567890", "1234"}, true},
        {"set with a short code", withoutPassword, {"", "1234567890", "123"}, false},
        {"set with a password but no code", withoutPassword, {"old", "1234567890", ""}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(canSubmitPassword(c.account, c.input), c.allowed) << c.what;
}

TEST(AccountRules, DeletionWordIsExact)
{
    EXPECT_TRUE(isDeletionConfirmed(QStringLiteral("DELETE")));
    // Neither case nor surrounding white space is forgiven.
    for (const char *typed : {"delete", "Delete", " DELETE", "DELETE ", "DELETE\n", ""})
        EXPECT_FALSE(isDeletionConfirmed(QString::fromUtf8(typed))) << typed;
}

} // namespace
} // namespace quorvel::ui::account_rules
