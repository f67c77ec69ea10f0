#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

namespace quorvel::ui {

class ApplicationsViewModel;
class DashboardViewModel;
class EmojiBarViewModel;
class MainWindowSource;
class StickersViewModel;

// The maker's values, set when the app is built.
struct MakerInfo {
    QString companyName;
    QUrl website;
    QString supportEmail;

    // The values compiled into this build.
    static MakerInfo built();
};

// The main window: the section list and its selection, the sidebar's account footer, the detail
// column's title and help link, the About page, and the pages' own view models.
class MainWindowViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(int selectedSection READ selectedSection WRITE setSelectedSection NOTIFY selectedSectionChanged)
    Q_PROPERTY(QString detailTitle READ detailTitle NOTIFY selectedSectionChanged)
    Q_PROPERTY(QString accountName READ accountName NOTIFY accountChanged)
    Q_PROPERTY(QString accountSubtitle READ accountSubtitle NOTIFY accountChanged)
    Q_PROPERTY(QString avatarName READ avatarName NOTIFY accountChanged)
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY accountChanged)
    Q_PROPERTY(QString companyName READ companyName CONSTANT)
    // Where the account page's avatar picker opens; read when the page is made.
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)
    Q_PROPERTY(QString websiteText READ websiteText CONSTANT)
    // Why the last web or mail link did not open; empty once one opens or the section changes.
    Q_PROPERTY(QString linkNotice READ linkNotice NOTIFY linkNoticeChanged)
    Q_PROPERTY(QObject *dashboard READ dashboard CONSTANT)
    Q_PROPERTY(QObject *applications READ applications CONSTANT)
    Q_PROPERTY(QObject *stickers READ stickers CONSTANT)
    Q_PROPERTY(QObject *emojiBar READ emojiBar CONSTANT)

public:
    MainWindowViewModel(MainWindowSource &source, MakerInfo maker, QObject *parent = nullptr);
    ~MainWindowViewModel() override;

    QVariantList sections() const;
    int selectedSection() const;
    void setSelectedSection(int section);
    QString detailTitle() const;
    QString accountName() const;
    QString accountSubtitle() const;
    QString avatarName() const;
    QUrl avatarUrl() const;
    QString companyName() const { return maker_.companyName; }
    QUrl picturesFolder() const;
    QString websiteText() const { return maker_.website.toString(); }
    QString linkNotice() const { return linkNotice_; }

    QObject *dashboard() const;
    QObject *applications() const;
    QObject *stickers() const;
    QObject *emojiBar() const;

    Q_INVOKABLE void showAccount();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void refreshPermissions();
    Q_INVOKABLE void openWebsite();
    Q_INVOKABLE void openSupportMail();

    // mailto:<address>?subject=Oribel支持, the subject percent-encoded as UTF-8.
    QUrl supportMailLink() const;

signals:
    void selectedSectionChanged();
    void accountChanged();
    void linkNoticeChanged();

private:
    void open(const QUrl &link, const QString &noticeWithoutHandler);
    void setLinkNotice(const QString &notice);

    MainWindowSource &source_;
    MakerInfo maker_;
    DashboardViewModel *dashboard_;
    ApplicationsViewModel *applications_;
    StickersViewModel *stickers_;
    EmojiBarViewModel *emojiBar_;
    QString linkNotice_;
};

} // namespace quorvel::ui
