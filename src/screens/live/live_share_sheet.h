#pragma once

#include "live/live_models.h"
#include "platform/qr_codes.h"
#include "widgets/qr_save_helper.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ClockTimer;
class ProgressRing;
class QLabel;

// The room's share sheet: its poster and the actions on it. Completes when the sheet closes.
QCoro::Task<> showLiveShareSheet(QWidget* context, qint64 roomId);

namespace liveshare {

// The room's poster: cover, host, title and a QR code of the share address, laid out 300 px wide. Shown
// scaled down as a whole when the screen is short; saved and shared at its layout size.
class Poster : public QWidget, public LayoutPicture {
    Q_OBJECT
public:
    static constexpr int layoutWidth = 300;
    static constexpr int qrSide = 84;

    explicit Poster(const LiveShareInfo& info, QWidget* parent = nullptr);

    // The shown size is the layout size times `scale` (at most 1).
    void setShownScale(qreal scale);
    qreal shownScale() const { return m_scale; }

    QSize layoutSize() const override { return {layoutWidth, m_height}; }
    void paintLayout(QPainter& painter) const override;

    // The address had a QR code; false leaves the white box empty.
    bool hasQrCode() const { return m_qr.has_value(); }
    bool showsCover() const { return !m_cover.isNull(); }
    QString shownHost() const { return m_host; }
    QString shownTitle() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadPicture(const std::optional<QString>& address, QImage* into);
    void layOut();

    QString m_host;
    QString m_title;
    std::optional<QrMatrix> m_qr;
    std::optional<QString> m_coverAddress;
    std::optional<QString> m_avatarAddress;
    QImage m_cover;
    QImage m_avatar;
    QStringList m_titleLines;
    int m_rowHeight = 0;
    int m_height = 0;
    qreal m_scale = 1.0;
};

// One of the four actions: a circle with its icon (a spinner while it runs) and its caption.
class ShareAction : public QWidget {
    Q_OBJECT
public:
    ShareAction(const QString& iconPath, const QString& caption, QWidget* parent = nullptr);

    void setRunning(bool running);
    bool isRunning() const { return m_running; }
    QString caption() const { return m_caption; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_iconPath;
    QString m_caption;
    bool m_running = false;
    bool m_pressed = false;
    ProgressRing* m_spinner = nullptr;
};

// The sheet's content: it loads the share data once, when first shown; there is no retry.
class ShareSheetView : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 toastMs = 2'000;

    explicit ShareSheetView(qint64 roomId, QWidget* parent = nullptr);

    const std::optional<LiveShareInfo>& info() const { return m_info; }
    const std::optional<QString>& error() const { return m_error; }
    // The key of the action that runs: "copy", "shareLink", "savePoster" or "sharePoster".
    const std::optional<QString>& running() const { return m_running; }
    const std::optional<QString>& toastText() const { return m_toastText; }

    // The parts, for tests and screenshots; the poster and actions exist once the data is loaded.
    Poster* poster() const { return m_poster; }
    QList<ShareAction*> actions() const { return m_actions; }
    ShareAction* action(const QString& caption) const;
    QLabel* message() const { return m_message; }
    QLabel* toastLabel() const { return m_toast; }
    ProgressRing* spinner() const { return m_spinner; }

    // The sheet on screen, for the share targets; empty when it has no size.
    QRect shareOrigin() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    using Work = QCoro::Task<> (ShareSheetView::*)();

    bool shown() const;
    QCoro::Task<> load();
    void showInfo();
    void fitPoster();
    void placeToast();
    void run(const QString& key, Work work);
    void showRunning();
    QCoro::Task<> runFlow(QString key, Work work);
    void toast(const QString& text);
    QCoro::Task<> copyLink();
    QCoro::Task<> shareLink();
    QCoro::Task<> savePoster();
    QCoro::Task<> sharePoster();

    qint64 m_roomId;
    bool m_loadStarted = false;
    std::optional<LiveShareInfo> m_info;
    std::optional<QString> m_error;
    std::optional<QString> m_running;
    std::optional<QString> m_toastText;

    QWidget* m_body = nullptr;
    ProgressRing* m_spinner = nullptr;
    QLabel* m_message = nullptr;
    Poster* m_poster = nullptr;
    QList<ShareAction*> m_actions;
    QStringList m_actionKeys;
    QLabel* m_toast = nullptr;
    ClockTimer* m_toastTimer = nullptr;
};

} // namespace liveshare
