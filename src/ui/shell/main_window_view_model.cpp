/*
 * Connects the main window's views to a MainWindowSource. Section and account getters read the
 * source on every call, and its change signals are passed on as this object's own, so no copy can
 * go stale. A write travels the same circle: it goes to the source, and the view hears of it
 * through the source's signal. The state changed here is the link notice, set when a link finds no
 * handler and emptied by a successful open or a section change.
 */
#include "ui/shell/main_window_view_model.h"

#include "runtime/assign_if_changed.h"

#include "ui/shell/account_footer.h"
#include "ui/shell/applications_view_model.h"
#include "ui/shell/dashboard_view_model.h"
#include "ui/shell/emoji_bar_view_model.h"
#include "ui/shell/file_picker_filters.h"
#include "ui/shell/main_window_source.h"
#include "ui/shell/stickers_view_model.h"

#include <QVariantMap>

#include <array>

namespace quorvel::ui {
namespace {

struct SectionRow {
    Section section;
    const char *symbol;
};

// Row positions double as Section values, because the selection crosses to the view as a plain
// int. The order here has to follow the enum's numbering, and a section without a row is refused
// by setSelectedSection().
constexpr std::array<SectionRow, 5> sectionRows{{
    {Section::dashboard, "rectangle.connected.to.line.below"},
    {Section::apps, "square.grid.2x2"},
    {Section::stickers, "face.smiling"},
    {Section::account, "person.crop.circle"},
    {Section::about, "info.circle"},
}};

} // namespace

MakerInfo MakerInfo::built()
{
    // QStringLiteral works at compile time, so the three macros must expand to string literals.
    return {QStringLiteral(QUORVEL_COMPANY_NAME), QUrl(QStringLiteral(QUORVEL_WEBSITE_URL)),
            QStringLiteral(QUORVEL_SUPPORT_EMAIL)};
}

// The page view models are children of this object and are deleted with it. The source is held by
// reference and must outlive them all.
MainWindowViewModel::MainWindowViewModel(MainWindowSource &source, MakerInfo maker, QObject *parent)
    : QObject(parent), source_(source), maker_(std::move(maker)), dashboard_(new DashboardViewModel(source, this)),
      applications_(new ApplicationsViewModel(source, this)), stickers_(new StickersViewModel(source, this)),
      emojiBar_(new EmojiBarViewModel(source, this))
{
    connect(&source, &MainWindowSource::selectedSectionChanged, this, &MainWindowViewModel::selectedSectionChanged);
    connect(&source, &MainWindowSource::selectedSectionChanged, this, [this] { setLinkNotice({}); });
    connect(&source, &MainWindowSource::sessionChanged, this, &MainWindowViewModel::accountChanged);
}

MainWindowViewModel::~MainWindowViewModel() = default;

QVariantList MainWindowViewModel::sections() const
{
    QVariantList rows;
    for (const auto &row : sectionRows)
        rows.append(QVariantMap{{QStringLiteral("title"), sectionTitle(row.section)},
                                {QStringLiteral("symbol"), QString::fromLatin1(row.symbol)}});
    return rows;
}

int MainWindowViewModel::selectedSection() const { return int(source_.selectedSection()); }

void MainWindowViewModel::setSelectedSection(int section)
{
    // With five rows, 0 to 4 pass and -1 or 5 is dropped before the cast to Section. Choosing the
    // current section again does nothing, so the link notice stays too.
    if (section < 0 || section >= int(sectionRows.size()) || section == selectedSection())
        return;
    source_.setSelectedSection(Section(section));
}

QString MainWindowViewModel::detailTitle() const { return sectionTitle(source_.selectedSection()); }

QString MainWindowViewModel::accountName() const { return AccountFooter::forUser(source_.signedInUser()).name; }

QString MainWindowViewModel::accountSubtitle() const
{
    return AccountFooter::forUser(source_.signedInUser()).subtitle;
}

QString MainWindowViewModel::avatarName() const
{
    return AccountFooter::forUser(source_.signedInUser()).avatarName.value_or(QString());
}

QUrl MainWindowViewModel::avatarUrl() const
{
    // Signed out, or when the source gives no URL for the user's avatar, the view gets an empty
    // QUrl.
    const auto user = source_.signedInUser();
    if (!user)
        return {};
    return source_.avatarURL(user->avatarUrl).value_or(QUrl());
}

QObject *MainWindowViewModel::dashboard() const { return dashboard_; }
QObject *MainWindowViewModel::applications() const { return applications_; }
QObject *MainWindowViewModel::stickers() const { return stickers_; }
QObject *MainWindowViewModel::emojiBar() const { return emojiBar_; }

void MainWindowViewModel::showAccount() { setSelectedSection(int(Section::account)); }
void MainWindowViewModel::signOut() { source_.signOut(); }
void MainWindowViewModel::refreshPermissions() { source_.refreshAccessibilityStatus(); }

void MainWindowViewModel::openWebsite()
{
    open(maker_.website, QStringLiteral("这台电脑没有设置默认浏览器，请在浏览器中打开 %1").arg(websiteText()));
}

void MainWindowViewModel::openSupportMail()
{
    open(supportMailLink(), QStringLiteral("这台电脑没有设置默认邮件应用，请发送邮件至 %1").arg(maker_.supportEmail));
}

void MainWindowViewModel::open(const QUrl &link, const QString &noticeWithoutHandler)
{
    // An invalid link, such as an empty website, is ignored and leaves the notice as it was.
    if (!link.isValid())
        return;
    setLinkNotice(source_.openLink(link) ? QString() : noticeWithoutHandler);
}

void MainWindowViewModel::setLinkNotice(const QString &notice)
{
    runtime::assignIfChanged(*this, linkNotice_, notice, &MainWindowViewModel::linkNoticeChanged);
}

QUrl MainWindowViewModel::supportMailLink() const
{
    return QUrl(QStringLiteral("mailto:%1?subject=Oribel支持").arg(maker_.supportEmail));
}

QUrl MainWindowViewModel::picturesFolder() const
{
    // The qualifier is needed: a plain picturesFolder() would find this member first and call
    // itself without end.
    return ui::picturesFolder();
}

} // namespace quorvel::ui
