#include "ui/shell/file_picker_filters.h"
#include "ui/shell/main_window_view_model.h"
#include "ui/shell/qt_chinese_texts.h"
#include "ui/shell/symbol_image_provider.h"
#include "ui/shell/window_prompts.h"

#include "fake_main_window_source.h"
#include "scene_search.h"
#include "support/gui_application.h"

#include "support/event_loop.h"
#include "support/scene_settling.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quorvel_ShellPlugin)

namespace quorvel::ui {
namespace {

using platform::DesktopPermission;
using testing::FakeMainWindowSource;
using testing::findItem;
using Answer = std::pair<DesktopPermission, bool>;

// The window's content as the app lays it out: the main window with the dialogs last, over it.
constexpr const char *windowContent = R"(
import QtQuick
import Quorvel.Shell
Window {
    id: root
    required property QtObject shell
    required property var prompts
    width: 1280
    height: 860
    MainSplitView { anchors.fill: parent; shell: root.shell }
    WindowDialogs { prompts: root.prompts }
}
)";

class WindowDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        source.code = QStringLiteral("482913");
        source.status = QStringLiteral("已发布本地安全配对服务");
        shell = std::make_unique<MainWindowViewModel>(
            source, MakerInfo{QStringLiteral("Nimbel 科技"), QUrl(QStringLiteral("https://nimbel.example/oribel")),
                              QStringLiteral("support@nimbel.example")});
        installQtChineseTexts();
        quorvel::testing::prepareQmlEngine(engine);
        installMainWindowImageProviders(engine, source);
        QObject::connect(&prompts, &WindowPrompts::consentAnswered,
                         [this](DesktopPermission permission, bool granted) { answers.emplace_back(permission, granted); });
    }

    // Shows the window; without `attach` the prompts are never told about it.
    void showWindow(bool attach = true)
    {
        QQmlComponent component(&engine);
        component.setData(windowContent, QUrl(QStringLiteral("qrc:/test/Window.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("shell"), QVariant::fromValue<QObject *>(shell.get())},
             {QStringLiteral("prompts"), QVariant::fromValue<QObject *>(&prompts)}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        if (attach)
            prompts.setWindow(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QQuickItem *item(const char *name) { return findItem(window->contentItem(), QString::fromLatin1(name)); }

    // The rows that a file dialog shows for the files of `folder`, by file name.
    static void collectFileDelegates(QQuickItem *root, const QString &folder, std::map<QString, QQuickItem *> &found)
    {
        if (root->objectName().startsWith(QStringLiteral("fileDialogDelegate")) && root->isVisible() &&
            QFileInfo(root->property("fileUrl").toUrl().toLocalFile()).path() == folder)
            found[root->property("fileName").toString()] = root;
        for (QQuickItem *child : root->childItems())
            collectFileDelegates(child, folder, found);
    }
    // The same in whichever window shows them: Qt's picker opens over the window's content, or
    // (Qt 6.8 on) in a window of its own.
    static void collectShownFileDelegates(const QString &folder, std::map<QString, QQuickItem *> &found)
    {
        for (QWindow *each : QGuiApplication::allWindows())
            if (auto *shown = qobject_cast<QQuickWindow *>(each); shown && shown->isVisible())
                collectFileDelegates(shown->contentItem(), folder, found);
    }
    // The footer of Qt's own picker once it has opened: the filter box and the buttons.
    QQuickItem *openedPickerFooter()
    {
        for (QObject *popup : window->findChildren<QObject *>()) {
            if (!popup->inherits("QQuickPopup") || !popup->property("opened").toBool())
                continue;
            auto *footer = popup->property("footer").value<QQuickItem *>();
            for (QQuickItem *each : footer ? footer->findChildren<QQuickItem *>() : QList<QQuickItem *>{})
                if (each->inherits("QQuickComboBox"))
                    return footer;
        }
        return nullptr;
    }
    // A key as the user presses it, once the window showing `shown` has the keyboard: the main
    // window, or (Qt 6.8 on) the picker's own.
    void pressKeyIn(QQuickItem *shown, Qt::Key key)
    {
        ASSERT_TRUE(quorvel::testing::runUntil([&] { return QGuiApplication::focusWindow() == shown->window(); }))
            << "the keyboard stays with " << QGuiApplication::focusWindow();
        QTest::keyClick(shown->window(), key);
    }
    QObject *object(const char *name) { return window->findChild<QObject *>(QString::fromLatin1(name)); }
    QString text(const char *name) { return item(name) ? item(name)->property("text").toString() : QString(); }

    // A sheet counts as open once it has finished opening, as the user sees it.
    bool sheetOpen(const char *name)
    {
        QObject *sheet = object(name);
        return sheet && sheet->property("opened").toBool();
    }
    bool waitSheet(const char *name, bool open)
    {
        return quorvel::testing::runUntil([&] { return sheetOpen(name) == open && object(name)->property("visible").toBool() == open; });
    }

    void click(const char *name)
    {
        QQuickItem *target = item(name);
        ASSERT_TRUE(target) << name;
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre);
    }

    // Callers wait for what the picture shows (a sheet counts as open once it has finished opening).
    // `shown`: the window to take, when not the main one (a picker's own).
    void screenshot(const QString &name, QQuickWindow *shown = nullptr)
    {
        QQuickWindow &taken = shown ? *shown : *window;
        ASSERT_TRUE(quorvel::testing::runUntil([&] { return !quorvel::testing::imageLoading(taken.contentItem()); }));
        ASSERT_TRUE(quorvel::testing::settle(taken));
        QDir().mkpath(QStringLiteral(QUORVEL_SCREENSHOT_DIR));
        const QImage image = taken.grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QStringLiteral(QUORVEL_SCREENSHOT_DIR "/shell-%1.png").arg(name)));
    }

    FakeMainWindowSource source;
    std::unique_ptr<MainWindowViewModel> shell;
    QQmlEngine engine;
    WindowPrompts prompts;
    std::unique_ptr<QQuickWindow> window;
    std::vector<Answer> answers;
};

TEST_F(WindowDialogs, ConsentAsksEachPermissionInTurnAndReportsTheButtons)
{
    showWindow();
    prompts.askConsent(DesktopPermission::screenCapture);
    prompts.askConsent(DesktopPermission::accessibility);
    ASSERT_TRUE(waitSheet("consentDialog", true));
    EXPECT_EQ(text("consentTitle"), QStringLiteral("允许 Oribel 录制屏幕？"));
    EXPECT_EQ(text("consentAllow"), QStringLiteral("允许"));
    EXPECT_EQ(text("consentDeny"), QStringLiteral("暂不允许"));
    screenshot(QStringLiteral("consent-screen-capture"));

    click("consentAllow");
    ASSERT_TRUE(quorvel::testing::runUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<Answer>{{DesktopPermission::screenCapture, true}}));
    ASSERT_TRUE(waitSheet("consentDialog", true));
    EXPECT_EQ(text("consentTitle"), QStringLiteral("允许 Oribel 控制这台电脑？"));
    screenshot(QStringLiteral("consent-accessibility"));

    click("consentDeny");
    EXPECT_TRUE(waitSheet("consentDialog", false));
    EXPECT_EQ(answers, (std::vector<Answer>{{DesktopPermission::screenCapture, true},
                                            {DesktopPermission::accessibility, false}}));
}

