/*
 * Keeps two queues, one of consent questions and one of restart guidance, whose front entries are
 * what the dialogs show. The present and ask methods add at the back, the answer and dismiss
 * methods remove the front, and a change signal tells the view to read the properties again.
 * Pickers have no queue: a request signal opens one, and the finish method reports the files that
 * match.
 */
#include "ui/shell/window_prompts.h"

#include "shell/sticker_collection.h"
#include "ui/shell/file_picker_filters.h"

#include <algorithm>

namespace quorvel::ui {

using platform::DesktopPermission;

ConsentTexts ConsentTexts::forPermission(DesktopPermission permission)
{
    // Every permission other than screen capture gets the texts about controlling the computer.
    if (permission == DesktopPermission::screenCapture)
        return {QStringLiteral("display"), QStringLiteral("允许 Oribel 录制屏幕？"),
                QStringLiteral("Oribel 需要读取这台电脑的屏幕画面，才能把主显示器和扩展显示器实时推流到已配对的 "
                               "Vision Pro。画面只发送给已配对的设备，不会被保存。"),
                QStringLiteral("允许"), QStringLiteral("暂不允许")};
    return {QStringLiteral("cursorarrow"), QStringLiteral("允许 Oribel 控制这台电脑？"),
            QStringLiteral("开启后，已配对的 Vision Pro 可以移动鼠标指针、点击、滚动和输入文字，"
                           "还可以把应用窗口移到指定的显示器上。"),
            QStringLiteral("允许"), QStringLiteral("暂不允许")};
}

WindowPrompts::WindowPrompts(QObject *parent) : QObject(parent) {}

void WindowPrompts::setWindow(QWindow *window)
{
    if (window_ == window)
        return;
    // Whether a dialog is shown depends on the window as well as the queue, so both states are
    // compared around the change. A question asked before there was a window is announced here.
    // Swapping one window for another signals nothing.
    const bool consentWasShown = consentShown();
    const bool guidanceWasShown = restartGuidanceShown();
    window_ = window;
    pickerFit_.watch(window);
    if (consentShown() != consentWasShown)
        emit consentChanged();
    if (restartGuidanceShown() != guidanceWasShown)
        emit restartGuidanceChanged();
}

void WindowPrompts::presentApplicationForAuthorization()
{
    if (!window_)
        return;
    // Restored from the task bar, keeping a maximized window maximized.
    window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void WindowPrompts::presentRestartGuidance(const shell::RestartGuidance &guidance)
{
    if (!window_)
        return;
    guidanceQueue_.push_back(guidance);
    // Later entries wait behind the one on screen and change nothing visible, so the signal is
    // sent for the first alone.
    if (guidanceQueue_.size() == 1)
        emit restartGuidanceChanged();
}

void WindowPrompts::askConsent(DesktopPermission permission)
{
    // The search includes the question on screen, which stays at the front until it is answered.
    if (std::find(consentQueue_.begin(), consentQueue_.end(), permission) != consentQueue_.end())
        return;
    consentQueue_.push_back(permission);
    if (consentQueue_.size() == 1 && window_)
        emit consentChanged();
}

void WindowPrompts::pickApplications()
{
    if (window_)
        emit applicationPickerRequested(applicationPickerFolder());
}

void WindowPrompts::pickStickerFiles()
{
    if (window_)
        emit stickerPickerRequested(picturesFolder());
}

QString WindowPrompts::consentPermission() const
{
    if (consentQueue_.empty())
        return {};
    // A string_view need not end in a null character, so its length is passed along.
    const std::string_view raw = platform::toRaw(consentQueue_.front());
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

ConsentTexts WindowPrompts::currentConsent() const
{
    return consentQueue_.empty() ? ConsentTexts{} : ConsentTexts::forPermission(consentQueue_.front());
}

shell::RestartGuidance WindowPrompts::currentGuidance() const
{
    return guidanceQueue_.empty() ? shell::RestartGuidance{} : guidanceQueue_.front();
}

QStringList WindowPrompts::applicationNameFilters() const { return applicationPickerNameFilters(); }

QStringList WindowPrompts::stickerNameFilters() const { return shell::StickerCollection::pickerNameFilters(); }

void WindowPrompts::answerConsent(bool granted)
{
    // An answer is dropped when no dialog is showing, also while a question still waits for a
    // window.
    if (!consentShown())
        return;
    const DesktopPermission permission = consentQueue_.front();
    // The question leaves the queue before the answer is sent, so a receiver may ask for the same
    // permission again without it being taken for a duplicate.
    consentQueue_.pop_front();
    emit consentChanged();
    emit consentAnswered(permission, granted);
}

void WindowPrompts::dismissRestartGuidance()
{
    if (!restartGuidanceShown())
        return;
    guidanceQueue_.pop_front();
    // One signal serves both outcomes: the next guidance appears, or the alert closes.
    emit restartGuidanceChanged();
}

void WindowPrompts::finishApplicationPick(const QList<QUrl> &files)
{
    const QStringList paths = matchingLocalFiles(applicationNameFilters(), files);
    if (!paths.isEmpty())
        emit applicationsPicked(paths);
}

void WindowPrompts::finishStickerPick(const QList<QUrl> &files)
{
    const QStringList paths = matchingLocalFiles(stickerNameFilters(), files);
    if (!paths.isEmpty())
        emit stickerFilesPicked(paths);
}

} // namespace quorvel::ui
