#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QToolButton;

// The strip that tells the user this desktop has no keyring, so the session and the message keys are kept
// in a file protected by its permissions alone. Shown when the secret store reports it; a press on its close
// button hides it and is remembered, so later starts stay quiet.
class KeyringNoticeBanner : public QFrame {
    Q_OBJECT
public:
    static constexpr const char* dismissedKey = "keyring_notice_dismissed";

    explicit KeyringNoticeBanner(QWidget* parent = nullptr);

    // Shows the strip unless the user has dismissed it before.
    void showUnlessDismissed();
    void dismiss();

    static QString noticeText();
    static QString closeText();

    QString shownText() const;
    QToolButton* closeButton() const { return m_close; }

Q_SIGNALS:
    void dismissed();

private:
    void retranslate();

    QLabel* m_text;
    QToolButton* m_close;
};
