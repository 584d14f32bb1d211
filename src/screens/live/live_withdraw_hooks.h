#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// A page of the earnings and withdrawal screens: shown over the window by whoever opens it, closed once with
// its result (the back arrow closes it without one).
class LiveWithdrawPage : public QWidget {
    Q_OBJECT
public:
    explicit LiveWithdrawPage(QWidget* parent = nullptr)
        : QWidget(parent) {}

    // Closes the page with `result`; later calls change nothing.
    void finish(const QVariant& result = {});
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    void finished(const QVariant& result);

private:
    bool m_finished = false;
};

// What the earnings and withdrawal screens show and open; the application's unless a test says otherwise.
struct LiveWithdrawHooks {
    std::function<void(QWidget* context, const QString& text)> feedback;
    // The question with "取消" and "确定": true only when "确定" was pressed.
    std::function<QCoro::Task<bool>(QWidget* context, QString title, QString message)> confirm;
    // The picture at the address, zoomable, closed by a tap.
    std::function<void(QWidget* context, QString address)> previewImage;
    // Shows `page` over the window of `context` and completes with what it closed with; the page is gone
    // afterwards.
    std::function<QCoro::Task<QVariant>(QWidget* context, LiveWithdrawPage* page)> push;

    static LiveWithdrawHooks defaults();
};

// The pages' plain text: word-wrapped, `pixelSize` 0 keeping the font's size, an invalid colour the
// palette's.
QLabel* makeLiveLabel(const QString& text, QWidget* parent, int pixelSize = 0, const QColor& color = {},
                      bool bold = false);
// The full-width pink button 46 high that sends a page's form.
QPushButton* makeLiveSubmitButton(const QString& text, QWidget* parent);
