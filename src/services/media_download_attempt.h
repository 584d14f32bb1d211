#pragma once

#include "utils/async/completer.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class ClockTimer;
class HttpAccess;
class HttpReply;

// One download of one media file into its ".part" file, restarts included: resumes an existing part file
// with a range (guarded by the validator kept in "<part>.meta"), starts again when the server sends the
// whole file, and drops the part file on 416. Enforces the head (20 s), piece (30 s) and total (180 s)
// limits on the process Clock and the size limit. Leaves the finished bytes in the part file; the caller
// gives it its final name.
class MediaDownloadAttempt : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 totalLimitMs = 180'000;
    static constexpr qint64 headLimitMs = 20'000;
    static constexpr qint64 pieceLimitMs = 30'000;

    enum class End { completed, stopped, failed };
    struct Outcome {
        End end = End::failed;
        QString error;
    };

    struct Request {
        QUrl url;
        QString partPath;
        // 0: no limit.
        qint64 maxBytes = 0;
        // Asked before every piece: false stops the attempt and keeps the part file.
        std::function<bool()> stillWanted;
        // Received share of the bytes, only when the total is known.
        std::function<void(double)> onProgress;
    };

    explicit MediaDownloadAttempt(Request request, QObject* parent = nullptr);
    ~MediaDownloadAttempt() override;

    QCoro::Task<Outcome> run();
    // Ends a running attempt at once as stopped (the part file stays).
    void cancel();

    static QString metaPathFor(const QString& partPath) { return partPath + QStringLiteral(".meta"); }

private:
    enum class Step { done, restart };

    void startRequest();
    void onHead();
    void onReadyRead();
    void onFinished();
    void finish(End end, const QString& error = QString());
    void finishOnce(Step step);
    void closePart();
    void dropPart();
    // The size limit cut the file: logged, the part file dropped, the attempt failed.
    void refuseTooLarge(const QString& how);
    bool writeValidator(HttpReply* reply);
    std::optional<QByteArray> readValidator() const;

    Request m_request;
    HttpAccess* m_network = nullptr;
    QPointer<HttpReply> m_reply;
    ClockTimer* m_totalTimer = nullptr;
    ClockTimer* m_headTimer = nullptr;
    ClockTimer* m_pieceTimer = nullptr;
    QFile m_part;
    qint64 m_existing = 0;
    qint64 m_received = 0;
    std::optional<qint64> m_total;
    bool m_headSeen = false;
    bool m_ended = false;
    Outcome m_outcome;
    std::optional<Completer<Step>> m_round;
};
