/*
 * Converts a tooltip only when Qt might take it for markup.
 */
#include "widgets/plain_tool_tip.h"

#include <QTextDocument>

QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}
