#pragma once

#include "live/live_room_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

class LiveRoomController;
class ProgressRing;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SnackBarHost;

// The host's guests on the mic and pending co-host applications, on a dark sheet; completes when it closes.
QCoro::Task<> showLiveCoHostSheet(QWidget* context, LiveRoomController* controller);

namespace livecohost {

// One guest ("挂断") or application ("拒绝", "同意"): avatar, name, then the buttons.
class CoHostTile : public QWidget {
    Q_OBJECT
public:
    CoHostTile(const LiveCoHost& coHost, bool guest, bool busy, QWidget* parent = nullptr);

    const LiveCoHost& coHost() const { return m_coHost; }
    bool isGuest() const { return m_guest; }
    QLabel* nameLabel() const { return m_name; }
    // The guest's "挂断"; none on an application.
    QPushButton* hangUpButton() const { return m_hangUp; }
    // The application's "拒绝" and "同意"; none on a guest.
    QPushButton* rejectButton() const { return m_reject; }
    QPushButton* acceptButton() const { return m_accept; }
    // The spinner of the busy button, if any.
    ProgressRing* spinner() const { return m_spinner; }

Q_SIGNALS:
    void hangUpClicked();
    void rejectClicked();
    void acceptClicked();

private:
    QPushButton* pill(const QString& label, const QColor& fill, bool showsBusy, bool busy);

    LiveCoHost m_coHost;
    bool m_guest;
    QLabel* m_name = nullptr;
    QPushButton* m_hangUp = nullptr;
    QPushButton* m_reject = nullptr;
    QPushButton* m_accept = nullptr;
    ProgressRing* m_spinner = nullptr;
};

// The sheet's content. It keeps no lists of its own: it shows the controller's and rebuilds on its notices.
class CoHostSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 snackMs = 2'000;

    explicit CoHostSheet(LiveRoomController* controller, QWidget* parent = nullptr);

    // Reloads both lists; the lists stay on show meanwhile.
    void refresh();
    // Each is ignored while an operation for the same record runs.
    void hangUp(const LiveCoHost& guest);
    void reject(const LiveCoHost& application);
    void accept(const LiveCoHost& application);

    bool loading() const { return m_loading; }
    // Guests by player id and applications by application id are kept apart: the two kinds of id may meet.
    bool isGuestBusy(qint64 playerId) const { return m_runningGuests.contains(playerId); }
    bool isApplicationBusy(qint64 coHostId) const { return m_runningApplications.contains(coHostId); }

    // The parts, for tests and screenshots.
    QLabel* title() const { return m_title; }
    QToolButton* refreshButton() const { return m_refresh; }
    ProgressRing* spinner() const { return m_spinner; }
    QLabel* guestsHeader() const { return m_guestsHeader; }
    QLabel* noGuests() const { return m_noGuests; }
    QLabel* applicationsHeader() const { return m_applicationsHeader; }
    QLabel* noApplications() const { return m_noApplications; }
    QList<CoHostTile*> guestTiles() const;
    QList<CoHostTile*> applicationTiles() const;
    CoHostTile* guestTile(qint64 playerId) const;
    CoHostTile* applicationTile(qint64 coHostId) const;
    SnackBarHost* snackBar() const { return m_snackBar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Op { hangUp, reject, accept };

    void build();
    void rebuild();
    bool shown() const;
    QList<CoHostTile*> tiles(bool guests) const;
    void act(Op op, const LiveCoHost& coHost);
    QCoro::Task<> run(Op op, LiveCoHost coHost);
    QCoro::Task<> load();

    QPointer<LiveRoomController> m_controller;
    bool m_loading = true;
    bool m_started = false;
    QSet<qint64> m_runningApplications;
    QSet<qint64> m_runningGuests;
    // What the rows last showed; a notice that changes none of it leaves the rows (and a press on them)
    // alone.
    QString m_shownKey;

    QLabel* m_title = nullptr;
    QToolButton* m_refresh = nullptr;
    ProgressRing* m_spinner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_guestsHeader = nullptr;
    QLabel* m_noGuests = nullptr;
    QLabel* m_applicationsHeader = nullptr;
    QLabel* m_noApplications = nullptr;
    SnackBarHost* m_snackBar = nullptr;
};

} // namespace livecohost
