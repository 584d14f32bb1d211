#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>

class AuthNavigator;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

// The first-run legal notice: makes sure the user agreed to the current version of the service agreement
// and the privacy policy before signing in. The notice text comes from the service as HTML and is shown
// sanitised, with no resource loading and no working links; only the dialog's own two links act.
// Its texts exist in Chinese only.
class WarmNoticeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* agreedVersionKey = "legal_agreed_version";
    static constexpr qint64 requestLimitMs = 3000;
    static constexpr const char* userAgreementLocation = "/account/user-agreement";
    static constexpr const char* privacyPolicyLocation = "/account/privacy-policy";

    // `navigator` opens the two legal pages; without one the links do nothing.
    WarmNoticeDialog(QString languageCode, QString versionToStore, AuthNavigator* navigator,
                     QWidget* parent = nullptr);

    // True when the user has agreed (earlier or now); false when `context` is gone before the dialog could
    // show or the dialog closed without agreement. Calls during a running check share it and its dialog.
    // With `coverWhileChecking` the starter's page is dimmed and takes no input from the start of the
    // check: a page that opens with the check is not usable before the notice could be answered.
    static QCoro::Task<bool> ensureAgreed(QWidget* context, AuthNavigator* navigator,
                                          bool coverWhileChecking = false);

    // Shown when the service has no notice text.
    static QString builtInNotice();

    bool isNoticeLoaded() const { return m_loaded; }
    // The notice as it is shown (sanitised).
    QString noticeHtml() const { return m_noticeHtml; }
    QTextBrowser* noticeView() const { return m_view; }
    QString versionToStore() const { return m_version; }
    // The version is not known yet while the service is asked: agreeing then waits for it.
    bool isVersionPending() const { return m_versionPending; }
    void setVersionToStore(const QString& version);

public Q_SLOTS:
    // The back action and Escape are blocked: only the two buttons close the dialog.
    void reject() override {}

Q_SIGNALS:
    void noticeLoaded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static QCoro::Task<bool> check(QPointer<QWidget> context, AuthNavigator* navigator, bool cover);
    static QCoro::Task<bool> showDialog(QPointer<QWidget> context, AuthNavigator* navigator,
                                        QCoro::Task<std::optional<QString>>* pendingVersion,
                                        std::optional<QString> version, QPointer<QWidget> scrim);
    static QCoro::Task<std::optional<QString>> latestVersion();
    QCoro::Task<> loadNotice();
    void showNotice(const QString& html);
    void agree();
    void disagree();
    QCoro::Task<> openLegalPage(QString location);

    QString m_language;
    QString m_version;
    AuthNavigator* m_navigator;
    QStackedWidget* m_stack;
    QTextBrowser* m_view;
    QString m_noticeHtml;
    QPointer<QWidget> m_scrim;
    QPushButton* m_agreeButton = nullptr;
    QPushButton* m_disagreeButton = nullptr;
    bool m_loaded = false;
    bool m_closing = false;
    bool m_versionPending = false;
    bool m_agreeWhenKnown = false;
};
