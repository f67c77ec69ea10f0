/*
 * Runs the QML main window offscreen and drives it with synthetic mouse and key events over a fake
 * model. The fixture fills the fake source, wraps it in the view model and loads the root QML into
 * a view. A test then clicks or types into items it looks up by name, and checks both item
 * properties and the calls, section or lists recorded in the fake. Changes made directly in the
 * fake reach the screen only once its change signal is emitted. Screenshots are saved along the
 * way but not compared with a reference.
 */
#include "ui/shell/main_window_view_model.h"
#include "ui/shell/symbol_image_provider.h"

#include "fake_main_window_source.h"
#include "scene_search.h"
#include "support/gui_application.h"

#include "support/event_loop.h"
#include "support/scene_settling.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

// The QML module is a static plugin. This macro refers to it so that the linker keeps it and its
// types are registered, without which the QML import would not resolve.
Q_IMPORT_QML_PLUGIN(Quorvel_ShellPlugin)

namespace quorvel::ui {
namespace {

using testing::FakeMainWindowSource;
using testing::findItem;

// The main window over a fake model, shown offscreen at a desktop size.
class MainWindowViews : public ::testing::Test {
protected:
    // The order matters: the source is filled first, so the first evaluation of the bindings
    // already sees the data, and the QML is loaded last. A fatal failure in here makes the test
    // body be skipped.
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        // Six digits, one for each of the boxes codeBox_0 to codeBox_5 that the dashboard test
        // looks for.
        source.code = QStringLiteral("482913");
        source.status = QStringLiteral("已发布本地安全配对服务");
        source.devices = {QStringLiteral("Apple Vision Pro")};
        source.diagnostics = {
            FakeMainWindowSource::event(QStringLiteral("开始本地网络服务（配对码 482913）"), transport::TransportDiagnosticLevel::info),
            FakeMainWindowSource::event(QStringLiteral("局域网配对服务已就绪"), transport::TransportDiagnosticLevel::success),
            FakeMainWindowSource::event(QStringLiteral("屏幕录制当前服务状态：不可用"), transport::TransportDiagnosticLevel::warning),
        };
        source.capture = QStringLiteral("正在推流 1920×1080 · 30 fps");
        // The user is optional, so an empty one is put in place before its fields are written
        // through the arrow operator. No name is set, which is why the sidebar test finds the
        // phone number in both lines.
        source.user = accounts::AuthUser{};
        source.user->id = QStringLiteral("u1");
        source.user->phone = QStringLiteral("+8613800138000");

        // The one application whose desktop file really exists. Its path is also the key under
        // which the icon is stored below.
        const QString onDisk = writeFile(QStringLiteral("files.desktop"), "[Desktop Entry]\n");
        source.available = {
            {QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"), QStringLiteral("系统应用"),
             QStringLiteral("/nonexistent/calc.desktop"), QStringLiteral("app.fill")},
            {QStringLiteral("files"), QStringLiteral("Files"), QStringLiteral("系统应用"), onDisk, QStringLiteral("app.fill")},
            {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"), QStringLiteral("系统应用"),
             QStringLiteral("/nonexistent/text.desktop"), QStringLiteral("app.fill")},
        };
        // Files comes first, so the first tile on the applications page is "files" and the removal
        // test expects that id. Text Editor is left out, so the library sheet has an application
        // that can still be added.
        source.managed = {source.available[1], source.available[0]};
        source.icons[onDisk] = iconPNG();

        // Tests address these by index: 0 has an upper-case GIF extension, 1 is PNG data under a
        // .webp name, 2 cannot be decoded and 3 has an overlong name. Append new stickers at the
        // end, and adjust the expected grid counts.
        source.stickerList = {{QUuid::createUuid(), writeFile(QStringLiteral("Party.GIF"), tinyGif())},
                              {QUuid::createUuid(), writeImage(QStringLiteral("wave.webp"), "PNG")},
                              {QUuid::createUuid(), writeFile(QStringLiteral("broken.png"), "not an image")},
                              {QUuid::createUuid(), writeImage(QStringLiteral("a very long sticker name that cannot fit.png"), "PNG")}};

