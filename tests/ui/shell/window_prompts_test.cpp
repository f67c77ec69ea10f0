/*
 * Drives WindowPrompts directly, without a QML scene, by calling what a dialog would call and
 * reading back its state and signals. One group of tests follows consent questions and restart
 * guidance through their queues, with the fixture's window attached, absent or destroyed midway.
 * The other group needs no window: it checks which file names the pickers accept, how a finished
 * pick is filtered before it is reported, and which folder each picker opens in. Most expectations
 * are read straight after the call, so queue steps and signals have to happen synchronously; just
 * the window manager's state changes are waited for.
 */
#include "ui/shell/file_picker_filters.h"
#include "ui/shell/window_prompts.h"

#include "support/event_loop.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace quorvel::ui {
namespace {

using platform::DesktopPermission;
using Answer = std::pair<DesktopPermission, bool>;

// The prompts of a real (offscreen) window, with every consent answer recorded in order.
class Prompts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Connected before a test makes its first call, so no answer is missed. The window is
        // deliberately not attached here: each test decides when, or whether, the prompts learn of
        // it.
        QObject::connect(&prompts, &WindowPrompts::consentAnswered,
                         [this](DesktopPermission permission, bool granted) { answers.emplace_back(permission, granted); });
    }

    // Declared before the prompts and so destroyed after them: in this fixture the attached window
    // outlives the object that refers to it.
    QWindow window;
    WindowPrompts prompts;
    std::vector<Answer> answers;
};

TEST_F(Prompts, EachAnswerReportsItsPermissionAndAQuestionAskedWhileOneIsOpenWaitsItsTurn)
{
    prompts.setWindow(&window);
    prompts.askConsent(DesktopPermission::screenCapture);
    ASSERT_TRUE(prompts.consentShown());
    EXPECT_EQ(prompts.consentPermission(), QStringLiteral("screenCapture"));
    EXPECT_EQ(prompts.consentTitle(), QStringLiteral("允许 Oribel 录制屏幕？"));

    // The open question must keep its place: this one goes behind it, and the repeat below has to
    // merge with the one already waiting. Were the repeat queued too, the dialog would still be
    // open after the second answer.
    prompts.askConsent(DesktopPermission::accessibility);
    // Asked again while waiting: still one question.
    prompts.askConsent(DesktopPermission::accessibility);
    EXPECT_EQ(prompts.consentPermission(), QStringLiteral("screenCapture"));

    // Answering closes the first question and brings up the waiting one within the same call, with
    // no event loop in between.
    prompts.answerConsent(true);
    ASSERT_TRUE(prompts.consentShown());
    EXPECT_EQ(prompts.consentPermission(), QStringLiteral("accessibility"));
    EXPECT_TRUE(prompts.consentMessage().contains(QStringLiteral("移动鼠标指针")));

    prompts.answerConsent(false);
    EXPECT_FALSE(prompts.consentShown());
    // A late second click on a closed dialog answers nothing.
    prompts.answerConsent(true);

    // Three answers were given but two are recorded: true went to screenCapture, false to
    // accessibility, and the last true found no open question.
    EXPECT_EQ(answers, (std::vector<Answer>{{DesktopPermission::screenCapture, true},
                                            {DesktopPermission::accessibility, false}}));
}

TEST_F(Prompts, APermissionAnsweredCanBeAskedAgain)
{
    prompts.setWindow(&window);
    // Refusal comes first, so the second round proves that an earlier "no" does not suppress the
    // same question later.
    for (const bool granted : {false, true}) {
        prompts.askConsent(DesktopPermission::accessibility);
        ASSERT_TRUE(prompts.consentShown());
        prompts.answerConsent(granted);
    }
    EXPECT_EQ(answers, (std::vector<Answer>{{DesktopPermission::accessibility, false},
                                            {DesktopPermission::accessibility, true}}));
}

TEST_F(Prompts, WithoutAWindowNothingIsShownAndAConsentQuestionWaitsForOne)
{
    QSignalSpy consentChanged(&prompts, &WindowPrompts::consentChanged);
    QSignalSpy guidanceChanged(&prompts, &WindowPrompts::restartGuidanceChanged);
    QSignalSpy applicationPicker(&prompts, &WindowPrompts::applicationPickerRequested);
    QSignalSpy stickerPicker(&prompts, &WindowPrompts::stickerPickerRequested);

    prompts.presentApplicationForAuthorization();
    prompts.presentRestartGuidance(
        shell::RestartGuidance::forPermission(DesktopPermission::screenCapture, shell::DesktopSession::x11));
    prompts.pickApplications();
    prompts.pickStickerFiles();
    prompts.askConsent(DesktopPermission::screenCapture);
    // Nothing is on show, so this must neither emit an answer nor use up the waiting question,
    // which still has to appear once a window is attached.
    prompts.answerConsent(true);

    EXPECT_FALSE(prompts.consentShown());
    EXPECT_FALSE(prompts.restartGuidanceShown());
    // Counts cannot be negative, so a sum of zero means that each of the four signals stayed
    // silent.
    EXPECT_EQ(consentChanged.count() + guidanceChanged.count() + applicationPicker.count() + stickerPicker.count(), 0);
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(window.isVisible());

    prompts.setWindow(&window);
    // The spy has counted since before the first call, so this one change comes from attaching the
    // window, which shows the waiting question at once.
    EXPECT_EQ(consentChanged.count(), 1);
    EXPECT_TRUE(prompts.consentShown());
    // The guidance due while there was no window counts as shown and does not come back.
    EXPECT_FALSE(prompts.restartGuidanceShown());
}

