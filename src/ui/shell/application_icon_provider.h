#pragma once

#include <QQuickAsyncImageProvider>
#include <QSet>
#include <QString>

#include <memory>

namespace quorvel::ui {

class MainWindowSource;

// Serves the desktop's icon of an application to the views as image://appicon/<path>.
// Qt asks from its image-loader thread; the icon is drawn on the source's thread (the main
// thread), the only one where the icon theme and the source may be read.
class ApplicationIconProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char *providerId = "appicon";

    // `source` must outlive the engine that owns the provider and every response it made.
    explicit ApplicationIconProvider(MainWindowSource &source);

    // Any thread. The response finishes once the main thread has drawn the icon; without one
    // it finishes with an error, so the view draws the record's symbol instead.
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The image address of the application at `path`; empty when nothing lies there, so the
    // view draws the record's symbol instead.
    static QString iconSource(const QString &path);

private:
    MainWindowSource &source_;
    // Entries already logged as having no icon: every view of them asks again. Main thread;
    // shared with the requests still queued there, which may outlive the provider.
    std::shared_ptr<QSet<QString>> loggedWithoutIcon_;
};

} // namespace quorvel::ui