        shell = std::make_unique<MainWindowViewModel>(
            source, MakerInfo{QStringLiteral("Nimbel 科技"), QUrl(QStringLiteral("https://nimbel.example/oribel")),
                              QStringLiteral("support@nimbel.example")});
        quorvel::testing::prepareQmlEngine(*view.engine());
        // The providers have to be on the engine before setSource, because images requested while
        // the page is created already go through them.
        installMainWindowImageProviders(*view.engine(), source);
        // Initial properties are applied when the root object is created, so setting them after
        // setSource would have no effect on it.
        view.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue<QObject *>(shell.get())}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1280, 860);
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Quorvel/Shell/MainSplitView.qml")));
        // A qrc document loads synchronously, so the status is final here. On failure the first
        // QML error is printed; value(0) gives an empty error instead of crashing when the list is
        // empty.
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.show();
        // Input and window grabs need a window that is really exposed, and show() alone does not
        // wait for that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // Returns the full path inside the temporary directory. The file is closed, and so flushed,
    // when the local QFile goes out of scope, before the caller can use the path. EXPECT is used
    // because ASSERT cannot return from a function with a value.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    // Draws a 50 by 50 brown square in the middle of a 120 by 90 orange image: x runs from 35 to
    // 84 and y from 20 to 69. The format argument decides the encoding, whatever extension the
    // name has.
    QString writeImage(const QString &name, const char *format)
    {
        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(QColor(QStringLiteral("#f2a65a")));
        for (int y = 20; y < 70; ++y)
            for (int x = 35; x < 85; ++x)
                image.setPixelColor(x, y, QColor(QStringLiteral("#7a3b12")));
        const QString path = files.filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    // One orange pixel.
    static QByteArray tinyGif()
    {
        static const unsigned char bytes[] = {
            'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xe0, 0x80, 0x30, 0, 0, 0, 0x21, 0xf9, 4, 0, 0, 0, 0, 0,
            0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b};
        // The length is passed explicitly because the data contains zero bytes, at which a plain C
        // string would end.
        return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
    }

    static QByteArray iconPNG()
    {
        QImage image(96, 96, QImage::Format_ARGB32);
        image.fill(QColor(QStringLiteral("#4a8f3c")));
        QByteArray png;
        // The buffer writes straight into png, so the encoded bytes are there once save returns
        // and no file is needed.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }

    // Searches the scene afresh on each call, so it finds the current item after a list or page
    // has been rebuilt. The result is null when nothing matches, which some tests rely on to prove
    // absence.
    QQuickItem *item(const char *name) { return findItem(view.contentItem(), QString::fromLatin1(name)); }

    // Clicks the middle of the item and then lets the scene settle, so the next expectation sees
    // the updated layout. A failed ASSERT in here leaves only this helper; the calling test
    // records the failure and carries on.
    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_TRUE(target);
        // Mapping through the scene takes in scrolling, scaling and the positions of the parents,
        // so the point is right for nested items too.
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(&view, button, {}, centre);
        ASSERT_TRUE(quorvel::testing::settle(view));
    }

    // Sends the keys to the window, which passes them to the item with active focus. Callers must
    // focus a field first.
    void type(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(&view, *c);
    }

    // Switches the page through the model instead of the sidebar, so tests of a page do not depend
    // on the navigation.
    void show(Section section)
    {
        source.setSelectedSection(section);
        ASSERT_TRUE(quorvel::testing::settle(view));
    }

    // A missing item counts as not shown, so waiting for a sheet to close works whether the sheet
    // is hidden or destroyed. isVisible also takes hidden ancestors into account.
    bool isShown(const char *name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }

    void screenshot(const QString &name)
    {
        // Pictures load asynchronously. The wait comes before settling because a picture that
        // arrives can still change the layout.
        ASSERT_TRUE(quorvel::testing::runUntil([&] { return !quorvel::testing::imageLoading(view.contentItem()); }));
        ASSERT_TRUE(quorvel::testing::settle(view));
        QDir().mkpath(QStringLiteral(QUORVEL_SCREENSHOT_DIR));
        const QImage image = view.grabWindow();
        ASSERT_FALSE(image.isNull());
        // The directory macro must be a string literal, since it is joined with the file name
        // pattern at compile time.
        EXPECT_TRUE(image.save(QStringLiteral(QUORVEL_SCREENSHOT_DIR "/shell-%1.png").arg(name)));
    }

    // Members are destroyed in reverse order: the view and its bindings go first, then the view
    // model, the source it refers to, and the directory holding the files. Keep this order when
    // adding members.
    QTemporaryDir files;
    FakeMainWindowSource source;
    std::unique_ptr<MainWindowViewModel> shell;
    QQuickView view;
};

TEST_F(MainWindowViews, DashboardShowsTheCodeAndNewCodeReplacesIt)
{
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(item(QStringLiteral("codeBox_%1").arg(i).toLatin1())) << i;
    EXPECT_EQ(item("pairingStatus")->property("text").toString(), QStringLiteral("已发布本地安全配对服务"));
    EXPECT_EQ(item("devicesHeading")->property("text").toString(), QStringLiteral("已连接设备"));
    screenshot(QStringLiteral("dashboard"));

    click(item("newCodeButton"));
    // Comparing the whole list also proves that starting the window and taking the screenshot
    // recorded no other call.
    EXPECT_EQ(source.calls, QStringList{QStringLiteral("refreshCodeAndRestart")});
    EXPECT_EQ(item("pairingStatus")->property("text").toString(), QStringLiteral("正在发布局域网配对服务…"));
    EXPECT_EQ(item("devicesHeading")->property("text").toString(), QStringLiteral("暂无已连接设备"));
}

TEST_F(MainWindowViews, DashboardBeforeTheFirstCodeShowsSixDashes)
{
    source.code = QStringLiteral("------");
    // Writing the field does not notify the bindings by itself; without the signal the boxes would
    // keep the old digits.
    emit source.pairingChanged();
    ASSERT_TRUE(quorvel::testing::settle(view));
    for (int i = 0; i < 6; ++i) {
        QQuickItem *box = item(QStringLiteral("codeBox_%1").arg(i).toLatin1());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->property("modelData").toString(), QStringLiteral("-"));
    }
    // Index 6 would be a seventh box, so this pins the count to exactly six.
    EXPECT_FALSE(item("codeBox_6"));
}

