#pragma once

#include "models/square_model.h"

#include <QFrame>

#include <functional>

class SquareContentMetaRow;
class SquareHtmlContent;

// One post in a feed: author row with time, distance, likes and comments, the tag badge, then the body.
class SquarePostCard : public QFrame {
    Q_OBJECT
public:
    struct Params {
        SquarePost post;
        bool isZh = false;
        bool isMine = false;
        double latitude = 0;
        double longitude = 0;
        std::function<void()> onTap;
        std::function<void()> onLike;
    };

    static constexpr int bottomMargin = 12;

    explicit SquarePostCard(Params params, QWidget* parent = nullptr);

    const SquarePost& post() const { return m_params.post; }
    SquareContentMetaRow* metaRow() const { return m_meta; }
    SquareHtmlContent* body() const { return m_body; } // null without a body

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Params m_params;
    SquareContentMetaRow* m_meta = nullptr;
    SquareHtmlContent* m_body = nullptr;
    bool m_pressed = false;
};
