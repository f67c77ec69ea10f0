/*
 * Lets a QML engine load modules from the application's embedded resources.
 */
#include "support/gui_application.h"

#include <QQmlEngine>

namespace quorvel::testing {

void prepareQmlEngine(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace quorvel::testing
