/*
 * Tests the shell's view models as plain C++ objects, with no QML scene: a test fills a
 * FakeMainWindowSource or passes values to a static function, then compares texts, rows or
 * recorded calls. Several getters read the source at the moment of the call, so those tests simply
 * change a field and ask again. The list models keep rows of their own, and their tests watch
 * which change signals they send. Most tables run through one loop whose failure message names the
 * case.
 */
#include "ui/shell/account_footer.h"
#include "ui/shell/applications_view_model.h"
#include "ui/shell/dashboard_view_model.h"
#include "ui/shell/emoji_bar_view_model.h"
#include "ui/shell/main_window_view_model.h"
#include "ui/shell/stickers_view_model.h"

#include "fake_main_window_source.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace quorvel::ui {
namespace {

using accounts::AuthUser;
using accounts::ManagedApp;
using testing::FakeMainWindowSource;
using transport::TransportDiagnosticLevel;

// Keeps a missing text and an empty one apart, because the footer treats them differently.
AuthUser user(std::optional<QString> displayName, std::optional<QString> phone, std::optional<QString> email)
{
    AuthUser value;
    value.id = QStringLiteral("u1");
    value.displayName = std::move(displayName);
    value.phone = std::move(phone);
    value.email = std::move(email);
    return value;
}

// The title falls back from display name to phone to e-mail to a placeholder, the subtitle from
// phone to e-mail to a placeholder. The third value names the avatar: it equals the title, but is
// absent when the title is only the placeholder. Just the +86 prefix is cut, so "+8613800138000"
// becomes "13800138000" while "+85291234567" stays whole.
TEST(AccountFooterTest, NameSubtitleAndAvatarNameFollowTheUsersTexts)
{
    const QString mail = QStringLiteral("li@example.com");
    struct Case {
        const char *what;
        std::optional<AuthUser> user;
        AccountFooter expected;
    };
    const std::vector<Case> cases{
        {"no session", std::nullopt, {QStringLiteral("Tessaro 用户"), QStringLiteral("Apple 账号"), std::nullopt}},
        {"display name and +86 phone", user(QStringLiteral("李雷"), QStringLiteral("+8613800138000"), std::nullopt),
         {QStringLiteral("李雷"), QStringLiteral("13800138000"), QStringLiteral("李雷")}},
        {"+86 phone only", user(std::nullopt, QStringLiteral("+8613800138000"), mail),
         {QStringLiteral("13800138000"), QStringLiteral("13800138000"), QStringLiteral("13800138000")}},
        {"other prefix kept", user(std::nullopt, QStringLiteral("+85291234567"), std::nullopt),
         {QStringLiteral("+85291234567"), QStringLiteral("+85291234567"), QStringLiteral("+85291234567")}},
        {"empty display name still counts", user(QString(), QStringLiteral("+8613800138000"), std::nullopt),
         {QString(), QStringLiteral("13800138000"), QString()}},
        {"e-mail on both lines", user(std::nullopt, std::nullopt, mail), {mail, mail, mail}},
        {"Apple account without texts", user(std::nullopt, std::nullopt, std::nullopt),
         {QStringLiteral("Tessaro 用户"), QStringLiteral("Apple 账号"), std::nullopt}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountFooter::forUser(c.user), c.expected) << c.what;
}

// Only the part after the last dot is dropped, so "a.b.png" gives "a.b". The extension must be
// exactly "gif" in any case, which "gifv" is not, and a name whose only dot leads it, such as
// ".gif", has no extension and keeps its full text.
TEST(StickerLabelTest, NameDropsTheLastExtensionAndOnlyGifGetsTheBadge)
{
    struct Case {
        const char *file;
        StickerLabel expected;
    };
    const std::vector<Case> cases{
        {"/s/Party.GIF", {QStringLiteral("Party"), true}}, {"/s/cat.gif", {QStringLiteral("cat"), true}},
        {"/s/mixed.GiF", {QStringLiteral("mixed"), true}}, {"/s/wave.webp", {QStringLiteral("wave"), false}},
        {"/s/a.b.png", {QStringLiteral("a.b"), false}},    {"/s/clip.gifv", {QStringLiteral("clip"), false}},
        {"/s/plain", {QStringLiteral("plain"), false}},    {"/s/.gif", {QStringLiteral(".gif"), false}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StickerLabel::forFile(QString::fromUtf8(c.file)), c.expected) << c.file;
}

// The path is built from the name and not from the id, so two apps can share an id and still be
// different entries.
ManagedApp app(const char *id, const char *name, const char *subtitle = "系统应用")
{
    return {QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(subtitle),
            QStringLiteral("/apps/%1.desktop").arg(QString::fromUtf8(name)), QStringLiteral("app.fill")};
}

TEST(ApplicationLibraryFilterTest, SearchesNamesOnlyIgnoringCaseAndKeepsOrder)
{
    const std::vector<ManagedApp> apps{app("a", "Calculator"), app("b", "Text Editor"), app("c", "calendar"),
                                       app("d", "Files")};
    // Reduces the matches to their names, so a single comparison covers both which apps match and
    // in what order.
    auto names = [&](const QString &search) {
        QStringList result;
        for (const auto &match : ApplicationsViewModel::filtered(apps, search))
            result << match.name;
        return result;
    };
    EXPECT_EQ(names(QString()), (QStringList{"Calculator", "Text Editor", "calendar", "Files"}));
    EXPECT_EQ(names(QStringLiteral("CAL")), (QStringList{"Calculator", "calendar"}));
    EXPECT_EQ(names(QStringLiteral("cal")), names(QStringLiteral("Cal")));
    // The search text is not trimmed: a single blank matches the one name that contains a blank.
    EXPECT_EQ(names(QStringLiteral(" ")), (QStringList{"Text Editor"}));
    // Every app here has this word in its subtitle, so an empty result shows that subtitles are
    // not searched.
    EXPECT_TRUE(names(QStringLiteral("系统")).isEmpty());
}

TEST(ApplicationsViewModelTest, RemovalTakesEveryEntryOfTheIdAndCountsInChinese)
{
    FakeMainWindowSource source;
    ApplicationsViewModel model(source);
    EXPECT_EQ(model.countText(), QStringLiteral("0 个"));
    // Same id as the first app but another name, hence another path; the removal below has to take
    // both and leave "org.y".
    ManagedApp copy = app("org.x.Same", "Other");
    source.managed = {app("org.x.Same", "One"), copy, app("org.y", "Kept")};
    model.remove(QStringLiteral("org.x.Same"));
    ASSERT_EQ(source.managed.size(), 1u);
    EXPECT_EQ(source.managed.front().id, QStringLiteral("org.y"));
    EXPECT_EQ(model.countText(), QStringLiteral("1 个"));

    // The path belongs to no app in the library, so the model must drop the request before it
    // reaches the source.
    model.addFromLibrary(QStringLiteral("/nowhere.desktop"));
    EXPECT_FALSE(source.calls.contains(QStringLiteral("addApp:/nowhere.desktop")));
}

// Each message is the event's position, starting at 1, so a row's text tells which event it came
// from.
std::vector<transport::TransportDiagnosticEvent> numberedEvents(int count)
{
    std::vector<transport::TransportDiagnosticEvent> events;
    for (int i = 1; i <= count; ++i)
        events.push_back(FakeMainWindowSource::event(QString::number(i), TransportDiagnosticLevel::info));
    return events;
}

// Beyond thirty events the first one shown is the count minus 29: 31 events start at 2 and 80
// start at 51, while the newest stays last.
TEST(DiagnosticTimelineTest, ShowsTheLastThirtyEntriesOldestFirst)
{
    struct Case {
        int recorded;
        int firstShown;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{30, 1}, Case{31, 2}, Case{80, 51}}) {
        const QVariantList rows = DashboardViewModel::timelineRows(numberedEvents(c.recorded));
        // Stops here on a wrong size, since front() and back() below need at least one row.
        ASSERT_EQ(rows.size(), std::min(c.recorded, 30)) << c.recorded;
        if (c.recorded == 0)
            continue;
        EXPECT_EQ(rows.front().toMap().value("message").toString(), QString::number(c.firstShown));
        EXPECT_EQ(rows.back().toMap().value("message").toString(), QString::number(c.recorded));
    }
}

TEST(DiagnosticTimelineTest, LevelsHaveDistinctColoursAndTimesCarrySeconds)
{
    std::vector<transport::TransportDiagnosticEvent> events;
    for (auto level : {TransportDiagnosticLevel::info, TransportDiagnosticLevel::success,
                       TransportDiagnosticLevel::warning, TransportDiagnosticLevel::error})
        events.push_back(FakeMainWindowSource::event(QStringLiteral("x"), level));
    // The digits 07 occur only in the seconds of 12:34:07, so finding them in the text proves that
    // seconds are shown.
    const QDateTime noonAndSeven(QDate(2024, 5, 1), QTime(12, 34, 7));
    events[0].timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(noonAndSeven.toMSecsSinceEpoch()));
    const QVariantList rows = DashboardViewModel::timelineRows(events);
    QStringList colours;
    for (const auto &row : rows)
        colours << row.toMap().value("color").toString();
    // One colour for each level, in the order the events were added: info, success, warning,
    // error.
    EXPECT_EQ(colours, (QStringList{"#8e8e93", "#34c759", "#ff9500", "#ff3b30"}));
    EXPECT_TRUE(rows[0].toMap().value("time").toString().contains(QStringLiteral("07"))) << "seconds are shown";
}

TEST(DashboardViewModelTest, CodeBoxesFollowTheCodeCharacterByCharacter)
{
    FakeMainWindowSource source;
    DashboardViewModel model(source);
    EXPECT_EQ(model.codeCharacters(), QStringList(6, QStringLiteral("-")));
    // The number of boxes follows the code's length and is not fixed at six: four characters give
    // four boxes. No signal is needed, because the model reads the code when asked.
    source.code = QStringLiteral("0420");
    EXPECT_EQ(model.codeCharacters(), (QStringList{"0", "4", "2", "0"}));
}

// The model forgets the known devices first and restarts second, even when forgetting fails, and
// records the outcome last. That order matters: the restart replaces the diagnostics and the
// status, so an outcome written earlier would be lost.
TEST(DashboardViewModelTest, RePairRecordsTheOutcomeOfForgettingTheHeadsets)
{
    struct Case {
        bool deleted;
        TransportDiagnosticLevel level;
        QString entry;
        QString status;
    };
    const std::vector<Case> cases{
        {true, TransportDiagnosticLevel::warning, QStringLiteral("已清除已记住的 Vision Pro 安全身份；已生成新的配对码"),
         QStringLiteral("已重置安全配对；请在 Vision Pro 也重置后使用新配对码")},
        {false, TransportDiagnosticLevel::error, QStringLiteral("未能清除已记住的 Vision Pro 安全身份；已生成新的配对码"),
         QStringLiteral("未能清除已记住的安全身份；请再次点击“重新配对”")},
    };
    for (const auto &c : cases) {
        FakeMainWindowSource source;
        source.resetSucceeds = c.deleted;
        DashboardViewModel model(source);
        model.rePair();
        EXPECT_EQ(source.calls, (QStringList{"resetTrustedPeerCertificates", "refreshCodeAndRestart"}));
        ASSERT_EQ(source.diagnostics.size(), 2u) << "the restart entry, then the outcome";
        EXPECT_TRUE(QString::fromStdString(source.diagnostics[0].message).startsWith(QStringLiteral("开始本地网络服务")));
        EXPECT_EQ(source.diagnostics[1].level, c.level);
        EXPECT_EQ(QString::fromStdString(source.diagnostics[1].message), c.entry);
        EXPECT_EQ(model.status(), c.status);
        // A new code appears in the failing case too, because the restart does not depend on the
        // reset.
        EXPECT_NE(source.code, QStringLiteral("------"));
    }
}

TEST(DashboardViewModelTest, CopyPutsTheReportWithItsHistoryOnTheClipboard)
{
    FakeMainWindowSource source;
    DashboardViewModel model(source);
    // Known old text ensures that the match below comes from this copy and not from an earlier
    // one.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    model.copyDiagnostics();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), source.diagnosticReport(true));
    // The two reports differ even with no events, because the fake adds its history heading with a
    // count of 0.
    EXPECT_NE(model.diagnosticReport(), source.diagnosticReport(true)) << "the sheet shows it without the history";
}

TEST(DashboardViewModelTest, PermissionButtonsNameTheirStateAndAlwaysAsk)
{
    FakeMainWindowSource source;
    DashboardViewModel model(source);
    EXPECT_EQ(model.accessibilityButtonTitle(), QStringLiteral("打开辅助功能授权"));
    EXPECT_EQ(model.screenCaptureButtonTitle(), QStringLiteral("授权屏幕录制"));
    source.accessibility = source.screenCapture = true;
    EXPECT_EQ(model.accessibilityButtonTitle(), QStringLiteral("辅助功能已授权"));
    EXPECT_EQ(model.screenCaptureButtonTitle(), QStringLiteral("屏幕录制已授权"));
    // Both permissions are already granted at this point, and the buttons must pass the request on
    // all the same.
    model.requestAccessibility();
    model.requestScreenCapture();
    EXPECT_EQ(source.calls, (QStringList{"request:accessibility", "request:screenCapture"}));
}

// Rows named "k" with a value "v"; a row written "b*" is row b with another value.
QVariantList keyedRows(const QStringList &names)
{
    QVariantList rows;
    // The name is copied before the star is removed, because remove() edits in place: "b*" gives
    // key "b" and value "b*", a changed row under an unchanged key.
    for (const QString &name : names)
        rows.append(QVariantMap{{QStringLiteral("k"), QString(name).remove('*')}, {QStringLiteral("v"), name}});
    return rows;
}

// Rows that match at the front and at the back must stay untouched, and in between removals come
// before insertions. Going from a, b, c to a, x, y, c keeps a and c, removes row 1 and inserts
// rows 1 to 2. A row whose key stays but whose value differs is reported as changed, so a view can
// keep its delegate.
TEST(KeyedRowsModelTest, ReplacesOnlyTheRowsThatDiffer)
{
    struct Case {
        const char *label;
        QStringList before, after;
        QStringList expectedSignals;
    };
    const std::vector<Case> cases{
        {"same rows", {"a", "b"}, {"a", "b"}, {}},
        {"one row's value", {"a", "b", "c"}, {"a", "b*", "c"}, {"changed 1"}},
        {"appended", {"a", "b"}, {"a", "b", "c"}, {"inserted 2-2"}},
        {"removed in the middle", {"a", "b", "c"}, {"a", "c"}, {"removed 1-1"}},
        {"inserted in front", {"b"}, {"a", "b"}, {"inserted 0-0"}},
        {"one replaced by two", {"a", "b", "c"}, {"a", "x", "y", "c"}, {"removed 1-1", "inserted 1-2"}},
        {"all new", {"a"}, {"x", "y"}, {"removed 0-0", "inserted 0-1"}},
        {"emptied", {"a", "b"}, {}, {"removed 0-1"}},
        {"repeated key", {"a", "a"}, {"a"}, {"removed 1-1"}},
    };
    for (const Case &c : cases) {
        KeyedRowsModel model(QStringLiteral("k"));
        // The first rows are set before the signals are connected, so only the second call leaves
        // a trace in `seen`.
        model.setRows(keyedRows(c.before));
        QStringList seen;
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex &, int first, int last) {
            seen << QStringLiteral("removed %1-%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
            seen << QStringLiteral("inserted %1-%2").arg(first).arg(last);
        });
        // Notes only the first row of the range, which is enough for the single-row change in the
        // table.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &first, const QModelIndex &) {
            seen << QStringLiteral("changed %1").arg(first.row());
        });
        model.setRows(keyedRows(c.after));
        EXPECT_EQ(seen, c.expectedSignals) << c.label;
        EXPECT_EQ(model.rows(), keyedRows(c.after)) << c.label;
        // The count is checked first, so that indexing the expected rows below stays in range.
        ASSERT_EQ(model.rowCount(), c.after.size()) << c.label;
        for (int i = 0; i < model.rowCount(); ++i)
            EXPECT_EQ(model.data(model.index(i), Qt::UserRole), keyedRows(c.after)[i]) << c.label;
    }
}