TEST_F(Prompts, AWindowThatGoesAwayTakesItsDialogsWithIt)
{
    auto transient = std::make_unique<QWindow>();
    prompts.setWindow(transient.get());
    prompts.askConsent(DesktopPermission::accessibility);
    // The prompts do not own the window and are not told beforehand that it is going. They have to
    // notice its destruction themselves, since the calls below would otherwise reach a deleted
    // object.
    transient.reset();
    EXPECT_FALSE(prompts.consentShown());
    prompts.presentApplicationForAuthorization();
    prompts.presentRestartGuidance(
        shell::RestartGuidance::forPermission(DesktopPermission::accessibility, shell::DesktopSession::x11));
    EXPECT_FALSE(prompts.restartGuidanceShown());
}

TEST_F(Prompts, RestartGuidanceShowsItsTextsOneAlertAtATime)
{
    prompts.setWindow(&window);
    const shell::RestartGuidance screen =
        shell::RestartGuidance::forPermission(DesktopPermission::screenCapture, shell::DesktopSession::x11);
    const shell::RestartGuidance control =
        shell::RestartGuidance::forPermission(DesktopPermission::accessibility, shell::DesktopSession::x11);
    prompts.presentRestartGuidance(screen);
    prompts.presentRestartGuidance(control);

    // Both alerts were presented before the loop, so each dismissal at the end of a round must
    // bring up the next one; after two rounds none is left.
    for (const shell::RestartGuidance &expected : {screen, control}) {
        ASSERT_TRUE(prompts.restartGuidanceShown());
        EXPECT_EQ(prompts.restartMessage(), expected.message);
        EXPECT_EQ(prompts.restartInformativeText(), expected.informativeText);
        EXPECT_EQ(prompts.restartButton(), expected.button);
        prompts.dismissRestartGuidance();
    }
    EXPECT_FALSE(prompts.restartGuidanceShown());
}

TEST_F(Prompts, PresentingForAuthorizationShowsAHiddenOrMinimizedWindowAndActivatesIt)
{
    prompts.setWindow(&window);
    window.resize(400, 300);
    prompts.presentApplicationForAuthorization();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));

    window.showMinimized();
    // Minimizing may take effect later than the call, so the test waits for it; otherwise the next
    // call could meet a window that is still in its normal state.
    ASSERT_TRUE(quorvel::testing::runUntil([&] { return bool(window.windowStates() & Qt::WindowMinimized); }));
    prompts.presentApplicationForAuthorization();
    EXPECT_TRUE(quorvel::testing::runUntil([&] { return !(window.windowStates() & Qt::WindowMinimized); }));
    EXPECT_TRUE(window.isVisible());
}

TEST(PickerFilters, AcceptExactlyTheAllowedSuffixes)
{
    WindowPrompts prompts;
    const QStringList stickers = prompts.stickerNameFilters();
    const QStringList applications = prompts.applicationNameFilters();
    // name, shown by the sticker picker, shown by the application picker
    const std::vector<std::tuple<const char *, bool, bool>> cases{
        {"cat.gif", true, false},        {"Party.GIF", true, false},    {"a.png", true, false},
        {"A.PNG", true, false},          {"photo.jpg", true, false},    {"PHOTO.JPG", true, false},
        {"photo.jpeg", true, false},     {"PHOTO.JPEG", true, false},   {"wave.webp", true, false},
        {"WAVE.WEBP", true, false},      {"scan.tif", false, false},    {"scan.tiff", false, false},
        {"cat.gif.txt", false, false},   {"cat.giff", false, false},    {"gif", false, false},
        {"logo.svg", false, false},      {"org.gnome.Files.desktop", false, true},
        {"x.desktop.bak", false, false}, {"x.desktop~", false, false},  {"x.DESKTOP", false, false},
        {"run.sh", false, false},
    };
    // Each name is tried against both filter lists. The suffix must end the name, so "cat.gif.txt"
    // and "cat.giff" fail, and "gif" fails for want of a dot. Upper case passes for stickers
    // ("A.PNG") but not for applications ("x.DESKTOP").
    for (const auto &[name, sticker, application] : cases) {
        EXPECT_EQ(matchesNameFilters(stickers, QString::fromUtf8(name)), sticker) << name;
        EXPECT_EQ(matchesNameFilters(applications, QString::fromUtf8(name)), application) << name;
    }
}

