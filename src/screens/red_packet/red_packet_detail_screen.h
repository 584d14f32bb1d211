#pragma once

#include "screens/red_packet/red_packet_page.h"

#include <QList>
#include <QString>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

// One packet as the claim list shows it, read from the "/redPacket/detail" result.
struct RedPacketDetail {
    using Json = nlohmann::ordered_json;

    struct Claim {
        QString name;
        QString claimTime;
        double amount = 0;
        bool isBest = false;
    };

    QString blessing;
    QString status;
    int totalCount = 0;
    int remainCount = 0;
    QList<Claim> claims;
    double bestAmount = 0;

    // Throws when "payload" is present but no map.
    static RedPacketDetail fromResult(const Json& result);
    QString countLine() const;
    // The claim's own mark, or an amount within 0.001 of the best one.
    bool showsBestMark(const Claim& claim) const;
};

// The claim list of one red packet: blessing, how many shares are claimed and each claim. It loads itself
// from the service once and has no action besides going back.
class RedPacketDetailScreen : public RedPacketPage {
    Q_OBJECT
public:
    explicit RedPacketDetailScreen(qint64 packetId);

    qint64 packetId() const { return m_packetId; }
    bool isLoading() const { return m_loading; }
    const QString& error() const { return m_error; }
    const RedPacketDetail& detail() const { return m_detail; }
    // The texts shown: header (blessing, count line) and per claim "name|time|[手气最佳 ]¥amount".
    QStringList shownTexts() const;

Q_SIGNALS:
    void loaded();

private:
    QCoro::Task<> load();
    void showDetail();

    qint64 m_packetId;
    bool m_loading = true;
    QString m_error;
    RedPacketDetail m_detail;
    QStackedLayout* m_stack;
    QLabel* m_errorLabel;
    QWidget* m_content;
    QStringList m_shown;
};
