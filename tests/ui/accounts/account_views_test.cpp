/*
 * Drives the sign-in and account settings views with real mouse and key events against a local
 * account service, and compares what they show with the state of the session store. SetUp builds
 * one store per test with a scripted Apple provider; show() then compiles a small QML window
 * around the requested view and hands it that store, so a test can swap views while the session
 * carries on. Tests reach items by objectName and wait with waitFor() where a request or a sheet
 * needs the event loop to run. The window has to go before the store and the engine it is built
 * on.
 */
#include "accounts/auth_session_store.h"
#include "accounts/client_fixture.h"
#include "support/event_loop.h"
#include "support/gui_application.h"
#include "support/scene_settling.h"
#include "support/scripted_apple_provider.h"
#include "ui/accounts/quick_window_anchor.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

// A statically linked QML plugin has to be imported by its class name, otherwise the harness's
// `import Quorvel.Accounts` finds no types.
Q_IMPORT_QML_PLUGIN(Quorvel_AccountsPlugin)

namespace quorvel::accounts::testing {
namespace {

using quorvel::testing::runUntil;

// Supplies the options ServiceSuite starts its service with; the empty braces keep each option at
// its default.
struct Standard {
    static quorvel::testing::LocalAccountService::Options options() { return {}; }
};

// One account view in a window of its own, under the busy overlay the main window lays over
// its content, driven by objectName with real mouse and key events.
class AccountViews : public ServiceSuite<Standard> {
protected:
    void SetUp() override
    {
        quorvel::testing::prepareQmlEngine(engine);
        // The provider answers each request through appleCredential, so the credential carries the
        // nonce of that very request. The lambda captures the fixture, which outlives the store
        // that owns the provider.
        auto provider = std::make_unique<ScriptedAppleProvider>(ScriptedAppleProvider::succeeding(
            [this](const AppleAuthorizationRequest &request) { return appleCredential(request); }));
        store = std::make_unique<MacAuthSessionStore>(keychain, *settings, runtime::Clock::system(), configuration(),
                                                      std::move(provider));
    }
    void TearDown() override
    {
        // The window's bindings point at the store, so it is destroyed first. Draining the events
        // then lets queued calls and deferred deletions run while the store and the engine still
        // exist, before the suite shuts down.
        window.reset();
        quorvel::testing::drainEvents();
        ServiceSuite<Standard>::TearDown();
    }

    AppleIDCredential appleCredential(const AppleAuthorizationRequest &request)
    {
        // A random subject makes each credential a new Apple user, so signing in gives an account
        // without a phone number. BindingAPhone starts from that state.
        const std::string subject = "apple-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        AppleIDCredential credential;
        credential.user = QString::fromStdString(subject);
        credential.identityToken = service().appleIdentityTokenWithNonceClaim(subject, request.nonce.toStdString());
        credential.authorizationCode = QByteArray("one-time-code");
        return credential;
    }

    // Shows `view` (a type of Quorvel.Accounts) with the store, in a window of the given size.
    void show(const QString &view, QSize size, bool busyOverlayShown = false)
    {
        // The old window goes before the new one is made, so only one harness at a time is bound
        // to the store and item() cannot see the earlier view.
        window.reset();
        // Either the literal `true`, which keeps the overlay up with no request running, or a
        // binding that follows the store.
        const QString overlay = busyOverlayShown ? QStringLiteral("true") : QStringLiteral("root.store.isBusy");
        // The markers are filled by number, not by position: %1 and %2 take the size, then the
        // two-argument arg() puts the view type into %3 and the overlay expression into %4 in a
        // single pass.
        const QString source = QStringLiteral(R"(
            import QtQuick
            import QtQuick.Window
            import Quorvel.Accounts
            Window {
                id: root
                property QtObject store
                width: %1; height: %2; visible: true; color: "#ffffff"
                AuthenticationLoadingModifier {
                    anchors.fill: parent
                    isPresented: %4
                    %3 { objectName: "page"; anchors.fill: parent; store: root.store }
                }
            })").arg(size.width()).arg(size.height()).arg(view, overlay);
        QQmlComponent component(&engine);
        component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/accounts-test/Harness.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The store is passed as an initial property so that root.store is set before the bindings
        // are first evaluated; setting it after creation would let the view start with a null
        // store.
        QObject *created = component.createWithInitialProperties({{"store", QVariant::fromValue(store.get())}});
        ASSERT_TRUE(created) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow *>(created));
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Records a failure when the item is missing but still returns null, without stopping the
    // test. Use object() where absence is a valid answer.
    QQuickItem *item(const char *name)
    {
        auto *found = window->findChild<QQuickItem *>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << "no item " << name;
        return found;
    }
    // Returns null without recording a failure, so the tests can wait for a sheet to be created or
    // to disappear from the object tree.
    QObject *object(const char *name) { return window->findChild<QObject *>(QString::fromLatin1(name)); }
    // Reads the property by name, so it works for fields, labels and buttons alike; an item that
    // has no such property also reads as empty.
    QString text(const char *name) { return item(name)->property("text").toString(); }
    bool isEnabled(const char *name) { return item(name)->isEnabled(); }

