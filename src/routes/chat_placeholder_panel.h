#pragma once

#include <QWidget>

// What the chat tab shows while no conversation is open: the page background with one line, centred.
class ChatPlaceholderPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView text = u"选择一个聊天开始对话";

    explicit ChatPlaceholderPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
