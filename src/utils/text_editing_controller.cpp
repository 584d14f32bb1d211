/*
 * Stores the editing value first and emits changed() afterwards, so a listener reading value()
 * gets the new one; setText takes the same path.
 */
#include "utils/text_editing_controller.h"

TextEditingController::TextEditingController(QObject* parent)
    : QObject(parent) {}

void TextEditingController::setValue(const TextEditingValue& value) {
    if (value == m_value) {
        return;
    }
    m_value = value;
    Q_EMIT changed();
}

void TextEditingController::setText(const QString& text) {
    setValue(TextEditingValue{text, TextSelection::collapsed(int(text.size())), TextRange{}});
}