TEST_F(WindowDialogs, EscapeAnswersNotNow)
{
    showWindow();
    prompts.askConsent(DesktopPermission::accessibility);
    ASSERT_TRUE(waitSheet("consentDialog", true));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(waitSheet("consentDialog", false));
    EXPECT_EQ(answers, (std::vector<Answer>{{DesktopPermission::accessibility, false}}));
}

TEST_F(WindowDialogs, AQuestionAskedBeforeTheWindowIsShownWhenItComes)
{
    prompts.askConsent(DesktopPermission::screenCapture);
    showWindow();
    EXPECT_TRUE(waitSheet("consentDialog", true));
}

TEST_F(WindowDialogs, RestartGuidanceShowsItsTextsAndClosesOnItsButtonOrReturn)
{
    showWindow();
    const shell::RestartGuidance control =
        shell::RestartGuidance::forPermission(DesktopPermission::accessibility, shell::DesktopSession::x11);
    const shell::RestartGuidance screen =
        shell::RestartGuidance::forPermission(DesktopPermission::screenCapture, shell::DesktopSession::x11);
    prompts.presentRestartGuidance(control);
    prompts.presentRestartGuidance(screen);
    ASSERT_TRUE(waitSheet("restartGuidanceAlert", true));
    EXPECT_EQ(text("restartMessage"), control.message);
    EXPECT_EQ(text("restartInformativeText"), control.informativeText);
    EXPECT_EQ(text("restartButton"), control.button);
    screenshot(QStringLiteral("restart-guidance"));

    click("restartButton");
    // The second alert follows the first.
    ASSERT_TRUE(quorvel::testing::runUntil([&] { return text("restartInformativeText") == screen.informativeText; }));
    ASSERT_TRUE(waitSheet("restartGuidanceAlert", true));
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(waitSheet("restartGuidanceAlert", false));
    EXPECT_FALSE(prompts.restartGuidanceShown());
}