    void settle() { ASSERT_TRUE(quorvel::testing::settle(*window)); }
    // Clicks the centre of the item as the user would. It returns void because the ASSERT macros
    // can only leave a void function.
    void click(const char *name)
    {
        // The scene has to come to rest first, or the centre computed below could belong to a
        // position the item is still moving away from.
        settle();
        QQuickItem *target = item(name);
        ASSERT_TRUE(target && target->isVisible()) << name;
        // For example, an unscaled item of 120 by 40 at scene position (300, 200) is clicked at
        // (360, 220).
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        // A click beyond the window's edge would reach no item and show up later as a puzzling
        // timeout, so it fails here with the item's name.
        ASSERT_TRUE(QRect(QPoint(0, 0), window->size()).contains(centre)) << name << " is outside the window";
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre);
    }
    void type(const char *name, const QString &keys)
    {
        // The click gives the field its focus, and key events go to whatever holds the focus,
        // hence the check that follows. Text already in the field stays.
        click(name);
        ASSERT_TRUE(item(name)->hasActiveFocus()) << name;
        // Keys are sent one by one as Latin-1, so only such characters can be typed; any other
        // would become a zero character.
        for (const QChar key : keys)
            QTest::keyClick(window.get(), key.toLatin1());
    }
    // Runs the event loop until the condition holds and returns false after 15 seconds. A plain
    // check would not do, since the store's answers and the view's updates arrive through that
    // loop.
    bool waitFor(const std::function<bool()> &done) { return runUntil(done, std::chrono::seconds(15)); }

    void screenshot(const QString &name)
    {
        // A finished request's overlay is still fading; the picture shows the view at rest.
        if (!store->isBusy() && item("busyOverlay")->property("opacity").toReal() < 1) {
            // A fully opaque overlay does not come here, which lets the busy test take its picture
            // with the overlay forced on.
            ASSERT_TRUE(waitFor([&] { return !item("busyOverlay")->isVisible(); }));
        }
        quorvel::testing::drainEvents();
        // The environment variable chooses the folder, with the temporary folder as fallback.
        // mkpath also creates missing parents and succeeds when the folder already exists.
        const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR", QDir::tempPath());
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/accounts-%1.png").arg(name);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(path));
        EXPECT_GT(QFileInfo(path).size(), 0);
        // Something was drawn: not one flat colour.
        EXPECT_NE(image.pixel(10, 10), image.pixel(image.width() / 2, image.height() / 2)) << name.toStdString();
    }

    // Signs in through the store alone, for tests whose subject starts after sign-in. It works
    // only with a service that hands the code back in its receipt.
    void signInWithStoreCode(const QString &phone)
    {
        const auto receipt = quorvel::testing::runTask(store->requestCode(phone, VerificationPurpose::login));
        // Checks the task's result, the receipt inside it and the code inside that, in this order,
        // so each dereference is valid here and in the login call below.
        ASSERT_TRUE(receipt && *receipt && (*receipt)->developmentCode);
        ASSERT_TRUE(quorvel::testing::runTask(store->loginWithSMS(phone, *(*receipt)->developmentCode)));
        ASSERT_TRUE(store->session()) << store->message().toStdString();
    }