TEST(PickerFilters, ReadLabelledAndBareFilters)
{
    // A labelled filter gives the patterns inside its parentheses, split at the space, and a bare
    // one gives itself. The results form one flat list in the order of the filters.
    EXPECT_EQ(namePatterns({QStringLiteral("图片 (*.gif *.png)"), QStringLiteral("*.txt")}),
              (QStringList{"*.gif", "*.png", "*.txt"}));
}

TEST(PickerFilters, APickKeepsOnlyLocalFilesOfTheFilterInOrderAndAnEmptyPickReportsNothing)
{
    WindowPrompts prompts;
    QSignalSpy applications(&prompts, &WindowPrompts::applicationsPicked);
    QSignalSpy stickers(&prompts, &WindowPrompts::stickerFilesPicked);

    // Of four URLs two survive: notes.txt fails the filter, and the https one is dropped for not
    // being local although its suffix fits. The order stays b before a, as picked, not sorted.
    prompts.finishApplicationPick({QUrl::fromLocalFile("/apps/b.desktop"), QUrl::fromLocalFile("/home/u/notes.txt"),
                                   QUrl(QStringLiteral("https://example.org/x.desktop")),
                                   QUrl::fromLocalFile("/apps/a.desktop")});
    prompts.finishStickerPick({QUrl::fromLocalFile("/p/scan.tif"), QUrl::fromLocalFile("/p/cat.GIF"),
                               QUrl::fromLocalFile("/p/cat.gif")});
    // Nothing is left after filtering, which must count as an empty pick just like the empty list
    // below; hence one signal per picker, not two.
    prompts.finishStickerPick({QUrl::fromLocalFile("/p/scan.tif")});
    prompts.finishApplicationPick({});

    ASSERT_EQ(applications.count(), 1);
    EXPECT_EQ(applications[0][0].toStringList(), (QStringList{"/apps/b.desktop", "/apps/a.desktop"}));
    ASSERT_EQ(stickers.count(), 1);
    EXPECT_EQ(stickers[0][0].toStringList(), (QStringList{"/p/cat.GIF", "/p/cat.gif"}));
}

// Sets an environment variable for one test.
class ScopedEnvironment {
public:
    // Both old values are read in the initializer list, before the body overwrites the variable.
    // The name is kept as a pointer, not copied, so it must outlive this object, as a string
    // literal does.
    ScopedEnvironment(const char *name, const QString &value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~ScopedEnvironment()
    {
        // qgetenv gives an empty array for an unset variable as well as an empty one, so the
        // separate flag decides whether to restore or remove it.
        if (wasSet_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool wasSet_;
    QByteArray saved_;
};

TEST(PickerFilters, TheApplicationPickerOpensInTheUsersApplicationsFolder)
{
    QTemporaryDir home;
    QTemporaryDir system;
    ASSERT_TRUE(QDir(system.path()).mkpath(QStringLiteral("applications")));
    // Declared after the temporary folders, so the variables are restored before the folders they
    // point to are deleted.
    const ScopedEnvironment dataHome("XDG_DATA_HOME", home.path());
    const ScopedEnvironment dataDirs("XDG_DATA_DIRS", system.path());

    // The user's folder does not exist yet: the first one that does.
    EXPECT_EQ(applicationPickerFolder(), QUrl::fromLocalFile(system.path() + QStringLiteral("/applications")));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("applications")));
    // The system folder still exists, so this shows that the user's own takes precedence, and that
    // the lookup checks the disk on each call instead of keeping its first result.
    EXPECT_EQ(applicationPickerFolder(), QUrl::fromLocalFile(home.path() + QStringLiteral("/applications")));
}

TEST(PickerFilters, TheStickerPickerOpensInThePicturesFolderWhenThereIsOne)
{
    QTemporaryDir home;
    const ScopedEnvironment homeFolder("HOME", home.path());
    // Points the desktop's folder settings at a place inside the empty home, so that the pictures
    // folder configured for whoever runs the test cannot affect the result.
    const ScopedEnvironment configHome("XDG_CONFIG_HOME", home.path() + QStringLiteral("/.config"));

    // With no Pictures folder yet, the picker falls back to the home folder itself.
    EXPECT_EQ(picturesFolder(), QUrl::fromLocalFile(home.path()));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Pictures")));
    EXPECT_EQ(picturesFolder(), QUrl::fromLocalFile(home.path() + QStringLiteral("/Pictures")));
}

} // namespace
} // namespace quorvel::ui
