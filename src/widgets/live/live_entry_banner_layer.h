#pragma once

#include "live/live_entry_effects.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;
class LiveEntryBannerView;
class LiveWealthRegistry;

// The band where a room's entry banners slide in from the right and out to the left, one at a time. It
// never takes pointer input.
class LiveEntryBannerLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int bandHeight = 36;
    static constexpr int slideMs = 450;

    // `levels` outlives the layer.
    LiveEntryBannerLayer(LiveEntryEffects* effects, LiveWealthRegistry& levels, QWidget* parent = nullptr);

    // The banner on show (or coming in), and the one going out during a change.
    LiveEntryBannerView* current() const { return m_current; }
    LiveEntryBannerView* leaving() const { return m_leaving; }
    QVariantAnimation* slide() const { return m_slide; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();
    void place(qreal progress);

    QPointer<LiveEntryEffects> m_effects;
    LiveWealthRegistry& m_levels;
    QPointer<LiveEntryBannerView> m_current;
    QPointer<LiveEntryBannerView> m_leaving;
    qint64 m_shownSequence = -1;
    QVariantAnimation* m_slide = nullptr;
};

// One entry banner: avatar, level badge, name and " 驾临直播间" on a capsule fading out to the right.
class LiveEntryBannerView : public QWidget {
public:
    static constexpr int maxNameWidth = 140;

    LiveEntryBannerView(const LiveEntryBanner& banner, LiveWealthRegistry& levels, QWidget* parent = nullptr);

    const LiveEntryBanner& banner() const { return m_banner; }
    QString shownName() const { return m_shownName; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadAvatar(const QString& url);
    int textLeft() const;

    LiveEntryBanner m_banner;
    LiveWealthRegistry& m_levels;
    QString m_shownName;
    QWidget* m_badge = nullptr;
    QImage m_avatar;
};
