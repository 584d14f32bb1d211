#pragma once

#include <QCoro/QCoroTask>
#include <QStackedWidget>

class MemberRowList;
class ProgressRing;
class QPushButton;

// What a live page shows of its data: a spinner while nothing is there, a retry button after a failure, or
// its list with rows made only in view. A pull at the list's top shows an indicator until its reload ends.
class LiveLoadView : public QStackedWidget {
    Q_OBJECT
public:
    // Children are named `name` + "Retry", "List" and "Pull".
    LiveLoadView(const QString& name, int rowHeight, int pullTop, QWidget* parent = nullptr);

    ProgressRing* spinner() const { return m_spinner; }
    QPushButton* retryButton() const { return m_retry; }
    MemberRowList* list() const { return m_list; }

    void showSpinner();
    void showRetry();
    void showList();
    bool showsList() const;

    // Shows the pull indicator until `reload` has ended; with pulls overlapping, until the last one has.
    void runPull(QCoro::Task<> reload);
    bool pulling() const { return m_pulls > 0; }
    bool showsPullIndicator() const;

Q_SIGNALS:
    void retryClicked();
    // The list was pulled at its top.
    void pulled();
    // A pull's reload has ended.
    void pullEnded();

private:
    ProgressRing* m_spinner;
    QPushButton* m_retry;
    MemberRowList* m_list;
    ProgressRing* m_pullIndicator;
    int m_pullTop;
    int m_pulls = 0;
};