TEST_F(WindowDialogs, AWindowThePromptsDoNotKnowShowsNothing)
{
    showWindow(false);
    QSignalSpy consentShows(object("consentDialog"), SIGNAL(visibleChanged()));
    QSignalSpy guidanceShows(object("restartGuidanceAlert"), SIGNAL(visibleChanged()));
    QSignalSpy pickerShows(object("stickerPicker"), SIGNAL(visibleChanged()));
    QSignalSpy pickerRequests(&prompts, &WindowPrompts::stickerPickerRequested);
    prompts.askConsent(DesktopPermission::screenCapture);
    prompts.presentRestartGuidance(
        shell::RestartGuidance::forPermission(DesktopPermission::screenCapture, shell::DesktopSession::x11));
    prompts.pickStickerFiles();
    quorvel::testing::drainEvents(); // what those calls may have left for later
    EXPECT_EQ(consentShows.count() + guidanceShows.count() + pickerShows.count(), 0);

    // The same calls once the prompts know the window: when their dialogs have shown, so would
    // anything the calls without a window had set going. The question of consent waits for a
    // window; the guidance and the picker without one were dropped.
    prompts.setWindow(window.get());
    const shell::RestartGuidance later =
        shell::RestartGuidance::forPermission(DesktopPermission::accessibility, shell::DesktopSession::x11);
    prompts.presentRestartGuidance(later);
    prompts.pickStickerFiles();
    ASSERT_TRUE(waitSheet("restartGuidanceAlert", true));
    ASSERT_TRUE(quorvel::testing::runUntil([&] { return object("stickerPicker")->property("visible").toBool(); }));
    EXPECT_TRUE(waitSheet("consentDialog", true));
    EXPECT_EQ(text("consentTitle"), QStringLiteral("允许 Oribel 录制屏幕？"));
    EXPECT_EQ(text("restartInformativeText"), later.informativeText);
    EXPECT_EQ(pickerRequests.count(), 1);
    EXPECT_EQ(pickerShows.count(), 1);
    prompts.dismissRestartGuidance();
    EXPECT_FALSE(prompts.restartGuidanceShown()) << "the guidance given without a window came back";
}