    // Members are destroyed in reverse order, so the window goes before the store and the store
    // before the engine, even if TearDown has not reset the window.
    QQmlEngine engine;
    std::unique_ptr<MacAuthSessionStore> store;
    std::unique_ptr<QQuickWindow> window;
};

const QSize loginSize(1100, 720);
// Tall enough to keep the settings controls clicked here, down to the deletion button, inside the
// window, as click() demands; nothing in these tests scrolls.
const QSize settingsSize(900, 1640);

TEST_F(AccountViews, SmsSignInWithTheDevelopmentCode)
{
    show(QStringLiteral("MacLoginView"), loginSize);
    EXPECT_FALSE(item("loginMessage")->isVisible());
    // With no phone number entered, neither asking for a code nor submitting is possible.
    EXPECT_FALSE(isEnabled("loginCodeButton"));
    EXPECT_FALSE(isEnabled("loginSubmitButton"));

    const QString phone = uniquePhone();
    // Typed with the country code and separators: only the mobile number's digits stay.
    type("loginPhoneField", QStringLiteral("+86 ") + phone.left(3) + "-" + phone.mid(3));
    // With the number 13812345678 the keys typed are "+86 138-12345678", and the field must end up
    // holding 13812345678 again.
    EXPECT_EQ(text("loginPhoneField"), phone);
    EXPECT_TRUE(isEnabled("loginCodeButton"));

    click("loginCodeButton");
    // Nobody types the code: the view fills the field itself from the development code that came
    // with the receipt.
    ASSERT_TRUE(waitFor([&] { return !text("loginCodeField").isEmpty(); })) << store->message().toStdString();
    EXPECT_TRUE(text("loginMessage").startsWith(QStringLiteral("测试环境验证码：") + text("loginCodeField")));
    EXPECT_TRUE(item("loginMessage")->isVisible());
    // Only the start of the title is compared, because the countdown after it changes while the
    // test runs. The button stays disabled meanwhile, although the number is still valid.
    EXPECT_TRUE(waitFor([&] { return text("loginCodeButtonTitle").startsWith(QStringLiteral("重新获取（")); }));
    EXPECT_FALSE(isEnabled("loginCodeButton"));
    EXPECT_TRUE(isEnabled("loginSubmitButton"));
    screenshot(QStringLiteral("login"));

    click("loginSubmitButton");
    ASSERT_TRUE(waitFor([&] { return store->session().has_value(); })) << store->message().toStdString();
    // The last eleven digits are compared, so a stored "+8613812345678" matches "13812345678". A
    // missing phone becomes an empty string and fails the comparison.
    EXPECT_EQ(store->session()->user.phone.value_or(QString()).right(11), phone);
    EXPECT_TRUE(store->message().isEmpty());
}

TEST_F(AccountViews, PasswordResetSwitchesToPasswordSignIn)
{
    const QString phone = uniquePhone();
    signInWithStoreCode(phone);   // the account exists
    ASSERT_TRUE(quorvel::testing::runTask(store->signOut()));

    show(QStringLiteral("MacLoginView"), loginSize);
    type("loginPhoneField", phone);
    click("loginModePassword");
    // This leftover text is what lets the later check show that a successful reset empties the
    // password field.
    type("loginPasswordField", QStringLiteral("stale"));
    click("forgotPasswordLink");
    // The sheet does not exist until it is opened, so the null test must come first; item() would
    // record a failure on every poll before that.
    ASSERT_TRUE(waitFor([&] { return object("resetPhoneField") != nullptr && item("resetPhoneField")->isVisible(); }));
    EXPECT_EQ(text("resetPhoneField"), phone);
    EXPECT_FALSE(isEnabled("resetSubmitButton"));

    click("resetCodeButton");
    ASSERT_TRUE(waitFor([&] { return !text("resetCodeField").isEmpty(); })) << store->message().toStdString();
    // Nine characters, one short of what the sheet accepts. The code is already filled in, so the
    // length alone keeps the button disabled until the tenth character is typed.
    type("resetNewPasswordField", QStringLiteral("123456789"));
    EXPECT_FALSE(isEnabled("resetSubmitButton"));
    type("resetNewPasswordField", QStringLiteral("0"));
    EXPECT_TRUE(isEnabled("resetSubmitButton"));
    screenshot(QStringLiteral("reset"));

    click("resetSubmitButton");
    // The sheet leaves the object tree when it closes, so a null result means the reset went
    // through and the sign-in view is back.
    ASSERT_TRUE(waitFor([&] { return object("resetPhoneField") == nullptr; })) << store->message().toStdString();
    EXPECT_EQ(text("loginMessage"), QStringLiteral("新密码已设置，请使用新密码登录。"));
    EXPECT_TRUE(item("loginPasswordField")->isVisible());
    EXPECT_TRUE(text("loginPasswordField").isEmpty());
    EXPECT_TRUE(item("loginModePassword")->property("checked").toBool());
    EXPECT_EQ(text("loginPhoneField"), phone);
    // Resetting the password does not sign the user in; the sign-in below with the ten characters
    // typed above proves that the service took the new password.
    EXPECT_FALSE(store->session());

    type("loginPasswordField", QStringLiteral("1234567890"));
    click("loginSubmitButton");
    ASSERT_TRUE(waitFor([&] { return store->session().has_value(); })) << store->message().toStdString();
}

TEST_F(AccountViews, FailedResetKeepsTheSheetOpen)
{
    show(QStringLiteral("MacLoginView"), loginSize);
    click("loginModePassword");
    click("forgotPasswordLink");
    ASSERT_TRUE(waitFor([&] { return object("resetCodeField") != nullptr; }));
    type("resetPhoneField", uniquePhone());
    // No code was ever requested for this fresh number, so the service has none that this one
    // could match.
    type("resetCodeField", QStringLiteral("0000"));
    type("resetNewPasswordField", QStringLiteral("1234567890"));
    click("resetSubmitButton");
    // Waits for both, so that the request has ended and its error text is in place before the
    // sheet is examined.
    ASSERT_TRUE(waitFor([&] { return !store->isBusy() && !store->message().isEmpty(); }));
    EXPECT_TRUE(item("resetMessage")->isVisible());
    EXPECT_EQ(text("resetMessage"), store->message());
    EXPECT_EQ(text("resetCodeField"), QStringLiteral("0000"));

    click("resetCancelButton");
    ASSERT_TRUE(waitFor([&] { return object("resetCodeField") == nullptr; }));
    EXPECT_TRUE(item("loginPasswordField")->isVisible());
}

TEST_F(AccountViews, BindingAPhone)
{
    // Without a window to anchor to, the sign-in must not start, so the store stays idle and the
    // real click below begins from a clean state.
    store->startAppleSignIn(ui::QuickWindowAnchor::of(nullptr));
    EXPECT_FALSE(store->isBusy());
    show(QStringLiteral("MacLoginView"), loginSize);
    click("appleSignInButton");
    ASSERT_TRUE(waitFor([&] { return store->session().has_value(); })) << store->message().toStdString();
    ASSERT_FALSE(store->session()->user.phone);

    show(QStringLiteral("MacAccountSettingsView"), settingsSize);
    EXPECT_EQ(item("phoneSection")->children().isEmpty(), false);
    EXPECT_FALSE(item("currentPhoneRow")->isVisible());
    EXPECT_EQ(text("phoneSubmitButton"), QStringLiteral("绑定手机号"));
    EXPECT_FALSE(item("newPasswordField")->isVisible());
    EXPECT_EQ(text("appleRowValue"), QStringLiteral("已绑定"));
    EXPECT_EQ(text("passwordRowValue"), QStringLiteral("未设置"));

    const QString phone = uniquePhone();
    // The country code is also dropped when typed without its plus sign: "86 13812345678" leaves
    // 13812345678.
    type("newPhoneField", QStringLiteral("86 ") + phone);
    EXPECT_EQ(text("newPhoneField"), phone);
    click("phoneCodeButton");
    ASSERT_TRUE(waitFor([&] { return !text("phoneCodeField").isEmpty(); })) << store->message().toStdString();
    EXPECT_TRUE(isEnabled("phoneSubmitButton"));
    click("phoneSubmitButton");
    ASSERT_TRUE(waitFor([&] { return store->session() && store->session()->user.phone; })) << store->message().toStdString();
    // The view clears the used code only once the bind has returned to it, after the session changed.
    ASSERT_TRUE(waitFor([&] {
        return text("phoneSubmitButton") == QStringLiteral("确认更换") && text("phoneCodeField").isEmpty();
    }));

    EXPECT_EQ(text("settingsMessageText"), QStringLiteral("手机号已绑定"));
    EXPECT_TRUE(item("currentPhoneRow")->isVisible());
    // Shown without the country code, whatever the service stores.
    EXPECT_EQ(text("currentPhoneRowValue"), phone);
    EXPECT_EQ(text("settingsSubtitle"), phone);
    EXPECT_EQ(text("newPhoneField"), phone);
    EXPECT_TRUE(item("passwordCodeButton")->isVisible());
    EXPECT_TRUE(item("currentPhoneCodeButton")->isVisible());
    screenshot(QStringLiteral("settings"));

    // Deletion stays guarded: the word must be exact, and cancelling deletes nothing.
    type("deleteTextField", QStringLiteral("delete"));
    EXPECT_FALSE(isEnabled("deleteAccountButton"));
    // Set directly because typing would add to the "delete" already in the field; the check that
    // follows shows that only the upper-case word counts.
    item("deleteTextField")->setProperty("text", QStringLiteral("DELETE"));
    EXPECT_TRUE(isEnabled("deleteAccountButton"));
    click("deleteAccountButton");
    ASSERT_TRUE(waitFor([&] { return item("cancelDeleteButton")->isVisible(); }));
    screenshot(QStringLiteral("settings-deletion"));
    click("cancelDeleteButton");
    ASSERT_TRUE(waitFor([&] { return !item("cancelDeleteButton")->isVisible(); }));
    EXPECT_TRUE(store->session());
    EXPECT_EQ(text("deleteTextField"), QStringLiteral("DELETE"));
}

TEST_F(AccountViews, PasswordChangeReturnsToSignInWithItsMessage)
{
    signInWithStoreCode(uniquePhone());
    show(QStringLiteral("MacAccountSettingsView"), settingsSize);
    EXPECT_EQ(text("passwordSubmitButton"), QStringLiteral("设置密码"));
    type("newPasswordField", QStringLiteral("1234567890"));
    // A valid new password is not enough: the button also needs the code sent to the account's
    // phone.
    EXPECT_FALSE(isEnabled("passwordSubmitButton"));

    click("passwordCodeButton");
    ASSERT_TRUE(waitFor([&] { return !text("passwordCodeField").isEmpty(); })) << store->message().toStdString();
    EXPECT_TRUE(isEnabled("passwordSubmitButton"));
    click("passwordSubmitButton");
    // Changing the password ends the session, so the lost session is the sign of success here.
    ASSERT_TRUE(waitFor([&] { return !store->session(); })) << store->message().toStdString();

    // The host replaces the page by the sign-in view, which shows the store's message.
    show(QStringLiteral("MacLoginView"), loginSize);
    EXPECT_TRUE(item("loginMessage")->isVisible());
    EXPECT_EQ(text("loginMessage"), QStringLiteral("密码已修改，请重新登录。"));
    EXPECT_TRUE(text("loginPhoneField").isEmpty());
    screenshot(QStringLiteral("login-after-password-change"));
}

TEST_F(AccountViews, TheAvatarPickerOpensInThePicturesFolderItIsGiven)
{
    // A fresh temporary folder cannot coincide with any default folder the dialog might open in.
    QTemporaryDir pictures;
    show(QStringLiteral("MacAccountSettingsView"), settingsSize);
    object("page")->setProperty("picturesFolder", QUrl::fromLocalFile(pictures.path()));
    click("changeAvatarButton");
    QObject *picker = object("avatarFileDialog");
    ASSERT_TRUE(waitFor([&] { return picker->property("visible").toBool(); }));
    EXPECT_EQ(picker->property("currentFolder").toUrl(), QUrl::fromLocalFile(pictures.path()));
    EXPECT_TRUE(picker->property("nameFilters").toStringList().join(u' ').contains(QStringLiteral("*.JPG")))
        << "camera pictures end in upper case";
    // Closes the dialog so that it is not still open when TearDown destroys the window.
    QMetaObject::invokeMethod(picker, "reject");
}

TEST_F(AccountViews, SignedOutPageAndBusyOverlay)
{
    show(QStringLiteral("MacAccountSettingsView"), settingsSize);
    // Without a session the page shows its placeholder texts, and the avatar's initial is the
    // first letter of this headline.
    EXPECT_EQ(text("settingsHeadline"), QStringLiteral("Tessaro 用户"));
    EXPECT_EQ(text("settingsSubtitle"), QStringLiteral("Apple 账号"));
    EXPECT_FALSE(item("removeAvatarButton")->isVisible());
    EXPECT_FALSE(item("emailRow")->isVisible());
    EXPECT_FALSE(item("userIdRow")->isVisible());
    EXPECT_EQ(text("avatarInitial"), QStringLiteral("T"));

    show(QStringLiteral("MacLoginView"), loginSize, true);
    EXPECT_TRUE(item("busyOverlay")->isVisible());
    EXPECT_EQ(text("busyOverlayLabel"), QStringLiteral("正在处理，请稍候…"));
    // The view underneath ignores clicks.
    click("loginModePassword");
    // click() checks that its target is visible and inside the window, not that it is on top, so
    // the event goes out and the overlay has to swallow it for the mode to stay unchanged.
    EXPECT_FALSE(item("loginPasswordField")->isVisible());
    screenshot(QStringLiteral("busy"));
}

} // namespace
} // namespace quorvel::accounts::testing
