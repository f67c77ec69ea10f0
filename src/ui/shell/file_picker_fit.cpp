#include "ui/shell/file_picker_fit.h"

#include <QChildEvent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace quorvel::ui {
namespace {

// Space kept between a widened picker and the window's edges.
constexpr double windowMargin = 24;

QQuickItem *comboBoxIn(QQuickItem *item)
{
    if (!item)
        return nullptr;
    if (item->inherits("QQuickComboBox"))
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = comboBoxIn(child))
            return found;
    return nullptr;
}

} // namespace

void FilePickerFit::watch(QWindow *window)
{
    if (window_ == window)
        return;
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

bool FilePickerFit::eventFilter(QObject *watched, QEvent *event)
{
    // Qt makes a picker's popup, as a child of the window, the first time it opens.
    if (watched == window_ && event->type() == QEvent::ChildAdded) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->inherits("QQuickPopup"))
            connect(child, SIGNAL(opened()), this, SLOT(fitOpenedPicker()), Qt::UniqueConnection);
    }
    return QObject::eventFilter(watched, event);
}

void FilePickerFit::fitOpenedPicker() { fit(sender()); }

void FilePickerFit::refit()
{
    const QPointer<QObject> popup = followed_.value(sender());
    if (popup && popup->property("opened").toBool())
        fit(popup);
}

void FilePickerFit::fit(QObject *popup)
{
    // The filter box of a file picker is the combo box in its footer.
    QQuickItem *combo = popup ? comboBoxIn(popup->property("footer").value<QQuickItem *>()) : nullptr;
    QQuickItem *text = combo ? combo->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!text || !window_)
        return;
    // The box's text is measured again whenever it or its width changes: another filter is
    // chosen, or the picker settles a little narrower than its content asked for (one shown in
    // a window of its own loses its insets to that window).
    if (!followed_.contains(text)) {
        followed_.insert(text, popup);
        connect(text, &QObject::destroyed, this, [this, text] { followed_.remove(text); });
        connect(text, &QQuickItem::widthChanged, this, &FilePickerFit::refit);
        QQmlProperty(text, QStringLiteral("contentWidth")).connectNotifySignal(this, SLOT(refit()));
    }
    const double shown = text->width() - text->property("leftPadding").toDouble() - text->property("rightPadding").toDouble();
    const double missing = std::ceil(text->property("contentWidth").toDouble() - shown);
    const double room = window_->width() - 2 * windowMargin - popup->property("width").toDouble();
    if (missing <= 0 || room <= 0)
        return;
    // The box asks its layout for the width rather than the picker taking one: a picker in a
    // window of its own sizes that window by what its content asks for, and gives back a width
    // set on it alone. What it asked for before may not all have come.
    QQmlProperty preferred(combo, QStringLiteral("Layout.preferredWidth"), qmlContext(combo));
    preferred.write(std::max(preferred.read().toDouble(), combo->width()) + std::min(missing, room));
}

} // namespace quorvel::ui