TEST_F(WindowDialogs, PickersOpenWithTheirTitlesAndFiltersAndClosingPicksNothing)
{
    showWindow();
    QSignalSpy applications(&prompts, &WindowPrompts::applicationsPicked);
    QSignalSpy stickers(&prompts, &WindowPrompts::stickerFilesPicked);

    struct Picker {
        const char *name;
        void (WindowPrompts::*pick)();
        QString title;
        QString acceptLabel;
        QStringList nameFilters;
        // Closed through the dialog's own call, else by Escape.
        bool rejected;
    };
    const std::vector<Picker> pickers{
        {"applicationPicker", &WindowPrompts::pickApplications, QStringLiteral("添加桌面应用"), QStringLiteral("添加"),
         prompts.applicationNameFilters(), true},
        {"stickerPicker", &WindowPrompts::pickStickerFiles, QStringLiteral("上传表情包或 GIF"), QStringLiteral("上传"),
         prompts.stickerNameFilters(), false},
    };
    for (const Picker &expected : pickers) {
        (prompts.*expected.pick)();
        QObject *picker = object(expected.name);
        ASSERT_TRUE(picker) << expected.name;
        ASSERT_TRUE(quorvel::testing::runUntil([&] { return picker->property("visible").toBool(); })) << expected.name;
        EXPECT_EQ(picker->property("title").toString(), expected.title);
        EXPECT_EQ(picker->property("acceptLabel").toString(), expected.acceptLabel);
        EXPECT_EQ(picker->property("rejectLabel").toString(), QStringLiteral("取消"));
        EXPECT_EQ(picker->property("fileMode").toInt(), 1) << expected.name << " takes several files at once";
        EXPECT_EQ(picker->property("nameFilters").toStringList(), expected.nameFilters);
        QQuickItem *footer = nullptr;
        ASSERT_TRUE(quorvel::testing::runUntil([&] { return (footer = openedPickerFooter()) != nullptr; }));
        if (expected.rejected)
            QMetaObject::invokeMethod(picker, "reject");
        else
            pressKeyIn(footer, Qt::Key_Escape);
        EXPECT_TRUE(quorvel::testing::runUntil([&] { return !picker->property("visible").toBool(); })) << expected.name;
    }
    EXPECT_EQ(object("applicationPicker")->property("currentFolder").toUrl(), applicationPickerFolder());
    EXPECT_EQ(object("stickerPicker")->property("currentFolder").toUrl(), picturesFolder());

    quorvel::testing::drainEvents(); // a pick reported after the close
    EXPECT_EQ(applications.count(), 0);
    EXPECT_EQ(stickers.count(), 0);
}

// The user's pictures folder is `path` while this lives (the desktop's folder settings, in this
// test's own configuration folder).
class UserPicturesFolder {
public:
    explicit UserPicturesFolder(const QString &path)
        : settings_(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                        .filePath(QStringLiteral("user-dirs.dirs")))
    {
        QDir().mkpath(QFileInfo(settings_).path());
        QFile file(settings_);
        if (file.open(QIODevice::WriteOnly))
            file.write("XDG_PICTURES_DIR=\"" + QFile::encodeName(path) + "\"\n");
    }
    ~UserPicturesFolder() { QFile::remove(settings_); }
    UserPicturesFolder(const UserPicturesFolder &) = delete;
    UserPicturesFolder &operator=(const UserPicturesFolder &) = delete;

private:
    QString settings_;
};

// Every text item under `root` that is shown, with its text.
void shownTexts(QQuickItem *root, QStringList &texts)
{
    if (!root->isVisible())
        return;
    if (root->inherits("QQuickText") || root->inherits("QQuickAbstractButton"))
        texts << root->property("text").toString();
    for (QQuickItem *child : root->childItems())
        shownTexts(child, texts);
}

