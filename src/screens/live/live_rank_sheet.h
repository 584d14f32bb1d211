#pragma once

#include "live/live_economy_models.h"
#include "widgets/live/live_room_buttons.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class ElidedLabel;
class LiveAvatar;
class LiveWealthBadge;
class LiveWealthRegistry;
class MemberRowList;
class ProgressRing;
class QLabel;
class QToolButton;
enum class LiveRankScope;

// What a row of the rank sheet does with the player it shows.
using LiveRankRowAction = std::function<void(qint64 playerId)>;

// The room's contribution ranks, "本场榜" and "总榜", in the live rooms' sheet at 65 % of the window's
// height; completes when the sheet closes. A row's tap hands its player to `onPlayer`.
QCoro::Task<> showLiveRankSheet(QWidget* context, LiveWealthRegistry& levels, qint64 roomId,
                                LiveRankRowAction onPlayer);

// A scope chip: a pill 30 high, pink with a white label when selected, faint with a grey label otherwise.
class LiveRankScopeTab : public LiveTapWidget {
    Q_OBJECT
public:
    static constexpr int pillHeight = 30;

    LiveRankScopeTab(const QString& label, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString label() const { return m_label; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    bool m_selected = false;
};

// One ranked player: the place, the avatar, the wealth badge, the name and the amount given. The own row
// ("mine") reads "（我）" after the name, lies on a faint white ground and takes no taps.
class LiveRankRow : public LiveTapWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 52;

    LiveRankRow(LiveWealthRegistry& levels, const LiveRankItem& item, bool mine, bool tappable,
                QWidget* parent = nullptr);

    // The trimmed nickname, else "用户" and the player id.
    static QString nameOf(const LiveRankItem& item);
    static QString amountOf(const LiveRankItem& item);
    // Gold, silver and bronze for places 1 to 3; none otherwise.
    static std::optional<QColor> placeColour(qint64 rank);

    const LiveRankItem& item() const { return m_item; }
    bool isMine() const { return m_mine; }
    QLabel* placeLabel() const { return m_place; }
    LiveAvatar* avatar() const { return m_avatar; }
    // None below level 1.
    LiveWealthBadge* badge() const { return m_badge; }
    ElidedLabel* nameLabel() const { return m_name; }
    QLabel* amountLabel() const { return m_amount; }
    // The ring drawn around the avatar, if any.
    std::optional<QColor> ring() const { return m_ring; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveRankItem m_item;
    bool m_mine = false;
    std::optional<QColor> m_ring;
    QLabel* m_place = nullptr;
    LiveAvatar* m_avatar = nullptr;
    LiveWealthBadge* m_badge = nullptr;
    ElidedLabel* m_name = nullptr;
    QLabel* m_amount = nullptr;
};

// The sheet's content. Each scope is loaded once and kept while the sheet is open; the refresh button reloads
// the scope on show. One loading flag serves both scopes, and each answer is kept under the scope it was
// asked for.
class LiveRankSheet : public QWidget {
    Q_OBJECT
public:
    // `levels` outlives the sheet.
    LiveRankSheet(LiveWealthRegistry& levels, qint64 roomId, LiveRankRowAction onPlayer,
                  QWidget* parent = nullptr);
    ~LiveRankSheet() override;

    static QString emptyText(LiveRankScope scope);

    // Loads `scope`; without `force` a scope already loaded is left as it is.
    void load(LiveRankScope scope, bool force = false);
    // Shows another scope, loading it when it has not been.
    void switchTo(LiveRankScope scope);

    LiveRankScope scope() const { return m_scope; }
    bool loading() const { return m_loading; }
    std::optional<LiveRank> rank(LiveRankScope scope) const;
    std::optional<QString> error(LiveRankScope scope) const;

    // The parts, for tests and screenshots.
    LiveRankScopeTab* tab(LiveRankScope scope) const;
    QToolButton* refreshButton() const { return m_refresh; }
    ProgressRing* spinner() const { return m_spinner; }
    // The error or the empty rank's text, when shown.
    QLabel* message() const { return m_message; }
    MemberRowList* list() const { return m_list; }
    // The rows that exist now (only those in view), in order.
    QList<LiveRankRow*> rows() const;
    // The own row, when the rank on show has one.
    LiveRankRow* mineRow() const { return m_mine; }

Q_SIGNALS:
    // A load ended (either way) and the sheet shows its outcome.
    void loaded();

private:
    QCoro::Task<> loadFlow(LiveRankScope scope);
    void rebuild();
    QWidget* buildRow(int index, QWidget* parent);

    LiveWealthRegistry& m_levels;
    const qint64 m_roomId;
    LiveRankRowAction m_onPlayer;
    LiveRankScope m_scope;
    std::map<LiveRankScope, LiveRank> m_ranks;
    std::map<LiveRankScope, QString> m_errors;
    bool m_loading = false;
    // The items of the list on show, as its rows are built from them.
    QList<LiveRankItem> m_shown;

    LiveRankScopeTab* m_session = nullptr;
    LiveRankScopeTab* m_total = nullptr;
    QToolButton* m_refresh = nullptr;
    ProgressRing* m_spinner = nullptr;
    QLabel* m_message = nullptr;
    MemberRowList* m_list = nullptr;
    QWidget* m_divider = nullptr;
    QWidget* m_mineHolder = nullptr;
    LiveRankRow* m_mine = nullptr;
};
