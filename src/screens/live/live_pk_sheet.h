#pragma once

#include "live/live_room_models.h"
#include "widgets/elided_label.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class LivePkCountdown;
class LivePkFooter;
class LivePkScoreBar;
class LiveRoomController;
class ProgressRing;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class SnackBarHost;

// The host's PK sheet: find and invite an opponent, wait for the answer, end the battle or the punishment
// early. Completes when the sheet closes.
QCoro::Task<> showLivePkSheet(QWidget* context, LiveRoomController* controller);

namespace livepksheet {

// One candidate: avatar, name, title with the audience, and "邀请" or "忙碌中".
class CandidateRow : public QWidget {
    Q_OBJECT
public:
    CandidateRow(const LivePkCandidate& candidate, QWidget* parent = nullptr);

    const LivePkCandidate& candidate() const { return m_candidate; }
    ElidedLabel* nameLabel() const { return m_name; }
    ElidedLabel* detailLabel() const { return m_detail; }
    // None for a busy candidate.
    QPushButton* inviteButton() const { return m_invite; }
    // None unless the candidate is busy.
    QLabel* busyLabel() const { return m_busy; }

Q_SIGNALS:
    void inviteClicked();

private:
    LivePkCandidate m_candidate;
    ElidedLabel* m_name = nullptr;
    ElidedLabel* m_detail = nullptr;
    QPushButton* m_invite = nullptr;
    QLabel* m_busy = nullptr;
};

// The sheet's content. Its page follows the controller's PK on every change; the candidate list is its own,
// loaded when first shown and on every search.
class PkSheet : public QWidget {
    Q_OBJECT
public:
    enum class Page { candidates, inviting, battle };
    static constexpr qint64 snackMs = 2'000;

    explicit PkSheet(LiveRoomController* controller, QWidget* parent = nullptr);

    // Searches with the field's text; a newer search supersedes one still running.
    void load();
    // Each does nothing while a PK operation runs.
    void invite(const LivePkCandidate& candidate);
    void cancelInvite();
    void confirmEnd();

    Page page() const { return m_page; }
    const QList<LivePkCandidate>& candidates() const { return m_candidates; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }

    // The parts, for tests and screenshots.
    QLabel* heading() const { return m_heading; }
    QLineEdit* searchField() const { return m_search; }
    QToolButton* refreshButton() const { return m_refresh; }
    ProgressRing* listSpinner() const { return m_listSpinner; }
    // The error text or "暂无其他主播在直播"; hidden otherwise.
    QLabel* message() const { return m_message; }
    QList<CandidateRow*> rows() const;
    CandidateRow* rowOf(qint64 roomId) const;
    QLabel* waitingLabel() const { return m_waiting; }
    QLabel* countdownLabel() const { return m_countdown; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* battleHeading() const { return m_battleHeading; }
    LivePkScoreBar* scoreBar() const { return m_scoreBar; }
    LivePkFooter* footer() const { return m_footer; }
    QPushButton* endButton() const { return m_end; }
    SnackBarHost* snackBar() const { return m_snackBar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* buildCandidatesPage();
    QWidget* buildInvitingPage();
    QWidget* buildBattlePage();
    void rebuild();
    void showCandidates();
    void showCountdown();
    bool shown() const;
    bool busy() const;
    qint64 roomId() const;
    QCoro::Task<> loadFlow(quint64 sequence, QString keyword);
    QCoro::Task<> act(std::function<QCoro::Task<>()> operation, bool closeOnSuccess);
    QCoro::Task<> confirmEndFlow(qint64 status);

    QPointer<LiveRoomController> m_controller;
    Page m_page = Page::candidates;
    QList<LivePkCandidate> m_candidates;
    bool m_loading = true;
    bool m_loadedOnce = false;
    std::optional<QString> m_error;
    // Numbers the searches: only the answer of the latest one is shown.
    quint64 m_loadSequence = 0;

    QLabel* m_heading = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_refresh = nullptr;
    ProgressRing* m_listSpinner = nullptr;
    QLabel* m_message = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    ElidedLabel* m_waiting = nullptr;
    QLabel* m_countdown = nullptr;
    LivePkCountdown* m_inviteClock = nullptr;
    QPushButton* m_cancel = nullptr;
    ElidedLabel* m_battleHeading = nullptr;
    LivePkScoreBar* m_scoreBar = nullptr;
    LivePkFooter* m_footer = nullptr;
    QPushButton* m_end = nullptr;
    SnackBarHost* m_snackBar = nullptr;
};

} // namespace livepksheet
