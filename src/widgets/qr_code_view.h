#pragma once

#include "platform/qr_codes.h"

#include <QWidget>

// One QR code drawn square in the widget: dark modules in #111111 on white, the whole widget filled.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(QWidget* parent = nullptr);

    // Encodes `text`; an empty text, or one that cannot be encoded, leaves the square white.
    void setText(const QString& text);
    QString text() const { return m_text; }
    bool hasCode() const { return m_matrix.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    std::optional<QrMatrix> m_matrix;
};
