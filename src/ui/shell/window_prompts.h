#pragma once

#include "shell/system_permissions.h"
#include "platform/desktop_permission.h"
#include "ui/shell/file_picker_fit.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWindow>

#include <deque>

namespace quorvel::ui {

// What a consent dialog says for one permission.
struct ConsentTexts {
    QString symbol;
    QString title;
    QString message;
    QString allowButton;
    QString denyButton;

    static ConsentTexts forPermission(platform::DesktopPermission permission);
};

// The window's dialogs. WindowDialogs.qml shows what this object holds and reports the user's
// answers back through the invokables. Nothing is shown while there is no window; questions of
// consent wait for one, restart guidance without a window is dropped. Main thread.
class WindowPrompts final : public QObject, public shell::PermissionPrompts {
    Q_OBJECT
    Q_PROPERTY(bool consentShown READ consentShown NOTIFY consentChanged)
    Q_PROPERTY(QString consentPermission READ consentPermission NOTIFY consentChanged)
    Q_PROPERTY(QString consentSymbol READ consentSymbol NOTIFY consentChanged)
    Q_PROPERTY(QString consentTitle READ consentTitle NOTIFY consentChanged)
    Q_PROPERTY(QString consentMessage READ consentMessage NOTIFY consentChanged)
    Q_PROPERTY(QString consentAllowButton READ consentAllowButton NOTIFY consentChanged)
    Q_PROPERTY(QString consentDenyButton READ consentDenyButton NOTIFY consentChanged)
    Q_PROPERTY(bool restartGuidanceShown READ restartGuidanceShown NOTIFY restartGuidanceChanged)
    Q_PROPERTY(QString restartMessage READ restartMessage NOTIFY restartGuidanceChanged)
    Q_PROPERTY(QString restartInformativeText READ restartInformativeText NOTIFY restartGuidanceChanged)
    Q_PROPERTY(QString restartButton READ restartButton NOTIFY restartGuidanceChanged)
    Q_PROPERTY(QStringList applicationNameFilters READ applicationNameFilters CONSTANT)
    Q_PROPERTY(QStringList stickerNameFilters READ stickerNameFilters CONSTANT)

public:
    explicit WindowPrompts(QObject *parent = nullptr);

    // May stay null: then nothing is shown.
    void setWindow(QWindow *window);
    QWindow *window() const { return window_; }

    // Shows the window, raises it and asks for the keyboard focus.
    void presentApplicationForAuthorization() override;
    void presentRestartGuidance(const shell::RestartGuidance &guidance) override;

    // Asks whether the user allows `permission`, explaining what it grants; the answer comes
    // through consentAnswered (also a "not now" answer as false). A question asked while another
    // is open waits its turn; one already waiting is not asked twice.
    void askConsent(platform::DesktopPermission permission);
    // Desktop entry files, starting in the user's applications folder.
    void pickApplications();
    // The sticker extensions only, several at once.
    void pickStickerFiles();

    bool consentShown() const { return window_ && !consentQueue_.empty(); }
    QString consentPermission() const;
    QString consentSymbol() const { return currentConsent().symbol; }
    QString consentTitle() const { return currentConsent().title; }
    QString consentMessage() const { return currentConsent().message; }
    QString consentAllowButton() const { return currentConsent().allowButton; }
    QString consentDenyButton() const { return currentConsent().denyButton; }

    bool restartGuidanceShown() const { return window_ && !guidanceQueue_.empty(); }
    QString restartMessage() const { return currentGuidance().message; }
    QString restartInformativeText() const { return currentGuidance().informativeText; }
    QString restartButton() const { return currentGuidance().button; }

    QStringList applicationNameFilters() const;
    QStringList stickerNameFilters() const;

    // The user's answer to the consent dialog on screen.
    Q_INVOKABLE void answerConsent(bool granted);
    // The restart guidance alert on screen was closed.
    Q_INVOKABLE void dismissRestartGuidance();
    // What the user chose in a picker; a closed picker reports nothing.
    Q_INVOKABLE void finishApplicationPick(const QList<QUrl> &files);
    Q_INVOKABLE void finishStickerPick(const QList<QUrl> &files);

signals:
    void consentAnswered(quorvel::platform::DesktopPermission permission, bool granted);
    void applicationsPicked(QStringList paths);
    void stickerFilesPicked(QStringList paths);

    void consentChanged();
    void restartGuidanceChanged();
    void applicationPickerRequested(const QUrl &folder);
    void stickerPickerRequested(const QUrl &folder);

private:
    ConsentTexts currentConsent() const;
    shell::RestartGuidance currentGuidance() const;

    QPointer<QWindow> window_;
    FilePickerFit pickerFit_;
    std::deque<platform::DesktopPermission> consentQueue_;
    std::deque<shell::RestartGuidance> guidanceQueue_;
};

} // namespace quorvel::ui
