#pragma once

#include "widgets/auth_icons.h"

#include <QString>
#include <QWidget>

class ClockTimer;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The frame of the two sign-in pages: the content in a vertical scroll view, at most 420 wide and centred,
// with a top space that follows the window height, and the page's short messages floating at the bottom.
// A click that no control takes removes the keyboard focus.
class AuthPageScaffold : public QWidget {
    Q_OBJECT
public:
    struct Layout {
        double topFraction = 0.08;
        int minTop = 32;
        int maxTop = 72;
        int maxContentWidth = 420;
        int sidePadding = 24;
        int keyboardTop = 16; // kept for on-screen keyboards; desktop windows have none
        int bottomPadding = 32;
    };

    static constexpr qint64 toastDurationMs = 3000;

    AuthPageScaffold(QWidget* content, Layout layout, QWidget* parent = nullptr);

    // The space above the content for the given available height.
    static int topSpaceFor(const Layout& layout, int availableHeight);

    // Shows `text` for 3 s at the bottom, replacing any message shown; an empty text shows nothing.
    void showToast(const QString& text);
    QString toastText() const;
    bool isToastVisible() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void relayout();
    void placeToast();

    Layout m_layout;
    QScrollArea* m_scroll;
    QWidget* m_topSpace;
    QWidget* m_centreBox;
    QLabel* m_toast;
    ClockTimer* m_toastTimer;
};

// The look of a sign-in text field: the label as placeholder, a leading symbol, filled with the surface
// colour, rounded outline that turns the highlight colour while focused (the error colour while `hasError`).
void authInputDecoration(QLineEdit* field, const QString& label, AuthIcon leading, bool hasError = false);
// Filled and rounded; for the main action.
void authPrimaryButtonStyle(QPushButton* button);
// Flat and rounded; for the secondary action.
void authSecondaryButtonStyle(QPushButton* button);
// The error colour of the sign-in pages.
QColor authErrorColor();
