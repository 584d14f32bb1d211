#pragma once

#include "live/live_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class ElidedLabel;
class LiveAvatar;
class LiveWealthBadge;
class LiveWealthRegistry;
class QLabel;
class QPushButton;

// What a user card's buttons ask the page to do.
enum class LiveUserCardAction { report, adminAdd, adminRemove, mute, unmute, kick };

// One person's card in a live room: avatar, level and name, the admin mark, signature, the host's fans,
// "举报" and the management buttons the service allows. It only says which button was chosen.
class LiveUserCardSheet : public QWidget {
    Q_OBJECT
public:
    LiveUserCardSheet(LiveWealthRegistry& levels, LiveUserCard card, bool canSetAdmin, bool showReport,
                      QWidget* parent = nullptr);

    // The card's name: its nick name, else "用户" and its player id.
    static QString nameOf(const LiveUserCard& card);

    QPushButton* reportButton() const { return m_report; }
    ElidedLabel* nameLabel() const { return m_name; }
    LiveWealthBadge* wealthBadge() const { return m_badge; }
    QLabel* adminLabel() const { return m_admin; }
    QLabel* signatureLabel() const { return m_signature; }
    QLabel* fansLabel() const { return m_fans; }
    // The management buttons in order.
    QList<QPushButton*> actionButtons() const { return m_actions; }

Q_SIGNALS:
    void actionChosen(LiveUserCardAction action);

private:
    QPushButton* m_report = nullptr;
    LiveAvatar* m_avatar = nullptr;
    LiveWealthBadge* m_badge = nullptr;
    ElidedLabel* m_name = nullptr;
    QLabel* m_admin = nullptr;
    QLabel* m_signature = nullptr;
    QLabel* m_fans = nullptr;
    QList<QPushButton*> m_actions;
};

// Shows the card in the live rooms' sheet; the chosen action once the sheet has closed, none when it was
// closed otherwise.
QCoro::Task<std::optional<LiveUserCardAction>> showLiveUserCardSheet(QWidget* context,
                                                                     LiveWealthRegistry& levels,
                                                                     LiveUserCard card, bool canSetAdmin,
                                                                     bool showReport);
