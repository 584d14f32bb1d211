#pragma once

#include "models/legal_document.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QWidget>

class QStackedWidget;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A legal document of the service in the user's language, drawn from allow-listed HTML; the built-in
// Chinese document when the service has none. Also shown before sign-in.
class LegalDocumentScreen : public QWidget {
    Q_OBJECT
public:
    enum class View { loading, error, document };

    ~LegalDocumentScreen() override;

    // "zh-TW" for Chinese of Taiwan, Hong Kong or Macao; "zh-CN" for other Chinese; "en-US" otherwise.
    static QString resolveLang(const QLocale& locale);
    // The locale the application shows: the language setting, or the system's first supported language.
    static QLocale currentLocale();

    QCoro::Task<> loadContent();

    View view() const;
    QString content() const { return m_content; }
    QString errorText() const { return m_error; }
    const QString& builtIn() const { return m_builtIn; }
    QPushButton* reloadButton() const { return m_reload; }
    QLabel* errorLabel() const { return m_errorLabel; }
    // The document as shown, blocks joined by line feeds.
    QString shownText() const;

Q_SIGNALS:
    void loaded();

protected:
    LegalDocumentScreen(LegalDocument document, const QString& title, QString builtIn,
                        QWidget* parent);

private:
    void updateView();

    LegalDocument m_document;
    QString m_builtIn;
    bool m_loading = true;
    QString m_content;
    QString m_error;

    QStackedWidget* m_stack = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_reload = nullptr;
    QVBoxLayout* m_documentColumn = nullptr;
    QWidget* m_documentView = nullptr;
};

class UserAgreementScreen : public LegalDocumentScreen {
    Q_OBJECT
public:
    explicit UserAgreementScreen(QWidget* parent = nullptr);
};

class PrivacyPolicyScreen : public LegalDocumentScreen {
    Q_OBJECT
public:
    explicit PrivacyPolicyScreen(QWidget* parent = nullptr);
};
