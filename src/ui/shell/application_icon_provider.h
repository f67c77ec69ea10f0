#pragma once

#include <QQuickImageProvider>
#include <QSet>
#include <QString>

#include <mutex>

namespace quorvel::ui {

class MainWindowSource;

// Serves the desktop's icon of an application to the views as image://appicon/<path>.
class ApplicationIconProvider final : public QQuickImageProvider {
public:
    static constexpr const char *providerId = "appicon";

    // `source` must outlive the engine that owns the provider.
    explicit ApplicationIconProvider(MainWindowSource &source);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The image address of the application at `path`; empty when nothing lies there, so the
    // view draws the record's symbol instead.
    static QString iconSource(const QString &path);

private:
    MainWindowSource &source_;
    // Entries already logged as having no icon: every view of them asks again.
    std::mutex mutex_;
    QSet<QString> loggedWithoutIcon_;
};

} // namespace quorvel::ui