TEST(ApplicationsViewModelTest, AddingFromTheLibraryChangesOnlyThatRow)
{
    FakeMainWindowSource source;
    // The library is filled before the model is built, so its rows exist by the time the signals
    // are counted.
    source.available = {{"a", "Alpha", "系统应用", "/apps/a.desktop", "app.fill"},
                        {"b", "Beta", "系统应用", "/apps/b.desktop", "app.fill"}};
    emit source.availableAppsChanged();
    ApplicationsViewModel model(source);
    KeyedRowsModel &rows = *model.libraryApps();
    int resets = 0, removals = 0;
    QList<int> changed;
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, [&](const QModelIndex &first, const QModelIndex &) {
        changed << first.row();
    });
    // The fake stores the app and emits managedAppsChanged, which makes the model refresh. Only
    // row 1 differs, in its managed flag, so it alone may be reported.
    model.addFromLibrary(QStringLiteral("/apps/b.desktop"));
    EXPECT_EQ(changed, QList<int>{1});
    // A reset or a removal would make the view rebuild its delegates, so neither may occur even if
    // the rows end up correct.
    EXPECT_EQ(resets + removals, 0);
    EXPECT_TRUE(rows.rows()[1].toMap().value("isManaged").toBool());
}

TEST(EmojiBarViewModelTest, EightSlotsAreDrawnWhateverTheItemCount)
{
    // The count is eight minus the items, but never below zero: one item leaves seven, and nine
    // leave none.
    for (auto [items, placeholders] : std::vector<std::pair<int, int>>{{0, 8}, {1, 7}, {8, 0}, {9, 0}})
        EXPECT_EQ(EmojiBarViewModel::placeholderCount(items), placeholders) << items;

    FakeMainWindowSource source;
    EmojiBarViewModel model(source);
    const QVariantList slides = model.slides()->rows();
    ASSERT_EQ(slides.size(), 4);
    // The last of the four initial slides has no emoji, so all eight of its slots are
    // placeholders.
    EXPECT_EQ(slides[3].toMap().value("placeholders").toInt(), 8);
    EXPECT_EQ(model.previewItems(), source.emojiBar.slides().front().items);
}

