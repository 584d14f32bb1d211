#pragma once

#include "utils/text_editing_controller.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// Opens the sheet that composes one line of a room's public chat, with the quick phrases (may be empty) as
// chips. Completes with the text the sheet closed with (untrimmed, possibly empty), or none when dismissed.
// The sheet sends nothing itself.
QCoro::Task<std::optional<QString>> showLiveInputSheet(QWidget* context, QStringList phrases);

// How long a live one-line field may get: grapheme clusters as the user counts them, and UTF-16 units so
// that stacked marks cannot make one cluster endless.
struct LiveTextLimits {
    int maxGraphemes;
    int maxUnits;
};

// The input rule of the live one-line fields: a composing value passes; else at most the limits (the chat's
// 100 grapheme clusters and 200 UTF-16 units unless given), or the old value stays whole (an edit is
// refused, never cut to fit).
struct LiveChatLengthFormatter {
    static constexpr int maxGraphemes = 100;
    static constexpr int maxUnits = 200;
    static constexpr LiveTextLimits chatLimits{maxGraphemes, maxUnits};
    // A room title: 64 clusters.
    static constexpr LiveTextLimits titleLimits{64, 256};

    static int graphemeCount(const QString& text);
    static bool fits(const QString& text, LiveTextLimits limits = chatLimits);
    static TextEditingValue format(const TextEditingValue& oldValue, const TextEditingValue& newValue,
                                   LiveTextLimits limits = chatLimits);
    // Whether `text` put in place of the selection (at the end without one) keeps the value within limits.
    static bool allowsInsert(const TextEditingValue& value, const QString& text,
                             LiveTextLimits limits = chatLimits);
};

// The emoji panel stands in for the on-screen keyboard at the keyboard's height: one value for the whole
// process, taken from any keyboard inset over 150 px and clamped to 220..360; 280 until one was seen.
struct LiveKeyboardHeight {
    static constexpr int defaultHeight = 280;
    static constexpr int minInset = 150;
    static constexpr int minHeight = 220;
    static constexpr int maxHeight = 360;

    // The remembered height after a layout with the keyboard inset `inset`.
    static int next(int remembered, int inset);
    static int current();
    static void observe(int inset);
    static void resetForTests();
};

// A live one-line field (the chat sheet's, the room title): edits a TextEditingController under
// LiveChatLengthFormatter with its limits. A composition shows whole while it runs; what it commits is held
// to the limits like any other edit.
class LiveChatField : public QLineEdit {
    Q_OBJECT
public:
    explicit LiveChatField(TextEditingController* controller, QWidget* parent = nullptr);
    LiveChatField(TextEditingController* controller, LiveTextLimits limits, QWidget* parent = nullptr);

    TextEditingController* controller() const { return m_controller; }
    bool isComposing() const { return m_preeditLength > 0; }

Q_SIGNALS:
    // The field took the focus (a click into it, a tab).
    void entered();

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    TextEditingValue shownValue() const;
    void writeBack();
    void applyControllerValue();

    TextEditingController* m_controller;
    LiveTextLimits m_limits;
    // The last value without a composition that met the limits: what a refused commit goes back to.
    TextEditingValue m_committed;
    int m_preeditLength = 0;
    bool m_syncing = false;
};
