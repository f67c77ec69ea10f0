#pragma once

#include <QQuickImageProvider>

class QQmlEngine;

namespace quorvel::ui {

class MainWindowSource;

// Draws the bundled symbols in any colour as image://symbol/<name>/<#rrggbb or #aarrggbb>. The
// symbols are drawn in black; the colour replaces it, so no shader is needed to tint them.
class SymbolImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char *providerId = "symbol";

    SymbolImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// Adds the image providers the main window's views use. `source` must outlive the engine.
void installMainWindowImageProviders(QQmlEngine &engine, MainWindowSource &source);

} // namespace quorvel::ui
