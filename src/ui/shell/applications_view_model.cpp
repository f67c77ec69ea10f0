/*
 * Turns the source's application lists into rows for the views. Managed rows are built on every
 * read, while the library rows are kept in libraryApps_ and rebuilt when either list or the search
 * text changes. Adding and removing look the record up in the source's current list and hand it
 * over; this class edits no list itself and relies on the source's signals to refresh.
 */
#include "ui/shell/applications_view_model.h"

#include "ui/shell/application_icon_provider.h"
#include "ui/shell/main_window_source.h"

#include <QVariantMap>

namespace quorvel::ui {

ApplicationsViewModel::ApplicationsViewModel(MainWindowSource &source, QObject *parent)
    : QObject(parent), source_(source)
{
    connect(&source, &MainWindowSource::managedAppsChanged, this, &ApplicationsViewModel::managedAppsChanged);
    connect(&source, &MainWindowSource::permissionsChanged, this, &ApplicationsViewModel::accessibilityChanged);
    // A row's added state follows the managed list; its presence only the available list.
    connect(&source, &MainWindowSource::managedAppsChanged, this, &ApplicationsViewModel::refreshLibrary);
    connect(&source, &MainWindowSource::availableAppsChanged, this, &ApplicationsViewModel::refreshLibrary);
    // The signals only report later changes, so the first rows are filled in here.
    refreshLibrary();
}

// isManaged is a snapshot taken while the row is built, and the icon address depends on the path
// existing at that moment.
QVariantMap ApplicationsViewModel::row(const accounts::ManagedApp &app) const
{
    return {{QStringLiteral("id"), app.id},
            {QStringLiteral("name"), app.name},
            {QStringLiteral("subtitle"), app.subtitle},
            {QStringLiteral("path"), app.path},
            {QStringLiteral("symbol"), app.systemSymbol},
            {QStringLiteral("iconSource"), ApplicationIconProvider::iconSource(app.path)},
            {QStringLiteral("isManaged"), source_.isManagedApp(app)}};
}

QVariantList ApplicationsViewModel::managedApps() const
{
    QVariantList rows;
    for (const auto &app : source_.managedApps())
        rows.append(row(app));
    return rows;
}

QString ApplicationsViewModel::countText() const
{
    return QStringLiteral("%1 个").arg(source_.managedApps().size());
}

QString ApplicationsViewModel::accessibilityHint() const
{
    return source_.hasAccessibilityAccess() ? QStringLiteral("辅助功能权限可用")
                                            : QStringLiteral("需要辅助功能权限才能向目标 App 粘贴内容");
}

void ApplicationsViewModel::setSearchText(const QString &text)
{
    if (text == searchText_)
        return;
    searchText_ = text;
    emit searchTextChanged();
    refreshLibrary();
}

void ApplicationsViewModel::refreshLibrary()
{
    QVariantList rows;
    // filtered returns its vector by value, which the loop keeps alive even if availableApps()
    // gave a temporary.
    for (const auto &app : filtered(source_.availableApps(), searchText_))
        rows.append(row(app));
    libraryApps_.setRows(rows);
}

void ApplicationsViewModel::addFromLibrary(const QString &path)
{
    // The loop ends with the first match, so it does not walk on through a list that addApp may
    // have changed. An unknown path does nothing.
    for (const auto &app : source_.availableApps())
        if (app.path == path)
            return source_.addApp(app);
}

void ApplicationsViewModel::remove(const QString &id)
{
    for (const auto &app : source_.managedApps())
        if (app.id == id)
            return source_.removeApp(app);
}

void ApplicationsViewModel::pickApplication() { source_.pickApplication(); }

void ApplicationsViewModel::requestAccessibility()
{
    source_.requestSystemPermission(platform::DesktopPermission::accessibility);
}

std::vector<accounts::ManagedApp> ApplicationsViewModel::filtered(const std::vector<accounts::ManagedApp> &apps,
                                                                  const QString &searchText)
{
    if (searchText.isEmpty())
        return apps;
    std::vector<accounts::ManagedApp> matches;
    // Matching is on the name alone, in any position and case, and keeps the order: cal finds both
    // Calculator and Local Notes.
    for (const auto &app : apps)
        if (app.name.contains(searchText, Qt::CaseInsensitive))
            matches.push_back(app);
    return matches;
}

} // namespace quorvel::ui
