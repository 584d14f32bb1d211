#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace localsvc {

// The picture captchas of the registration form. Each one is good for a single registration attempt: the
// attempt uses it up whether or not the answer was right, so a wrong guess needs a new picture.
class CaptchaTable {
public:
    struct Issued {
        qint64 id = 0;
        QString code;   // four digits
        QByteArray png; // the picture of the code
    };

    Issued issue();
    // True when `id` is a live captcha whose code is `answer`; either way the captcha is gone afterwards.
    bool consume(qint64 id, const QString& answer);

    // --- for tests ---
    std::optional<QString> answer(qint64 id) const;
    qint64 lastIssuedId() const { return m_nextId - 1; }
    int issuedCount() const { return int(m_nextId - 1); }

    // A PNG of `code` drawn without any font (the service may run without a GUI): segment digits on a
    // light ground, with a few distracting lines.
    static QByteArray renderPng(const QString& code);

private:
    qint64 m_nextId = 1;
    QHash<qint64, QString> m_live;
};

} // namespace localsvc
