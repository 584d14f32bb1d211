/*
 * Escapes markup-like tooltips, and doubles ampersands for buttons so that "A&B" is set as "A&&B".
 */
#include "widgets/plain_text.h"

#include <QTextDocument>

QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString plainButtonText(const QString& text) {
    return QString(text).replace(u'&', QStringLiteral("&&"));
}
