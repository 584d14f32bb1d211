#pragma once

#include "models/playerinfo_model.h"

#include <QList>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

class ProfilePictureWidget;
class QLabel;
class QPushButton;

enum class MemberListItemActionStyle { filled, tonal, outlined, text };

// One trailing button of a person row; without a handler it shows disabled.
struct MemberListItemAction {
    QString label;
    std::function<void()> onPressed;
    MemberListItemActionStyle style = MemberListItemActionStyle::filled;
};

// One person in a list: avatar, account and name (with the request time when asked), an optional text
// badge, an optional online chip and trailing buttons. It keeps no state: every tap goes to the caller.
class MemberListItem : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool showRequestTime = false;
        std::function<void()> onTap;
        std::function<void()> onAvatarTap;
        QList<MemberListItemAction> actions;
        QMargins padding = QMargins(16, 8, 16, 8);
        bool compact = false;
        std::optional<QString> badgeText;
        bool showOnlineStatus = false;
        std::optional<QString> offlineText;
    };

    static constexpr double avatarRadius = 24;

    MemberListItem(PlayerinfoModel player, Options options, QWidget* parent = nullptr);

    // The remark, else the nickname; with the request time after a bullet when asked and the stamp is set.
    static QString subtitleFor(const PlayerinfoModel& player, bool showRequestTime);
    // "MM-dd HH:mm" in local time; stamps above 999,999,999,999 are milliseconds, others seconds.
    static QString requestTimeText(qint64 stamp);
    // The status chip's text, none when the chip is off.
    static std::optional<QString> statusTextFor(const PlayerinfoModel& player, bool showOnlineStatus,
                                                const std::optional<QString>& offlineText);
    // The name the avatar falls back to: the trimmed nickname, else the trimmed account.
    static QString avatarNameFor(const PlayerinfoModel& player);

    const PlayerinfoModel& player() const { return m_player; }
    QString titleText() const;
    QString subtitleText() const;
    QString statusText() const;
    QString badgeText() const;
    ProfilePictureWidget* avatar() const { return m_avatar; }
    QWidget* trailing() const { return m_trailing; }
    QList<QPushButton*> actionButtons() const { return m_buttons; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PlayerinfoModel m_player;
    Options m_options;
    ProfilePictureWidget* m_avatar;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_badge = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_trailing;
    QList<QPushButton*> m_buttons;
    bool m_hovered = false;
};
