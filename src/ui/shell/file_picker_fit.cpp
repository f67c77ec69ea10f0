#include "ui/shell/file_picker_fit.h"

#include <QChildEvent>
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

void FilePickerFit::fitOpenedPicker()
{
    QObject *popup = sender();
    // The filter box of a file picker is the combo box in its footer.
    QQuickItem *combo = popup ? comboBoxIn(popup->property("footer").value<QQuickItem *>()) : nullptr;
    QQuickItem *text = combo ? combo->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!text || !window_)
        return;
    const double shown = text->width() - text->property("leftPadding").toDouble() - text->property("rightPadding").toDouble();
    const double missing = std::ceil(text->property("contentWidth").toDouble() - shown);
    if (missing <= 0)
        return;
    const double width = popup->property("width").toDouble();
    popup->setProperty("width", std::min(width + missing, window_->width() - 2 * windowMargin));
}

} // namespace quorvel::ui
