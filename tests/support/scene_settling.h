#pragma once

#include "support/event_loop.h"

#include <QMetaEnum>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

namespace quorvel::testing {

// Runs what the last change posted, then has `window` draw a new frame and waits until it has:
// polish and layout have run by then, so items are where the screen shows them.
inline bool settle(QQuickWindow &window)
{
    drainEvents();
    QSignalSpy drawn(&window, &QQuickWindow::frameSwapped);
    window.update();
    return runUntil([&] { return drawn.count() > 0; });
}

// Whether an image of the scene under `root` is still loading (Qt's image types are private, so
// they are known by their base class's name and their status property).
inline bool imageLoading(QQuickItem *root)
{
    if (root->inherits("QQuickImageBase")) {
        const QMetaObject *type = root->metaObject();
        const QMetaEnum status = type->enumerator(type->indexOfEnumerator("Status"));
        if (root->property("status").toInt() == status.keyToValue("Loading"))
            return true;
    }
    for (QQuickItem *child : root->childItems())
        if (imageLoading(child))
            return true;
    return false;
}

} // namespace quorvel::testing