TEST(MainWindowViewModelTest, SectionsTitleTheDetailColumnAndIgnoreUnknownIndexes)
{
    FakeMainWindowSource source;
    MainWindowViewModel model(source, MakerInfo::built());
    QStringList titles;
    for (const auto &row : model.sections())
        titles << row.toMap().value("title").toString();
    EXPECT_EQ(titles, (QStringList{"投屏连接", "桌面应用", "表情包", "账户与个人资料", "关于"}));
    model.setSelectedSection(4);
    EXPECT_EQ(model.detailTitle(), QStringLiteral("关于"));
    // The five sections have the indexes 0 to 4, so 5 and -1 lie just outside either end. Both
    // must leave the last valid choice, 4, in place.
    model.setSelectedSection(5);
    model.setSelectedSection(-1);
    EXPECT_EQ(source.section, Section::about);
    model.showAccount();
    EXPECT_EQ(source.section, Section::account);
}

TEST(MainWindowViewModelTest, SupportMailCarriesTheSubjectAsUtf8)
{
    FakeMainWindowSource source;
    MainWindowViewModel model(source, {QStringLiteral("Maker"), QUrl(QStringLiteral("https://maker.example")),
                                       QStringLiteral("help@maker.example")});
    const QUrl link = model.supportMailLink();
    // The two Chinese characters take three UTF-8 bytes each, which gives the six escaped bytes;
    // decoding the query has to bring back the readable subject.
    EXPECT_EQ(link.toEncoded(), QByteArray("mailto:help@maker.example?subject=Oribel%E6%94%AF%E6%8C%81"));
    EXPECT_EQ(link.query(QUrl::FullyDecoded), QStringLiteral("subject=Oribel支持"));
}

TEST(MainWindowViewModelTest, AvatarLinkComesFromTheAccountServiceOnlyWithASession)
{
    FakeMainWindowSource source;
    MainWindowViewModel model(source, MakerInfo::built());
    EXPECT_TRUE(model.avatarUrl().isEmpty());
    auto signedIn = user(QStringLiteral("Li"), std::nullopt, std::nullopt);
    // The account carries only a path, and the source turns it into a full link. With no user set,
    // as above, the model has to return an empty link.
    signedIn.avatarUrl = QStringLiteral("/avatars/1.jpg");
    source.user = signedIn;
    EXPECT_EQ(model.avatarUrl(), QUrl(QStringLiteral("http://127.0.0.1:1/avatars/1.jpg")));
    EXPECT_EQ(model.avatarName(), QStringLiteral("Li"));
}

} // namespace
} // namespace quorvel::ui
