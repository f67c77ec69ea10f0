/*
 * Drives the login, password reset and account settings view models through their setters, as
 * bound input fields would, and reads the resulting properties back. A typed phone number is
 * cleaned when it is set, and the cleaned value decides whether the code button is enabled. For
 * login it also counts towards submitting, whereas the reset form leaves it out. Each test builds
 * its own view models, so no state passes between tests, and none of them submits a form.
 */
#include "ui/accounts/account_settings_view_model.h"
#include "ui/accounts/forgot_password_view_model.h"
#include "ui/accounts/login_view_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorvel::ui {
namespace {

TEST(LoginViewModel, StartsInSmsModeWithEmptyFields)
{
    MacLoginViewModel login;
    EXPECT_EQ(login.mode(), MacLoginViewModel::Mode::sms);
    EXPECT_TRUE(login.phone().isEmpty() && login.code().isEmpty() && login.password().isEmpty());
    EXPECT_FALSE(login.showingForgotPassword());
    EXPECT_EQ(login.modeTitles(), QStringList({QStringLiteral("验证码登录"), QStringLiteral("密码登录")}));
    ASSERT_NE(login.codeButton(), nullptr);
    EXPECT_EQ(login.codeButton()->title(), QStringLiteral("获取验证码"));
}

TEST(LoginViewModel, PhoneIsSanitisedOnEveryChange)
{
    struct Case {
        const char *typed;
        const char *kept;
    };
    // Cleaning keeps the digits, drops the leading 86 and cuts to 11: "+86 138-0013-8000" becomes
    // 8613800138000 and then 13800138000, while the 14 digits of the third case lose their last
    // three.
    for (const Case &c : {Case{"+86 138-0013-8000", "13800138000"}, Case{"86 13800138000", "13800138000"},
                          Case{"138 0013 8000 999", "13800138000"}, Case{"abc", ""}}) {
        MacLoginViewModel login;
        login.setPhone(QString::fromUtf8(c.typed));
        EXPECT_EQ(login.phone(), QString::fromUtf8(c.kept)) << c.typed;
    }

    // A rejected keystroke still tells a bound field to drop it.
    MacLoginViewModel login;
    login.setPhone(QStringLiteral("138"));
    // Created after the first setPhone, so that change is not counted.
    QSignalSpy changed(&login, &MacLoginViewModel::phoneChanged);
    login.setPhone(QStringLiteral("138a"));
    EXPECT_EQ(login.phone(), QStringLiteral("138"));
    EXPECT_EQ(changed.count(), 1);
    // Text that already equals the stored number sends no signal, so a field that writes its value
    // back does not start a loop.
    login.setPhone(QStringLiteral("138"));
    EXPECT_EQ(changed.count(), 1);
}

TEST(LoginViewModel, SubmitAndCodeButtonFollowTheRules)
{
    MacLoginViewModel login;
    login.setPhone(QStringLiteral("1280013800"));
    EXPECT_FALSE(login.codeButton()->isEnabled());
    login.setPhone(QStringLiteral("13800138000"));
    EXPECT_TRUE(login.codeButton()->isEnabled());
    login.setCode(QStringLiteral("123"));
    EXPECT_FALSE(login.canSubmit());
    login.setCode(QStringLiteral("1234"));
    EXPECT_TRUE(login.canSubmit());

    // Index 1 is password mode. The valid code no longer counts there, so submitting waits for a
    // password.
    login.setModeIndex(1);
    EXPECT_FALSE(login.canSubmit());
    login.setPassword(QStringLiteral("x"));
    EXPECT_TRUE(login.canSubmit());
    // Switching keeps what was typed.
    EXPECT_EQ(login.code(), QStringLiteral("1234"));
}

TEST(LoginViewModel, CodeButtonStartsIdleEachTimeSmsModeReturns)
{
    MacLoginViewModel login;
    QSignalSpy replaced(&login, &MacLoginViewModel::codeButtonChanged);
    auto *first = login.codeButton();
    login.setMode(MacLoginViewModel::Mode::password);
    EXPECT_EQ(login.codeButton(), nullptr);
    login.setMode(MacLoginViewModel::Mode::sms);
    ASSERT_NE(login.codeButton(), nullptr);
    EXPECT_NE(login.codeButton(), first);
    // One signal when the button goes away and one when the new one appears. Whoever holds the
    // pointer must fetch it again after each signal and accept null in password mode.
    EXPECT_EQ(replaced.count(), 2);
    // The countdown belongs to the button, so a new button starts without one.
    EXPECT_EQ(login.codeButton()->remainingSeconds(), 0);
}

TEST(LoginViewModel, CompletedResetShowsPasswordModeWithEmptyPassword)
{
    MacLoginViewModel login;
    login.setPhone(QStringLiteral("13800138000"));
    login.setPassword(QStringLiteral("old"));
    // The model starts in SMS mode, so this call itself makes the switch. It clears the old
    // password, which the reset has made obsolete, and keeps the phone.
    login.passwordResetCompleted();
    EXPECT_TRUE(login.passwordMode());
    EXPECT_TRUE(login.password().isEmpty());
    EXPECT_EQ(login.phone(), QStringLiteral("13800138000"));
}

TEST(ForgotPasswordViewModel, PhonePlaysNoPartInSubmit)
{
    MacForgotPasswordViewModel reset;
    reset.setCode(QStringLiteral("1234"));
    reset.setNewPassword(QStringLiteral("1234567890"));
    // Submitting is allowed with no phone entered, while asking for a code still needs a valid
    // one.
    EXPECT_TRUE(reset.canSubmit());
    EXPECT_FALSE(reset.codeButton()->isEnabled());
    reset.setPhone(QStringLiteral("+86 139 0013 9000"));
    EXPECT_EQ(reset.phone(), QStringLiteral("13900139000"));
    EXPECT_TRUE(reset.codeButton()->isEnabled());
    reset.setNewPassword(QStringLiteral("123456789"));
    EXPECT_FALSE(reset.canSubmit());
}

TEST(AccountSettingsViewModel, DrawsWithoutSession)
{
    MacAccountSettingsViewModel page;
    page.appeared();
    EXPECT_EQ(page.headline(), QStringLiteral("Tessaro 用户"));
    EXPECT_EQ(page.subtitle(), QStringLiteral("Apple 账号"));
    EXPECT_FALSE(page.hasAvatar() || page.hasPhone() || page.hasEmail() || page.hasSession());
    EXPECT_TRUE(page.avatarUrl().isEmpty());
    // Without a session these two buttons do not exist, so a view has to cope with null.
    EXPECT_EQ(page.currentPhoneCodeButton(), nullptr);
    EXPECT_EQ(page.passwordCodeButton(), nullptr);
    EXPECT_FALSE(page.confirmsDeletion());
    EXPECT_TRUE(page.displayName().isEmpty());
}

TEST(AccountSettingsViewModel, FieldRules)
{
    MacAccountSettingsViewModel page;
    page.setNewPhone(QStringLiteral("86-139 0013-9000"));
    EXPECT_EQ(page.newPhone(), QStringLiteral("13900139000"));
    EXPECT_TRUE(page.newPhoneCodeButton()->isEnabled());
    // Ten digits starting with 12 break both the length and the prefix rule.
    page.setNewPhone(QStringLiteral("1290013900"));
    EXPECT_FALSE(page.newPhoneCodeButton()->isEnabled());

    page.setDisplayName(QStringLiteral("   "));
    EXPECT_FALSE(page.canSaveProfile());
    // Spaces around a name do not prevent saving, as long as something else is left.
    page.setDisplayName(QStringLiteral(" 小明 "));
    EXPECT_TRUE(page.canSaveProfile());

    page.setDeleteText(QStringLiteral("delete"));
    EXPECT_FALSE(page.canDelete());
    // The request is ignored until the word matches exactly. Once it does, the request only raises
    // the confirmation, a separate step before anything is deleted.
    page.requestDeletion();
    EXPECT_FALSE(page.confirmsDeletion());
    page.setDeleteText(QStringLiteral("DELETE"));
    page.requestDeletion();
    EXPECT_TRUE(page.confirmsDeletion());
}

} // namespace
} // namespace quorvel::ui