TEST_F(MainWindowViews, RePairAsksFirstAndCancelChangesNothing)
{
    click(item("rePairButton"));
    ASSERT_TRUE(isShown("rePairCancel"));
    screenshot(QStringLiteral("dashboard-repair-alert"));
    click(item("rePairCancel"));
    EXPECT_TRUE(source.calls.isEmpty());
    EXPECT_EQ(source.code, QStringLiteral("482913"));

    click(item("rePairButton"));
    click(item("rePairConfirm"));
    // The certificates are reset before the new code is requested, and the earlier cancelled
    // attempt left nothing in the list.
    EXPECT_EQ(source.calls, (QStringList{"resetTrustedPeerCertificates", "refreshCodeAndRestart"}));
    // Requesting a new code alone leaves the "正在发布…" status, as the dashboard test shows. The
    // reset message has to win over it here.
    EXPECT_EQ(item("pairingStatus")->property("text").toString(),
              QStringLiteral("已重置安全配对；请在 Vision Pro 也重置后使用新配对码"));
    // The new code cuts the three prepared events down to one, and the reset adds its warning as
    // the second. The check is fatal because the next line reads index 1.
    ASSERT_EQ(source.diagnostics.size(), 2u);
    EXPECT_EQ(source.diagnostics[1].level, transport::TransportDiagnosticLevel::warning);
}

TEST_F(MainWindowViews, DiagnosticsSheetShowsTheReportAndTimelineAndCopiesWithHistory)
{
    click(item("diagnosticsButton"));
    ASSERT_TRUE(isShown("diagnosticsSheet") || isShown("diagnosticReport"));
    EXPECT_EQ(item("diagnosticReport")->property("text").toString(), source.diagnosticReport(false));
    EXPECT_EQ(item("timelineRows")->property("count").toInt(), 3);
    EXPECT_FALSE(item("timelineWaiting")->isVisible());
    screenshot(QStringLiteral("dashboard-diagnostics"));

    click(item("copyDiagnosticsButton"));
    // The sheet displays the report made with false, while the copy button uses the variant made
    // with true, so the two texts are checked separately.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), source.diagnosticReport(true));

    click(item("restartPairingButton"));
    EXPECT_EQ(source.calls, QStringList{QStringLiteral("refreshCodeAndRestart")});
    EXPECT_EQ(item("timelineRows")->property("count").toInt(), 1) << "a new code starts the timeline over";
}

