#pragma once

#include "transport/diagnostics.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace quorvel::ui {

class MainWindowSource;

// The connection dashboard and its diagnostics sheet: the pairing code, the status line, the
// permission buttons, the main-display card, the connected headsets and the timeline.
class DashboardViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList codeCharacters READ codeCharacters NOTIFY pairingChanged)
    Q_PROPERTY(QString status READ status NOTIFY pairingChanged)
    // The user stopped sharing in the desktop's top bar: the page offers to resume it.
    Q_PROPERTY(bool sharingStopped READ sharingStopped NOTIFY pairingChanged)
    Q_PROPERTY(QString accessibilityButtonTitle READ accessibilityButtonTitle NOTIFY permissionsChanged)
    Q_PROPERTY(QString screenCaptureButtonTitle READ screenCaptureButtonTitle NOTIFY permissionsChanged)
    Q_PROPERTY(QString captureDisplayName READ captureDisplayName NOTIFY captureChanged)
    Q_PROPERTY(QString captureStatus READ captureStatus NOTIFY captureChanged)
    Q_PROPERTY(QVariantList timeline READ timeline NOTIFY diagnosticsChanged)
    Q_PROPERTY(QStringList connectedDevices READ connectedDevices NOTIFY connectedDevicesChanged)
    // Drawn afresh on every published change, like the sheet that shows it.
    Q_PROPERTY(QString diagnosticReport READ diagnosticReport NOTIFY reportChanged)

public:
    static constexpr int timelineLength = 30;

    explicit DashboardViewModel(MainWindowSource &source, QObject *parent = nullptr);

    QStringList codeCharacters() const;
    QString status() const;
    bool sharingStopped() const;
    QString accessibilityButtonTitle() const;
    QString screenCaptureButtonTitle() const;
    QString captureDisplayName() const;
    QString captureStatus() const;
    QVariantList timeline() const;
    QStringList connectedDevices() const;
    QString diagnosticReport() const;

    Q_INVOKABLE void makeNewCode();
    Q_INVOKABLE void restartPairing();
    // Forgets the remembered headsets and starts over under a new code.
    Q_INVOKABLE void rePair();
    Q_INVOKABLE void copyDiagnostics();
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void requestScreenCapture();
    Q_INVOKABLE void refreshDisplays();
    Q_INVOKABLE void resumeSharing();

    // The last `timelineLength` entries, oldest first, as the timeline draws them.
    static QVariantList timelineRows(const std::vector<transport::TransportDiagnosticEvent> &events);

signals:
    void pairingChanged();
    void permissionsChanged();
    void captureChanged();
    void diagnosticsChanged();
    void connectedDevicesChanged();
    void reportChanged();

private:
    MainWindowSource &source_;
};

} // namespace quorvel::ui
