#pragma once

#include "models/message_model.h"
#include "widgets/card_entrance.h"
#include "widgets/window_overlay.h"

#include <QLocale>

#include <memory>
#include <optional>

class ClockTimer;
class QLabel;
class QParallelAnimationGroup;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

// The modal card with the round "開" button that claims a red packet. It completes with the payload it was
// closed with, or with nothing when it was dismissed by a tap beside the card.
class OpenRedPacketSheet : public WindowOverlay {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr qint64 shakeMs = 420;
    static constexpr int cardWidth = 280;
    // The entrance: the card fades in while it grows from 0.88 of its size, overshooting a little.
    static constexpr int entranceMs = 200;
    static constexpr qreal entranceStartScale = 0.88;

    // What a grab reply means for the sheet.
    struct GrabOutcome {
        bool success = false;
        QString message; // localised; "领取失败" when the service gave none on a refusal
        double amount = 0;
        RedPacketPayload payload;
    };
    // Reads a successful envelope's result against the payload held before the grab.
    static GrabOutcome readGrabReply(const RedPacketPayload& before, const Json& result, const QLocale& locale);
    // The open button's sideways offset for the shake's value t in 0..1.
    static qreal shakeOffset(qreal t);

    // `grabbed`, when given, is set once a grab succeeded, whatever the sheet then closes with.
    static QCoro::Task<std::optional<RedPacketPayload>> show(QWidget* context, ChatMessage message,
                                                             std::shared_ptr<bool> grabbed = nullptr);
    // The sheet shown over `window`, if any.
    static OpenRedPacketSheet* showingOver(const QWidget* window) {
        return WindowOverlay::showingOver<OpenRedPacketSheet>(window);
    }

    // The state, for tests and the look.
    bool isOpening() const { return m_opening; }
    bool isOpened() const { return m_opened; }
    std::optional<double> amount() const { return m_amount; }
    const std::optional<RedPacketPayload>& payload() const { return m_payload; }
    const std::optional<QString>& error() const { return m_error; }
    QString heading() const;
    QString blessing() const;
    QString amountText() const;
    QPushButton* openButton() const { return m_openButton; }
    QPushButton* detailButton() const { return m_detailButton; }
    QPushButton* errorDetailButton() const { return m_errorDetailButton; }
    QToolButton* closeButton() const { return m_closeButton; }
    QWidget* card() const { return m_card; }
    // The entrance's two animations (run together) and whether it is still running; until it ends the card
    // is drawn from a picture of itself and takes no clicks.
    QParallelAnimationGroup* entrance() const { return m_entrance->animation(); }
    QVariantAnimation* entranceFade() const { return m_entrance->fade(); }
    QVariantAnimation* entranceScale() const { return m_entrance->scale(); }
    bool isEntering() const { return m_entrance->isEntering(); }

    // The button's actions.
    QCoro::Task<> open();
    void openDetail();
    void close(std::optional<RedPacketPayload> payload = std::nullopt);

Q_SIGNALS:
    void stateChanged();

protected:
    QRect cardGeometry() const override;
    void placeCard() override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    OpenRedPacketSheet(QWidget* window, ChatMessage message, std::shared_ptr<std::optional<RedPacketPayload>> out,
                       std::shared_ptr<bool> grabbed);
    void refresh();
    void setError(const QString& text);
    // After a grab whose outcome is unknown: the packet as the service has it, opened when it was claimed.
    QCoro::Task<> reloadAfterUnknownOutcome(qint64 packetId);

    ChatMessage m_message;
    std::shared_ptr<std::optional<RedPacketPayload>> m_out;
    std::shared_ptr<bool> m_grabbed;
    bool m_opening = false;
    bool m_opened = false;
    std::optional<double> m_amount;
    std::optional<RedPacketPayload> m_payload;
    std::optional<QString> m_error;
    ClockTimer* m_shake;
    qint64 m_shakeStart = -1;

    QWidget* m_card;
    QLabel* m_heading;
    QLabel* m_blessing;
    QStackedWidget* m_middle;
    QPushButton* m_openButton;
    QLabel* m_amountLabel;
    QPushButton* m_detailButton;
    QWidget* m_errorBox;
    QLabel* m_errorLabel;
    QPushButton* m_errorDetailButton;
    QToolButton* m_closeButton;

    CardEntrance* m_entrance;
};