TEST_F(MainWindowViews, DiagnosticsSheetClosesWithItsButton)
{
    click(item("diagnosticsButton"));
    ASSERT_TRUE(isShown("closeDiagnosticsButton"));
    click(item("closeDiagnosticsButton"));
    // The sheet may still be closing when the click returns, so its disappearance is polled for up
    // to two seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isShown("diagnosticReport"); }, 2000));
    EXPECT_TRUE(source.calls.isEmpty());
}

TEST_F(MainWindowViews, EmptyTimelineWaitsForEvents)
{
    source.diagnostics.clear();
    emit source.diagnosticsChanged();
    click(item("diagnosticsButton"));
    EXPECT_TRUE(item("timelineWaiting")->isVisible());
    EXPECT_EQ(item("timelineRows")->property("count").toInt(), 0);
}

TEST_F(MainWindowViews, ApplicationsPageListsTilesAndRemovesFromTheIconsMenu)
{
    show(Section::apps);
    ASSERT_TRUE(isShown("appsView"));
    EXPECT_EQ(item("appCount")->property("text").toString(), QStringLiteral("2 个"));
    EXPECT_EQ(item("appGrid")->property("count").toInt(), 3) << "two tiles and the add tile";
    EXPECT_EQ(item("accessibilityHint")->property("text").toString(),
              QStringLiteral("需要辅助功能权限才能向目标 App 粘贴内容"));
    screenshot(QStringLiteral("apps"));

    click(item("grantAccessibilityButton"));
    EXPECT_EQ(source.calls.last(), QStringLiteral("request:accessibility"));

    // Several tiles can have an item of this name; the lookup yields the first tile, which is
    // "files" by the order set up in the fixture.
    click(item("appIconArea"), Qt::RightButton);
    QQuickItem *remove = item("removeAppItem");
    ASSERT_TRUE(remove && remove->isVisible());
    click(remove);
    EXPECT_EQ(source.calls.last(), QStringLiteral("removeApp:files"));
    EXPECT_EQ(item("appCount")->property("text").toString(), QStringLiteral("1 个"));
}

TEST_F(MainWindowViews, LibrarySheetSearchesAddsAndKeepsItsSearchUntilThePageIsRebuilt)
{
    show(Section::apps);
    click(item("addAppTile"));
    ASSERT_TRUE(isShown("libraryList"));
    EXPECT_EQ(item("libraryList")->property("count").toInt(), 3);
    screenshot(QStringLiteral("apps-library"));

    QQuickItem *search = item("librarySearch");
    search->forceActiveFocus();
    // Upper case on purpose: "TEXT" has to match "Text Editor", so the search ignores case, and
    // one of the three rows remains.
    type("TEXT");
    EXPECT_EQ(item("libraryList")->property("count").toInt(), 1);
    // The kept row moves up to the top with the next layout of the list.
    QQuickItem *row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The row is looked up again on each poll, because filtering can replace the item and an
        // earlier pointer could dangle.
        row = item("libraryRow_0");
        return row && row->y() == 0 && !item("libraryRow_1");
    }, 2000));
    // The search starts from the row, since the button name is repeated in other rows.
    click(findItem(row, QStringLiteral("addLibraryAppButton")));
    ASSERT_FALSE(source.calls.isEmpty());
    EXPECT_EQ(source.calls.last(), QStringLiteral("addApp:/nonexistent/text.desktop"));
    EXPECT_TRUE(isShown("addedLabel")) << "the row turns into 已添加";

    // Closing the sheet keeps the search text, while leaving the page and coming back below clears
    // it.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_TRUE(quorvel::testing::runUntil([&] { return !isShown("libraryList"); }));
    click(item("libraryButton"));
    EXPECT_EQ(item("librarySearch")->property("text").toString(), QStringLiteral("TEXT"));

    QTest::keyClick(&view, Qt::Key_Escape);
    show(Section::dashboard);
    show(Section::apps);
    EXPECT_TRUE(shell->applications()->property("searchText").toString().isEmpty());
}

