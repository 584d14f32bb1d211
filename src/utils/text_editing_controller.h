#pragma once

#include <QObject>
#include <QString>

// A range of UTF-16 offsets into a text; -1 for both ends means none.
struct TextRange {
    int start = -1;
    int end = -1;

    bool isValid() const { return start >= 0 && end >= 0; }
    bool isEmpty() const { return start == end; }
    bool operator==(const TextRange&) const = default;
};

// The selection of an editable text: `base` is where it was started, `extent` where the cursor is now.
struct TextSelection {
    int base = -1;
    int extent = -1;

    static TextSelection collapsed(int offset) { return {offset, offset}; }

    bool isValid() const { return base >= 0 && extent >= 0; }
    bool isCollapsed() const { return base == extent; }
    int start() const { return qMin(base, extent); }
    int end() const { return qMax(base, extent); }
    bool operator==(const TextSelection&) const = default;
};

// What an editable text field shows: the text, the selection and the input method's running composition.
// The composition's text is not part of `text` until the input method commits it; its range is where the
// field shows it, starting at the cursor.
struct TextEditingValue {
    QString text;
    TextSelection selection;
    TextRange composing;

    bool isComposing() const { return composing.isValid() && !composing.isEmpty(); }
    bool operator==(const TextEditingValue&) const = default;
};

// The text of a message being written. Its owner (the conversation) reads it when sending and clears it
// afterwards; fields bind to it and write every edit back.
class TextEditingController : public QObject {
    Q_OBJECT
public:
    explicit TextEditingController(QObject* parent = nullptr);

    const TextEditingValue& value() const { return m_value; }
    const QString& text() const { return m_value.text; }
    const TextSelection& selection() const { return m_value.selection; }

    // Notifies only when the value differs.
    void setValue(const TextEditingValue& value);
    // Replaces the text, puts the cursor at its end and drops any composition.
    void setText(const QString& text);
    void clear() { setText(QString()); }

Q_SIGNALS:
    void changed();

private:
    TextEditingValue m_value;
};
