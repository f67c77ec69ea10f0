#pragma once

class QQmlEngine;

namespace quorvel::testing {

// Prepares a QML engine the way the app does: qrc:/qt/qml on the import path (Qt 6.4 lacks it),
// the Basic Controls style. The GUI test main sets the CJK font and the offscreen platform.
void prepareQmlEngine(QQmlEngine &engine);

} // namespace quorvel::testing
