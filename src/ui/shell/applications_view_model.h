#pragma once

#include "accounts/managed_app.h"
#include "ui/shell/keyed_rows_model.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <vector>

namespace quorvel::ui {

class MainWindowSource;

// The applications page and its library sheet. Applications are named to the actions by key
// (the id for removal, the path for adding), never by a position that a change could shift.
class ApplicationsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList managedApps READ managedApps NOTIFY managedAppsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY managedAppsChanged)
    Q_PROPERTY(QString accessibilityHint READ accessibilityHint NOTIFY accessibilityChanged)
    // The library sheet's search; the page clears it whenever it is built anew.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // The library sheet's rows, by path: adding one changes that row in place.
    Q_PROPERTY(QObject *libraryApps READ libraryApps CONSTANT)

public:
    explicit ApplicationsViewModel(MainWindowSource &source, QObject *parent = nullptr);

    QVariantList managedApps() const;
    QString countText() const;
    QString accessibilityHint() const;
    const QString &searchText() const { return searchText_; }
    void setSearchText(const QString &text);
    KeyedRowsModel *libraryApps() { return &libraryApps_; }

    Q_INVOKABLE void addFromLibrary(const QString &path);
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE void pickApplication();
    Q_INVOKABLE void requestAccessibility();

    // The available applications whose name holds `searchText`, ignoring case; all of them for
    // an empty search. Blanks are searched like any other text.
    static std::vector<accounts::ManagedApp> filtered(const std::vector<accounts::ManagedApp> &apps,
                                                      const QString &searchText);

signals:
    void managedAppsChanged();
    void accessibilityChanged();
    void searchTextChanged();

private:
    QVariantMap row(const accounts::ManagedApp &app) const;
    void refreshLibrary();

    MainWindowSource &source_;
    QString searchText_;
    KeyedRowsModel libraryApps_{QStringLiteral("path")};
};

} // namespace quorvel::ui
