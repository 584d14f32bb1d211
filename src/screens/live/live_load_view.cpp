/*
 * Switches one stack between a spinner, a retry button and a row list, and passes on the button's
 * click and the list's pull as its own signals. The owner picks the page with the show methods
 * and, on a pull, hands its reload to runPull. That counts the pulls still running, so the
 * indicator, which lies over the list and is not a page of the stack, goes away with the last of
 * them.
 */
#include "screens/live/live_load_view.h"

#include "utils/async/spawn_detached.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kLoadViewTag = QStringLiteral("[LiveLoadView]");

QWidget* loadViewCentred(QWidget* child) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(child, 0, Qt::AlignCenter);
    return page;
}

} // namespace

// The indicator is a child of the list's viewport, so m_list must stay declared before
// m_pullIndicator.
LiveLoadView::LiveLoadView(const QString& name, int rowHeight, int pullTop, QWidget* parent)
    : QStackedWidget(parent)
    , m_spinner(new ProgressRing(28, 2.5))
    , m_retry(new QPushButton)
    , m_list(new MemberRowList(rowHeight, 0))
    , m_pullIndicator(new ProgressRing(24, 2.5, m_list->viewport()))
    , m_pullTop(pullTop) {
    addWidget(loadViewCentred(m_spinner));

    m_retry->setObjectName(name + QStringLiteral("Retry"));
    m_retry->setFlat(true);
    m_retry->setCursor(Qt::PointingHandCursor);
    connect(m_retry, &QPushButton::clicked, this, &LiveLoadView::retryClicked);
    addWidget(loadViewCentred(m_retry));

    m_list->setObjectName(name + QStringLiteral("List"));
    m_list->setDividersShown(false);
    m_list->onPullRefresh = [this] { Q_EMIT pulled(); };
    m_pullIndicator->setObjectName(name + QStringLiteral("Pull"));
    m_pullIndicator->hide();
    addWidget(m_list);
}

void LiveLoadView::showSpinner() {
    // Page numbers follow the order of the addWidget calls in the constructor.
    setCurrentIndex(0);
}

void LiveLoadView::showRetry() {
    setCurrentIndex(1);
}

void LiveLoadView::showList() {
    setCurrentWidget(m_list);
}

bool LiveLoadView::showsList() const {
    return currentWidget() == m_list;
}

bool LiveLoadView::showsPullIndicator() const {
    return m_pullIndicator->isVisible();
}

void LiveLoadView::runPull(QCoro::Task<> reload) {
    ++m_pulls;
    m_pullIndicator->move((m_list->viewport()->width() - m_pullIndicator->width()) / 2, m_pullTop);
    m_pullIndicator->show();
    m_pullIndicator->raise();
    // The lambda captures nothing: view and task are parameters, which live on in the coroutine's
    // frame once the lambda object is gone.
    spawnDetached(
        this,
        [](QPointer<LiveLoadView> view, QCoro::Task<> running) -> QCoro::Task<> {
            PageWait<> pulling = whilePageLives(view, std::move(running));
            co_await std::move(pulling);
            // The view may have died during the wait, so it is tested before the count. With two
            // pulls running, the first to end leaves m_pulls at 1 and the indicator stays; the
            // second reaches 0 and emits pullEnded.
            if (view && --view->m_pulls == 0) {
                view->m_pullIndicator->hide();
                Q_EMIT view->pullEnded();
            }
        }(QPointer(this), std::move(reload)),
        kLoadViewTag);
}