// The pickers are Qt's own, in Chinese like the rest of the window, and the filter they show fits
// in its box whole.
TEST_F(WindowDialogs, PickersSpeakChineseAndShowTheirWholeFilter)
{
    showWindow();
    for (const auto pick : {&WindowPrompts::pickStickerFiles, &WindowPrompts::pickApplications}) {
        (prompts.*pick)();
        QQuickItem *footer = nullptr;
        ASSERT_TRUE(quorvel::testing::runUntil([&] { return (footer = openedPickerFooter()) != nullptr; }));
        QQuickItem *combo = nullptr;
        for (QQuickItem *each : footer->findChildren<QQuickItem *>())
            if (each->inherits("QQuickComboBox"))
                combo = each;
        QQuickItem *text = combo->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(quorvel::testing::runUntil([&] {
            const double shown = text->width() - text->property("leftPadding").toDouble() -
                                 text->property("rightPadding").toDouble();
            return text->property("contentWidth").toDouble() <= shown;
        })) << text->property("text").toString().toStdString()
            << ": " << text->property("contentWidth").toDouble() << " in " << text->width() << " less "
            << text->property("leftPadding").toDouble() << " and " << text->property("rightPadding").toDouble();
        QStringList texts;
        shownTexts(footer, texts);
        EXPECT_TRUE(texts.contains(QStringLiteral("筛选"))) << texts.join(u',').toStdString();
        EXPECT_FALSE(texts.contains(QStringLiteral("Filter")));
        EXPECT_TRUE(texts.contains(QStringLiteral("取消")));
        // Qt's own buttons, where a picker names none.
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Open"), QStringLiteral("打开"));
        if (pick == &WindowPrompts::pickStickerFiles)
            screenshot(QStringLiteral("sticker-picker-filter"), footer->window());
        pressKeyIn(footer, Qt::Key_Escape);
        ASSERT_TRUE(quorvel::testing::runUntil([&] { return !combo->isVisible(); }));
    }
}

TEST_F(WindowDialogs, TheStickerPickerListsOnlyStickerFilesAndReportsTheOneChosen)
{
    // In the user's pictures folder, where the picker opens. (On Qt 6.8 a folder chosen before
    // the picker has listed the one it opened in can keep that one's rows: no concern here.)
    QTemporaryDir folder;
    for (const char *name : {"cat.gif", "Party.GIF", "scan.tif", "notes.txt", "wave.webp"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const UserPicturesFolder pictures(folder.path());
    ASSERT_EQ(picturesFolder(), QUrl::fromLocalFile(folder.path()));
    showWindow();
    QSignalSpy stickers(&prompts, &WindowPrompts::stickerFilesPicked);

    prompts.pickStickerFiles();
    QObject *picker = object("stickerPicker");
    ASSERT_TRUE(quorvel::testing::runUntil([&] { return picker->property("visible").toBool(); }));

    // The dialog's own listing, through the filter it was given. (Qt 6.4 lists the whole folder
    // for a moment as the picker opens, then applies the filter and makes the rows anew.)
    std::map<QString, QQuickItem *> listed;
    const auto names = [&] {
        listed.clear();
        collectShownFileDelegates(folder.path(), listed);
        QStringList shown;
        for (const auto &[name, delegate] : listed)
            shown << name;
        return shown.join(u' ').toStdString();
    };
    EXPECT_TRUE(quorvel::testing::runUntil([&] { return names() == "Party.GIF cat.gif wave.webp"; })) << names();
    QQuickWindow *shownIn =
        listed.count(QStringLiteral("cat.gif")) ? listed.at(QStringLiteral("cat.gif"))->window() : nullptr;
    ASSERT_TRUE(shownIn);
    screenshot(QStringLiteral("sticker-picker"), shownIn);

    // The rows as they are after the picture.
    names();
    ASSERT_TRUE(listed.count(QStringLiteral("cat.gif")));
    QQuickItem *cat = listed.at(QStringLiteral("cat.gif"));
    const QPoint centre = cat->mapToScene(QPointF(cat->width() / 2, cat->height() / 2)).toPoint();
    QTest::mouseClick(cat->window(), Qt::LeftButton, {}, centre);
    QMetaObject::invokeMethod(picker, "accept");

    ASSERT_TRUE(quorvel::testing::runUntil([&] { return stickers.count() == 1; }));
    EXPECT_EQ(stickers[0][0].toStringList(), QStringList{folder.filePath(QStringLiteral("cat.gif"))});
}

} // namespace
} // namespace quorvel::ui