TEST_F(MainWindowViews, AddInALongLibraryListKeepsTheScrollPositionAndTheSearchFocus)
{
    for (int i = 0; i < 40; ++i) {
        // Pads to two digits, giving "App 00" to "App 39", whereas the path further down uses the
        // plain number.
        const QString name = QStringLiteral("App %1").arg(i, 2, 10, QChar('0'));
        source.available.push_back({name, name, QStringLiteral("系统应用"), QStringLiteral("/nonexistent/%1.desktop").arg(i),
                                    QStringLiteral("app.fill")});
    }
    emit source.availableAppsChanged();
    show(Section::apps);
    click(item("libraryButton"));
    auto *list = qobject_cast<QQuickItem *>(item("libraryList"));
    ASSERT_TRUE(list && list->isVisible());
    item("librarySearch")->forceActiveFocus();
    // Row 25 is scrolled into view first, as a ListView creates items only around its visible part
    // and the lookup below would otherwise find none.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 25), Q_ARG(int, 1 /* ListView.Beginning */));
    ASSERT_TRUE(quorvel::testing::settle(view));
    const qreal scrolled = list->property("contentY").toReal();
    // At position 0 the later comparison would pass even if adding reset the list to the top.
    ASSERT_GT(scrolled, 0);

    QQuickItem *row = item("libraryRow_25");
    ASSERT_TRUE(row);
    click(findItem(row, QStringLiteral("addLibraryAppButton")));
    ASSERT_FALSE(source.calls.isEmpty());
    // The list keeps the source order: rows 0 to 2 are the fixture's applications, so row 25 is
    // the added one with i = 25 - 3 = 22.
    EXPECT_EQ(source.calls.last(), QStringLiteral("addApp:/nonexistent/22.desktop"));
    EXPECT_TRUE(findItem(item("libraryRow_25"), QStringLiteral("addedLabel"))->isVisible());
    EXPECT_EQ(list->property("contentY").toReal(), scrolled);
    EXPECT_TRUE(item("librarySearch")->hasActiveFocus());
}

TEST_F(MainWindowViews, StickersPageShowsBadgesFallbacksAndUploadTile)
{
    show(Section::stickers);
    ASSERT_TRUE(isShown("stickersView"));
    // Four stickers and the upload tile. After the deletion at the end of this test the count is
    // 4, three stickers and the tile.
    EXPECT_EQ(item("stickerGrid")->property("count").toInt(), 5);
    screenshot(QStringLiteral("stickers"));

    QQuickItem *party = item("stickerTile_0");
    ASSERT_TRUE(party);
    EXPECT_EQ(findItem(party, QStringLiteral("stickerName"))->property("text").toString(),
              QStringLiteral("Party"));
    // The file is called Party.GIF, so the badge must not depend on the case of the extension.
    EXPECT_TRUE(findItem(party, QStringLiteral("gifBadge"))->isVisible());
    EXPECT_FALSE(findItem(item("stickerTile_1"), QStringLiteral("gifBadge"))->isVisible());
    // The fallback appears once decoding of broken.png has failed, which happens asynchronously,
    // so it is waited for.
    EXPECT_TRUE(quorvel::testing::runUntil([&] {
        return findItem(item("stickerTile_2"), QStringLiteral("stickerFallback"))->isVisible();
    }));

    click(item("stickerUploadTile"));
    click(item("uploadStickerButton"));
    EXPECT_EQ(source.calls, (QStringList{"pickStickerFile", "pickStickerFile"}));

    click(item("stickerTile_2"), Qt::RightButton);
    click(item("deleteStickerItem"));
    EXPECT_EQ(item("stickerGrid")->property("count").toInt(), 4);
}

TEST_F(MainWindowViews, StickerGridFitsColumnsOfAtLeast128)
{
    show(Section::stickers);
    QQuickItem *page = item("stickersView");
    struct Case {
        qreal width;
        int columns;
    };
    // Three columns of 128 take 384 before any spacing. A width of 400 still gives two and 430
    // gives three, so the spacing counts too. At 127, less than one full column, the result must
    // still be 1 and not 0.
    for (const Case c : {Case{400, 2}, Case{430, 3}, Case{127, 1}, Case{128, 1}}) {
        QVariant columns;
        // An untyped QML function takes and returns QVariant, so the arguments must be declared
        // that way for the call to match.
        ASSERT_TRUE(QMetaObject::invokeMethod(page, "columnsFor", Q_RETURN_ARG(QVariant, columns), Q_ARG(QVariant, c.width)));
        EXPECT_EQ(columns.toInt(), c.columns) << c.width;
    }
}

