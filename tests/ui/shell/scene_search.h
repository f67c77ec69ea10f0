#pragma once

#include <QQuickItem>
#include <QString>

namespace quorvel::testing {

// Searches a scene by objectName, overlay included, since delegates and sheets are not QObject
// children of the page that shows them.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace quorvel::testing
