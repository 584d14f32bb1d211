#pragma once

// The rows a sign-in or registration page's test shares with its flow's test: both run the same cases, one
// through the page, one through the flow behind it.

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QString>
#include <QTest>

#include <nlohmann/json.hpp>

namespace authcases {

inline QString serverErrorText() {
    return QStringLiteral("服务器异常，请稍后再试");
}

// A small PNG of one colour.
inline QByteArray pngOf(const QColor& color) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A refused sign-in: the password typed, how the service fails, and the message shown.
inline void signInRefusals() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("failure"); // 0 none, 1 connection dropped, 2 the service's "server_error"
    QTest::addColumn<QString>("shown");
    QTest::newRow("wrong password") << QStringLiteral("nope") << 0 << QStringLiteral("账号或密码错误");
    QTest::newRow("service unreachable") << QStringLiteral("ann-pw") << 1 << serverErrorText();
    QTest::newRow("server fault") << QStringLiteral("ann-pw") << 2 << serverErrorText();
}

inline void rememberChoices() {
    QTest::addColumn<bool>("remember");
    QTest::newRow("remember off") << false;
    QTest::newRow("remember on") << true;
}

// A refused registration: the account, whether the captcha code was right, and the message shown.
inline void registrationRefusals() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("rightCode");
    QTest::addColumn<QString>("shown");
    QTest::newRow("wrong code") << QStringLiteral("newbie") << false << QStringLiteral("验证码错误或已过期");
    QTest::newRow("account taken, other case")
        << QStringLiteral("ANN") << true << QStringLiteral("账号已存在");
}

// The captcha answers the service may send: whether an id and a picture are taken from it, and the message
// shown when neither can be.
inline void captchaAnswers() {
    using Json = nlohmann::ordered_json;
    QTest::addColumn<Json>("answer");
    QTest::addColumn<bool>("hasId");
    QTest::addColumn<bool>("hasPicture");
    QTest::addColumn<QString>("shown");
    const std::string png = pngOf(Qt::red).toBase64().toStdString();
    QTest::newRow("data address") << Json{{"id", "41"}, {"img", "data:image/png;base64," + png}} << true
                                  << true << QString();
    QTest::newRow("bare Base64, numeric id") << Json{{"id", 42}, {"img", png}} << true << true << QString();
    QTest::newRow("empty picture keeps the id")
        << Json{{"id", "43"}, {"img", ""}} << true << false << QString();
    QTest::newRow("id not a number") << Json{{"id", "x7"}, {"img", png}} << false << true << QString();
    QTest::newRow("not Base64") << Json{{"id", "44"}, {"img", "data:image/png;base64,%%%"}} << false << false
                                << serverErrorText();
    QTest::newRow("Base64 but no picture")
        << Json{{"id", "45"}, {"img", "aGVsbG8="}} << false << false << serverErrorText();
}

} // namespace authcases
