#pragma once

#include "live/live_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class LiveRoomController;
class ProgressRing;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SnackBarHost;

// The room's admins on a dark sheet; the host may remove them. Completes when the sheet closes.
QCoro::Task<> showLiveRoomAdminSheet(QWidget* context, LiveRoomController* controller);

namespace liveadmins {

// The trimmed nick name, or "用户" and the id when there is none.
QString nameOf(const LiveHostBrief& admin);

// One admin: avatar, name and, for the host, the "移除" pill (a spinner while the removal runs).
class AdminRow : public QWidget {
    Q_OBJECT
public:
    AdminRow(const LiveHostBrief& admin, bool removable, bool removing, QWidget* parent = nullptr);

    qint64 adminId() const { return m_id; }
    QLabel* nameLabel() const { return m_name; }
    // None for anybody but the host.
    QPushButton* removeButton() const { return m_remove; }
    ProgressRing* spinner() const { return m_spinner; }

Q_SIGNALS:
    void removeClicked();

private:
    qint64 m_id;
    QLabel* m_name = nullptr;
    QPushButton* m_remove = nullptr;
    ProgressRing* m_spinner = nullptr;
};

// The sheet's content. It keeps its own copy of the list, loaded when first shown and on refresh; it does not
// follow the controller's notices.
class RoomAdminSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownCap = 20;
    static constexpr qint64 snackMs = 2'000;

    explicit RoomAdminSheet(LiveRoomController* controller, QWidget* parent = nullptr);

    // Loads the list again; nothing while a load runs.
    void refresh();
    // Asks, then removes `admin`; nothing while that admin's removal runs.
    void remove(const LiveHostBrief& admin);

    const QList<LiveHostBrief>& admins() const { return m_admins; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    bool isRemoving(qint64 id) const { return m_running.contains(id); }

    // The parts, for tests and screenshots.
    QLabel* header() const { return m_header; }
    QToolButton* refreshButton() const { return m_refresh; }
    QLabel* hint() const { return m_hint; }
    ProgressRing* spinner() const { return m_spinner; }
    // The error text or "还没有房管"; hidden otherwise.
    QLabel* message() const { return m_message; }
    QList<AdminRow*> rows() const;
    AdminRow* rowOf(qint64 id) const;
    SnackBarHost* snackBar() const { return m_snackBar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void rebuild();
    bool shown() const;
    bool isHost() const;
    QCoro::Task<> load();
    QCoro::Task<> removeFlow(LiveHostBrief admin);

    QPointer<LiveRoomController> m_controller;
    QList<LiveHostBrief> m_admins;
    bool m_loading = true;
    bool m_loadedOnce = false;
    std::optional<QString> m_error;
    QSet<qint64> m_running;

    QLabel* m_header = nullptr;
    QToolButton* m_refresh = nullptr;
    QLabel* m_hint = nullptr;
    ProgressRing* m_spinner = nullptr;
    QLabel* m_message = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    SnackBarHost* m_snackBar = nullptr;
};

} // namespace liveadmins
