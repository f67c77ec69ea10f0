#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace quorvel::ui {

// The account rules the stateless views need, for QML.
class AccountText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // `name` may be undefined or null, meaning no name.
    Q_INVOKABLE static QString avatarInitial(const QVariant &name);
    Q_INVOKABLE static bool isLoadableAvatarAddress(const QUrl &address);
};

} // namespace quorvel::ui
