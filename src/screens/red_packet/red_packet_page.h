#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QFont>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

// Red packet red, whatever the theme.
inline constexpr QColor kRedPacketRed{0xE1, 0x54, 0x45};

// A plain-text label of the red-packet screens: pixel size, style sheet and weight.
QLabel* redPacketLabel(const QString& text, int px, const QString& style, QFont::Weight weight = QFont::Normal);

// A page of the red-packet screens pushed over the whole window: an app bar with the back button and a
// title over the page's body. It follows the window's size and goes when it is closed; whoever pushed it
// awaits what it closed with (nothing for the back button or the window going).
class RedPacketPage : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    ~RedPacketPage() override;

    // Shows the page over `context`'s window and waits until it is closed.
    static QCoro::Task<std::optional<Json>> push(QWidget* context, RedPacketPage* page);
    void close(std::optional<Json> result = std::nullopt);

    QToolButton* backButton() const { return m_back; }
    QString title() const;
    // The open pages of this kind over `window`, topmost last.
    template <typename T> static QList<T*> openOver(const QWidget* window) {
        QList<T*> pages;
        if (window) {
            for (T* page : window->findChildren<T*>(Qt::FindDirectChildrenOnly)) {
                if (!page->m_closed) {
                    pages.append(page);
                }
            }
        }
        return pages;
    }

protected:
    RedPacketPage(const QString& title, const QColor& barColor, const QColor& barText, const QColor& background);
    QVBoxLayout* body() const { return m_body; }
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Result;
    std::shared_ptr<Result> m_result;
    QLabel* m_title;
    QToolButton* m_back;
    QVBoxLayout* m_body;
    bool m_closed = false;
};
