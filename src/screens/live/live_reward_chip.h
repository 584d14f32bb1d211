#pragma once

#include "live/live_economy_models.h"

#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class PaintedPictureLoads;

// The watch-time task; every other kind is the daily sign-in.
bool liveRewardIsWatch(const LiveRewardTask& task);
// "观看 12/30 分钟" (watched minutes held within 0 .. required) or "每日签到".
QString liveRewardTitle(const LiveRewardTask& task);
// "已领取"/"已签到" when claimed, else "未完成" when not claimable, else "领取"/"签到".
QString liveRewardAction(const LiveRewardTask& task);

// One reward task of the backpack tab: the reward's picture, the title over "<gift> ×<count>", and the
// action button, which reacts only while the task is claimable and the chip not busy.
class LiveRewardChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int chipHeight = 44;

    explicit LiveRewardChip(QWidget* parent = nullptr);
    ~LiveRewardChip() override;

    void setTask(const LiveRewardTask& task, bool busy);
    const LiveRewardTask& task() const { return m_task; }
    bool isBusy() const { return m_busy; }
    QAbstractButton* actionButton() const;
    // The reward as the second line writes it: "<gift> ×<count>".
    QString rewardText() const;

Q_SIGNALS:
    void claimTapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class ActionButton;
    void placeAction();

    LiveRewardTask m_task;
    bool m_busy = false;
    // The reward's picture address, resolved when the task is set.
    std::optional<QString> m_icon;
    std::unique_ptr<PaintedPictureLoads> m_pictures;
    ActionButton* m_action = nullptr;
};
