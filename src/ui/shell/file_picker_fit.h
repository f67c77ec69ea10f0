#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QWindow;

namespace quorvel::ui {

// Qt's own file picker is a popup of a fixed width, whatever its filters, so a filter of several
// patterns is cut off in its box. Each picker that opens in the watched window is widened until
// the filter it shows fits, within the window. A desktop's native picker, which is no popup of
// the window, is left as it is. Main thread.
class FilePickerFit final : public QObject {
    Q_OBJECT

public:
    explicit FilePickerFit(QObject *parent = nullptr) : QObject(parent) {}
    // May be null: then nothing is watched.
    void watch(QWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void fitOpenedPicker();
    void refit();

private:
    void fit(QObject *popup);

    QPointer<QWindow> window_;
    // The filter texts measured again as they change, with the picker of each.
    QHash<QObject *, QPointer<QObject>> followed_;
};

} // namespace quorvel::ui
