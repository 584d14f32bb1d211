#pragma once

#include "models/chat_room.h"

#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

// The conversation's top bar: the room's avatar, name and subtitle with a back arrow in a narrow window and
// a "more" button, or, while messages are selected, a close button and the count. Holds nothing of its own:
// the screen hands it new inputs on every rebuild.
class ChatDetailAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 48;

    struct Inputs {
        ChatRoom room;
        bool showBack = false;
        std::function<std::optional<QString>(const std::optional<QString>&)> resolveAvatarUrl;
        std::function<void()> onBack;
        std::function<void()> onMore;
        // Absent for a group.
        std::function<void()> onAvatarTap;
        bool selectionMode = false;
        int selectedCount = 0;
        std::function<void()> onExitSelection;
    };

    explicit ChatDetailAppBar(Inputs inputs, QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }

    QToolButton* backButton() const { return m_back; }
    QToolButton* closeButton() const { return m_close; }
    QToolButton* moreButton() const { return m_more; }
    QToolButton* avatarButton() const { return m_avatar; }
    // The room's name (or the selection count), ended in "…" where the bar is too narrow.
    QLabel* titleLabel() const;
    // Empty when the room has no subtitle.
    QLabel* subtitleLabel() const { return m_subtitle; }
    // Whether the avatar shows the room's picture rather than the kind's icon.
    bool showsPicture() const { return m_showsPicture; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    Inputs m_inputs;
    QToolButton* m_back;
    QToolButton* m_close;
    QToolButton* m_avatar;
    QWidget* m_picture = nullptr;
    ElidedLabel* m_title;
    QLabel* m_subtitle;
    QToolButton* m_more;
    QHBoxLayout* m_avatarSlot;
    bool m_showsPicture = false;
};

// A group's announcement above the message list; nothing, and no space, when it is blank.
class ChatDetailAnnouncementBanner : public QWidget {
    Q_OBJECT
public:
    explicit ChatDetailAnnouncementBanner(const QString& announcement = {}, QWidget* parent = nullptr);

    void setAnnouncement(const QString& announcement);
    QLabel* textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_box;
    QLabel* m_text;
};

// Takes the composer's place while messages are selected: the count and the forward button.
class ChatDetailMultiSelectBar : public QWidget {
    Q_OBJECT
public:
    ChatDetailMultiSelectBar(int selectedCount, std::function<void()> onForward, bool canForward,
                             QWidget* parent = nullptr);

    void setInputs(int selectedCount, std::function<void()> onForward, bool canForward);
    QLabel* countLabel() const { return m_count; }
    QPushButton* forwardButton() const { return m_forward; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_onForward;
    QLabel* m_count;
    QPushButton* m_forward;
};
