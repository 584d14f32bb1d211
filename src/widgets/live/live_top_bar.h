#pragma once

#include "live/live_models.h"

#include <QRect>
#include <QString>
#include <QWidget>

class LiveAvatar;
class ProgressRing;

// The live room's top row: the host's capsule (avatar, name over a subtitle, the follow button), then on
// the right the rank button, the likes and viewers capsules and the close button. Painted; each setter
// repaints only what it changed, nothing for an equal value.
class LiveTopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 44;

    explicit LiveTopBar(QWidget* parent = nullptr);

    void setHost(const LiveHostBrief& host);
    // Repaints only the subtitle.
    void setSubtitle(const QString& subtitle);
    void setCounts(qint64 viewerCount, qint64 likeCount);
    void setFollow(bool shown, bool busy);
    // Whether a tap on the host's capsule is wanted ("on host tap" given).
    void setHostTappable(bool tappable);
    // Whether the rank button shows ("on rank tap" given).
    void setRankShown(bool shown);

    QString subtitle() const { return m_subtitle; }
    // The name and the subtitle as drawn: one line each, cut to their column.
    QString shownName() const { return m_shownName; }
    QString shownSubtitle() const { return m_shownSubtitle; }
    QString viewersText() const { return m_viewersText; }
    QString likesText() const { return m_likesText; }
    bool likesShown() const { return m_likeCount > 0; }
    bool followShown() const { return m_followShown; }
    bool followBusy() const { return m_followBusy; }
    bool rankShown() const { return m_rankShown; }
    LiveAvatar* avatar() const { return m_avatar; }

    // Where each part lies (empty when not shown), for hit tests and tests.
    QRect hostRect() const { return m_hostRect; }
    QRect subtitleRect() const { return m_subtitleRect; }
    QRect followRect() const { return m_followRect; }
    QRect rankRect() const { return m_rankRect; }
    QRect likesRect() const { return m_likesRect; }
    QRect viewersRect() const { return m_viewersRect; }
    QRect closeRect() const { return m_closeRect; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void followClicked();
    void hostClicked();
    void viewersClicked();
    void rankClicked();
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    enum class Part { none, host, follow, rank, viewers, close };

    void relayout();
    Part partAt(QPoint pos) const;
    void emitFor(Part part);

    LiveAvatar* m_avatar = nullptr;
    ProgressRing* m_followRing = nullptr;
    LiveHostBrief m_host;
    QString m_fullName;
    QString m_shownName;
    QString m_subtitle;
    QString m_shownSubtitle;
    qint64 m_viewerCount = 0;
    qint64 m_likeCount = 0;
    QString m_viewersText;
    QString m_likesText;
    bool m_followShown = false;
    bool m_followBusy = false;
    bool m_hostTappable = false;
    bool m_rankShown = false;
    Part m_pressed = Part::none;

    QRect m_hostRect;
    QRect m_nameRect;
    QRect m_subtitleRect;
    QRect m_followRect;
    QRect m_rankRect;
    QRect m_likesRect;
    QRect m_viewersRect;
    QRect m_closeRect;
};
