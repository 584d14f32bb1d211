/*
 * Issues four-digit picture codes and checks the answers. Each issued code is held under its id
 * until the first attempt to consume it, right or wrong, so a new try needs a new picture. The
 * image is drawn in memory with random colours and offsets and handed out as PNG bytes together
 * with the id and the code.
 */
#include "local_service/captcha_table.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

namespace localsvc {

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 48;

// Segments a..g of each digit, as bits 0..6.
constexpr quint8 kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// `digit` must be 0 to 9, since it indexes the table unchecked.
void drawDigit(QPainter& painter, int digit, const QPointF& origin, qreal w, qreal h) {
    const qreal half = h / 2;
    // The order must match the bit order of kSegments, because the loop below uses one index for
    // both.
    const QLineF lines[7] = {
        {origin + QPointF(0, 0), origin + QPointF(w, 0)},       // a
        {origin + QPointF(w, 0), origin + QPointF(w, half)},    // b
        {origin + QPointF(w, half), origin + QPointF(w, h)},    // c
        {origin + QPointF(0, h), origin + QPointF(w, h)},       // d
        {origin + QPointF(0, half), origin + QPointF(0, h)},    // e
        {origin + QPointF(0, 0), origin + QPointF(0, half)},    // f
        {origin + QPointF(0, half), origin + QPointF(w, half)}, // g
    };
    for (int segment = 0; segment < 7; ++segment) {
        if (kSegments[digit] & (1 << segment)) {
            painter.drawLine(lines[segment]);
        }
    }
}

} // namespace

CaptchaTable::Issued CaptchaTable::issue() {
    QRandomGenerator* random = QRandomGenerator::global();
    QString code;
    for (int i = 0; i < 4; ++i) {
        // Kept as text so that leading zeros survive: "0071" stays four characters.
        code.append(QChar(u'0' + int(random->bounded(10))));
    }
    const qint64 id = m_nextId++;
    m_live.insert(id, code);
    return Issued{id, code, renderPng(code)};
}

bool CaptchaTable::consume(qint64 id, const QString& answer) {
    // Read before the removal, which would lose it. An unknown id has no code and gives false.
    const std::optional<QString> code = this->answer(id);
    m_live.remove(id);
    return code && *code == answer;
}

std::optional<QString> CaptchaTable::answer(qint64 id) const {
    auto it = m_live.constFind(id);
    if (it == m_live.cend()) {
        return std::nullopt;
    }
    return it.value();
}

QByteArray CaptchaTable::renderPng(const QString& code) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor(0xf2, 0xf4, 0xf8));
    QRandomGenerator* random = QRandomGenerator::global();
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn first, so these thin, paler lines lie beneath the digits.
        for (int i = 0; i < 5; ++i) {
            painter.setPen(QPen(QColor::fromHsv(int(random->bounded(360)), 90, 200), 1.2));
            painter.drawLine(QPointF(random->bounded(kWidth), random->bounded(kHeight)),
                             QPointF(random->bounded(kWidth), random->bounded(kHeight)));
        }
        const qreal cell = qreal(kWidth) / 4;
        for (int i = 0; i < code.size(); ++i) {
            painter.setPen(
                QPen(QColor::fromHsv(int(random->bounded(360)), 200, 120), 3.2, Qt::SolidLine, Qt::RoundCap));
            // A cell is 30 wide and a digit 12 by 30. The last digit starts at 101 at most and
            // ends at 113, and the lowest edge is 42, so all stay inside 120 by 48.
            const QPointF origin(i * cell + 8 + random->bounded(4), 8 + random->bounded(5));
            drawDigit(painter, code[i].digitValue(), origin, cell - 18, kHeight - 18);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace localsvc