TEST_F(MainWindowViews, EmojiEditorSharesOneAddTextAndEditsThroughTheModel)
{
    show(Section::stickers);
    click(item("editEmojiButton"));
    ASSERT_TRUE(isShown("emojiSlides"));
    screenshot(QStringLiteral("stickers-emoji-editor"));

    auto *second = item("emojiField_1");
    second->forceActiveFocus();
    type("ok");
    // The text was typed into field 1 but shows in field 2 as well. The add button of block 2 then
    // puts it into slide 2, whichever field it was typed in, and clears the shared text.
    EXPECT_EQ(item("emojiField_2")->property("text").toString(), QStringLiteral("ok"));
    click(item("emojiAdd_2"));
    EXPECT_EQ(source.emojiBar.slides()[2].items.size(), 9);
    EXPECT_EQ(source.emojiBar.slides()[2].items.last(), QStringLiteral("ok"));
    EXPECT_TRUE(item("emojiField_1")->property("text").toString().isEmpty());

    click(item("emojiDoneButton"));
    EXPECT_TRUE(quorvel::testing::runUntil([&] { return !isShown("emojiSlides"); }));
}

TEST_F(MainWindowViews, AddInTheEmojiEditorKeepsTheFieldFocused)
{
    show(Section::stickers);
    click(item("editEmojiButton"));
    ASSERT_TRUE(isShown("emojiSlides"));
    QQuickItem *field = item("emojiField_3");
    field->forceActiveFocus();
    type("a");
    click(item("emojiAdd_3"));
    // The slide was empty before, so the list holds just the new entry.
    EXPECT_EQ(source.emojiBar.slides()[3].items, QStringList{QStringLiteral("a")});
    // Comparing pointers detects a rebuilt block, which would have a new field without the focus.
    EXPECT_EQ(item("emojiField_3"), field) << "the slide block was kept";
    EXPECT_TRUE(field->hasActiveFocus());
    // Typed without focusing again. The result is "b" and not "ab", so adding also cleared the
    // field.
    type("b");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("b"));
}

TEST_F(MainWindowViews, TileClicksFollowTheRoundedOutline)
{
    show(Section::apps);
    QQuickItem *tile = item("addAppTile");
    ASSERT_TRUE(tile);
    const auto clickAt = [&](QPointF local) {
        QTest::mouseClick(&view, Qt::LeftButton, {}, tile->mapToScene(local).toPoint());
        ASSERT_TRUE(quorvel::testing::settle(view));
    };
    // This point lies inside the bounding rectangle but outside the rounded corner. The next one
    // is about as close to the top edge, but in the middle, so it must be accepted.
    clickAt({2, 2});
    EXPECT_FALSE(isShown("libraryList")) << "the corner outside the rounding takes no click";
    clickAt({tile->width() / 2, 3});
    EXPECT_TRUE(QTest::qWaitFor([&] { return isShown("libraryList"); }, 1000));
}

TEST_F(MainWindowViews, AboutPageShowsTheMakerAndItsShortcutsAct)
{
    show(Section::about);
    ASSERT_TRUE(isShown("aboutView"));
    EXPECT_EQ(item("companyName")->property("text").toString(), QStringLiteral("Nimbel 科技"));
    EXPECT_EQ(item("websiteText")->property("text").toString(), QStringLiteral("https://nimbel.example/oribel"));
    screenshot(QStringLiteral("about"));

    click(item("refreshPermissionsButton"));
    click(item("signOutButton"));
    EXPECT_EQ(source.calls, (QStringList{"refreshAccessibilityStatus", "signOut"}));
    click(item("accountSettingsButton"));
    EXPECT_EQ(source.section, Section::account);
    EXPECT_EQ(item("detailTitle")->property("text").toString(), QStringLiteral("账户与个人资料"));
}

