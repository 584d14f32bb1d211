#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QPlainTextEdit;
class QPushButton;

// A settings row that edits a short text in place: an icon, the title and a chevron that turns a quarter
// turn while the panel under the row is open. The panel fades in and out: a multi-line outlined field with a
// hint and a "count/max" counter, then Cancel and Save. The row opens and closes only when its owner says
// so; taps and edits are reported.
class ExpandingEditRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 180; // as ExpandingPanelRow's

    struct Spec {
        QString iconPath;
        QString title;
        QString hint;
        int minLines = 1;
        int maxLines = 2;
        // 0: no limit and no counter.
        int maxLength = 30;
        QString cancelText;
        QString saveText;
    };

    explicit ExpandingEditRow(Spec spec, QWidget* parent = nullptr);
    ~ExpandingEditRow() override;

    // Opens or closes the panel, turning the chevron and fading the panel over animationMs.
    void setOpen(bool open);
    bool isOpen() const { return m_open; }

    // The field's text; setting it reports no edit.
    QString text() const;
    void setText(const QString& text);

    // While saving, Cancel and Save are disabled and Save shows a small progress indicator for its label.
    void setSaving(bool saving);
    bool isSaving() const { return m_saving; }
    // While loading, a small progress indicator takes the place of the field and the buttons.
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    // A second line under the title in `color`; an empty text removes it.
    void setSubtitle(const QString& text, const QColor& color);
    QString subtitle() const;
    // Takes the keyboard focus away from the field.
    void dropFieldFocus();

    QAbstractButton* header() const;
    QPlainTextEdit* field() const;
    QPushButton* cancelButton() const;
    QPushButton* saveButton() const;
    // 0 closed to 1 open (a quarter turn); follows the animation.
    double chevronTurn() const;

Q_SIGNALS:
    void headerTapped();
    // The user changed the text (cut to the maximum length).
    void edited(const QString& text);
    void cancelTapped();
    void saveTapped();

private:
    Spec m_spec;
    bool m_open = false;
    bool m_saving = false;
    bool m_loading = false;
    struct Parts;
    Parts* m_parts;
};
