#pragma once

#include "utils/api_response.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QrCodeView;
class ProgressRing;

// A group's join code as a QR card: fetched from the service with how long it stays valid, reset on request
// (which voids every earlier code) and saved as a PNG picture of the card.
class GroupJoinQrCard : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr int cardWidth = 220;

    // What the card asks of the service and the user; the real ones unless a test says otherwise.
    struct Services {
        std::function<QCoro::Task<ApiResponse<Json>>(qint64 groupId)> fetchCode;
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 groupId)> resetCode;
        std::function<QCoro::Task<QString>()> baseUrl;
        std::function<QCoro::Task<std::optional<bool>>(QWidget* context)> confirmReset;
        std::function<void(QWidget* context, const QString& text, qint64 forMs)> snack;
    };
    static Services defaultServices();

    explicit GroupJoinQrCard(QString groupId, Services services = defaultServices(),
                             QWidget* parent = nullptr);
    ~GroupJoinQrCard() override;

    // Another group: fetches its code.
    void setGroupId(const QString& groupId);

    QCoro::Task<> fetchCode();
    QCoro::Task<> resetCode();
    QCoro::Task<> downloadCode();

    // What the card shows, for tests.
    bool isLoading() const { return m_loading; }
    std::optional<QString> errorText() const { return m_error; }
    std::optional<QString> qrText() const { return m_qrText; }
    std::optional<int> revSeq() const { return m_revSeq; }
    QLabel* validityLabel() const { return m_validity; }
    QPushButton* resetButton() const { return m_resetButton; }
    QPushButton* downloadButton() const { return m_downloadButton; }
    QPushButton* retryButton() const { return m_retry; }
    // The part that is saved as a picture.
    QWidget* imageCard() const { return m_imageCard; }
    // The saved file's name for the group id and a time.
    static QString fileNameFor(qint64 groupId, qint64 nowMs);

private:
    std::optional<qint64> groupIdNumber() const;
    void rebuild();

    QString m_groupId;
    Services m_services;
    bool m_loading = true;
    bool m_resetting = false;
    bool m_saving = false;
    std::optional<QString> m_error;
    std::optional<QString> m_qrText;
    std::optional<int> m_revSeq;
    std::optional<int> m_expiredMinutes;
    // A later fetch supersedes the ones still running.
    quint64 m_fetchGeneration = 0;

    QLabel* m_validity;
    QStackedWidget* m_body;
    QLabel* m_errorLabel;
    QPushButton* m_retry;
    QWidget* m_imageCard;
    QrCodeView* m_code;
    QLabel* m_caption;
    QPushButton* m_resetButton;
    QPushButton* m_downloadButton;
    ProgressRing* m_resetRing;
    ProgressRing* m_downloadRing;
};