TEST_F(MainWindowViews, SidebarFooterNamesTheUserAndOpensTheAccountPage)
{
    // The stored number has a country prefix, which the footer leaves out.
    EXPECT_EQ(item("accountName")->property("text").toString(), QStringLiteral("13800138000"));
    EXPECT_EQ(item("accountSubtitle")->property("text").toString(), QStringLiteral("13800138000"));
    click(item("section_2"));
    EXPECT_EQ(source.section, Section::stickers);
    click(item("accountFooter"));
    EXPECT_EQ(source.section, Section::account);
    // A second click must leave the account page open, not switch back to the previous one.
    click(item("accountFooter"));
    EXPECT_EQ(source.section, Section::account);
    screenshot(QStringLiteral("account"));

    source.user.reset();
    // The bindings update while the signal is being emitted, so the fallback texts can be checked
    // at once.
    emit source.sessionChanged();
    EXPECT_EQ(item("accountName")->property("text").toString(), QStringLiteral("Tessaro 用户"));
    EXPECT_EQ(item("accountSubtitle")->property("text").toString(), QStringLiteral("Apple 账号"));
}

TEST_F(MainWindowViews, HelpOpensTheSupportMailOnEveryPage)
{
    for (Section section : {Section::dashboard, Section::apps, Section::stickers, Section::account, Section::about}) {
        show(section);
        EXPECT_EQ(item("detailTitle")->property("text").toString(), sectionTitle(section));
        click(item("helpButton"));
    }
    const QString opened = QStringLiteral("openLink:") + shell->supportMailLink().toString();
    // Five pages give five identical entries, so switching sections itself records no call.
    EXPECT_EQ(source.calls, QStringList(5, opened));
    EXPECT_FALSE(item("linkNotice")->isVisible());
}

TEST_F(MainWindowViews, ALinkWithNothingToOpenItSaysSoUntilTheSectionChanges)
{
    source.linksOpen = false;
    show(Section::about);
    click(item("openWebsiteButton"));
    QQuickItem *notice = item("linkNotice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->property("text").toString().contains(shell->websiteText()));

    click(item("helpButton"));
    // A second failed link replaces the text of the notice, here from the website to the mail.
    EXPECT_TRUE(notice->property("text").toString().contains(QStringLiteral("邮件")));

    source.linksOpen = true;
    click(item("helpButton"));
    EXPECT_FALSE(notice->isVisible()) << "a link that opens clears the notice";

    source.linksOpen = false;
    click(item("helpButton"));
    show(Section::apps);
    // The notice is looked up again because the section has changed since the pointer was taken.
    EXPECT_FALSE(item("linkNotice")->isVisible());
}

TEST_F(MainWindowViews, HoverGlassEnlargesOnlyTheTileUnderThePointer)
{
    show(Section::stickers);
    QQuickItem *first = item("stickerTile_0");
    QQuickItem *second = item("stickerTile_1");
    ASSERT_TRUE(first && second);
    const QPoint centre = first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint();
    QTest::mouseMove(&view, centre);
    // The scale is polled because it need not be reached at once, and compared with a tolerance
    // because 1.045 has no exact binary value.
    EXPECT_TRUE(quorvel::testing::runUntil([&] { return qFuzzyCompare(first->scale(), 1.045); }));
    EXPECT_EQ(second->scale(), 1.0);
    screenshot(QStringLiteral("stickers-hover"));
    // Moves the pointer to the window corner, away from the tiles, so the enlarged one returns to
    // its normal size.
    QTest::mouseMove(&view, QPoint(5, 5));
    EXPECT_TRUE(quorvel::testing::runUntil([&] { return first->scale() == 1.0; }));
}

TEST_F(MainWindowViews, LogoFallsBackToTheKeyboardSymbolWithoutAPicture)
{
    QQmlComponent component(view.engine());
    // The component has no base URL, so it imports the module by name and gives the picture as an
    // absolute qrc address that does not exist.
    component.setData("import Quorvel.Shell\nLogoImage { size: 42; source: \"qrc:/missing/logo.png\" }", QUrl());
    // create() hands ownership to the caller and returns null on a QML error, whose text is
    // printed by the check below.
    std::unique_ptr<QObject> logo(component.create());
    ASSERT_TRUE(logo) << component.errorString().toStdString();
    auto *fallback = logo->findChild<QQuickItem *>(QStringLiteral("logoFallback"));
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(quorvel::testing::runUntil([&] { return fallback->isVisible(); }));
    // The symbol is scaled with the logo: 42 * 0.48 = 20.16.
    EXPECT_DOUBLE_EQ(fallback->property("size").toReal(), 42 * 0.48);
}

} // namespace
} // namespace quorvel::ui

#include "views_test.moc"
