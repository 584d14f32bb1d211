#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

// The one-line search field over lists already on screen. It takes no keyboard focus (not even by Tab)
// and stays read-only until tapped; it reports every edit at once and tells its owner when it gains or loses
// the focus. The owner keeps the text and hands it back with setText on every rebuild.
class LocalSearchBar : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const QString&)> onChanged;
        // Absent: the submit key calls onChanged.
        std::function<void(const QString&)> onSubmitted;
        std::function<void(bool)> onFocusChanged;
    };

    LocalSearchBar(const QString& hintText, QMargins padding, Callbacks callbacks, QWidget* parent = nullptr);
    ~LocalSearchBar() override;

    // The owner's text. Taken only when it differs from the field's own trimmed text, so a blank the user
    // is typing between words survives an owner that stores the text trimmed.
    void setText(const QString& text);
    QString text() const;
    bool isEditing() const { return m_editing; }
    QLineEdit* field() const { return m_edit; }
    QToolButton* clearButton() const { return m_clear; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void beginEditing();
    void onFocus(bool hasFocus);
    void updateClearButton();
    void restyle();

    Callbacks m_callbacks;
    QMargins m_padding;
    QLineEdit* m_edit;
    QToolButton* m_clear;
    bool m_editing = false;
};
