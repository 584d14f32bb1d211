/*
 * Shows a growing list on a scrolled canvas while keeping widgets only for the rows in view. The
 * controller's changed signal brings in new items and picks the empty or the rows page; item
 * changes, resizes and scrolling all end in placeRows, which works out the tops of the rows,
 * builds and drops widgets and sets the scroll range. Scrolling near the end asks the subclass for
 * the next page, and turning the wheel up at the top asks it for a reload. Placing rows needs one
 * m_heights entry per item, which onChanged provides before it lays out.
 */
#include "screens/live/live_paged_list.h"

#include "theme/app_theme.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int kPlDividerHeight = 1;
constexpr int kPlDividerIndent = 16;
constexpr int kPlFooterPadding = 16;
constexpr int kPlFooterFontPx = 12;
// Stands in for the height of an unbuilt row until the first rows have been measured.
constexpr int kPlEstimatedRowHeight = 72;
constexpr int kPlProgressDiameter = 28;
constexpr qreal kPlProgressStroke = 2.5;
constexpr int kPlWheelStepPx = 48;

// Used as indexes into m_states, so the order must match that of its addWidget calls.
enum PlStatePage { kPlEmptyPage, kPlRowsPage };

// The rows' surface: paints the dividers between the rows it holds.
class PlRowCanvas : public QWidget {
public:
    using Painter = std::function<void(QPainter&)>;
    PlRowCanvas(Painter painter, QWidget* parent)
        : QWidget(parent)
        , m_painter(std::move(painter)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        m_painter(p);
    }

private:
    Painter m_painter;
};

} // namespace

void spawnLivePagedListLoad(QObject* context, QCoro::Task<> task) {
    spawnDetached(context, std::move(task), QStringLiteral("[LivePagedList] load"));
}

LivePagedListBase::LivePagedListBase(QString emptyText, QMargins padding, QWidget* parent)
    : QWidget(parent)
    , m_emptyText(std::move(emptyText))
    , m_padding(padding) {
    const ThemeTokens& theme = AppTheme::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_states = new QStackedWidget(this);
    outer->addWidget(m_states);

    auto* emptyPage = new QWidget(m_states);
    auto* emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    m_emptyArea = new QWidget(emptyPage);
    m_emptyArea->setObjectName(QStringLiteral("livePagedEmpty"));
    m_emptyArea->setFixedHeight(kEmptyAreaHeight);
    auto* centre = new QVBoxLayout(m_emptyArea);
    m_progress = new ProgressRing(kPlProgressDiameter, kPlProgressStroke, m_emptyArea);
    m_progress->setColor(theme.scheme.primary);
    m_emptyLabel = new QLabel(m_emptyArea);
    m_emptyLabel->setObjectName(QStringLiteral("livePagedEmptyText"));
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme.secondaryText.name()));
    centre->addWidget(m_progress, 0, Qt::AlignCenter);
    centre->addWidget(m_emptyLabel, 0, Qt::AlignCenter);
    emptyColumn->addWidget(m_emptyArea);
    emptyColumn->addStretch(1);
    m_states->addWidget(emptyPage);

    auto* rowsPage = new QWidget(m_states);
    auto* rowsLine = new QHBoxLayout(rowsPage);
    rowsLine->setContentsMargins(0, 0, 0, 0);
    rowsLine->setSpacing(0);
    // The painter reads m_scrollBar, which is created only further down; this works because it
    // runs on paint events, not during construction.
    m_canvas = new PlRowCanvas(
        [this](QPainter& p) {
            const QColor divider = AppTheme::current().scheme.outlineVariant;
            const int offset = m_scrollBar->value();
            for (const auto& [index, row] : m_rows) {
                // No divider follows the last item: with 20 items, index 19 is skipped.
                if (index + 1 >= count()) {
                    continue;
                }
                // The divider fills the gap left right below the row: top 73, height 72 and offset
                // 100 put it at y = 45.
                const int y = m_tops[size_t(index)] + m_heights[size_t(index)] - offset;
                p.fillRect(
                    QRect(kPlDividerIndent, y, m_canvas->width() - 2 * kPlDividerIndent, kPlDividerHeight),
                    divider);
            }
        },
        rowsPage);
    m_canvas->setObjectName(QStringLiteral("livePagedRows"));
    m_scrollBar = new QScrollBar(Qt::Vertical, rowsPage);
    rowsLine->addWidget(m_canvas, 1);
    rowsLine->addWidget(m_scrollBar);
    m_states->addWidget(rowsPage);

    m_footer = new QLabel(m_canvas);
    m_footer->setObjectName(QStringLiteral("livePagedFooter"));
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setAlignment(Qt::AlignCenter);
    QFont small = m_footer->font();
    small.setPixelSize(kPlFooterFontPx);
    m_footer->setFont(small);
    m_footer->setStyleSheet(QStringLiteral("color: %1;").arg(theme.secondaryText.name()));
    // The height is fixed and counted in the scroll range even while the text is empty, so a
    // change of text does not move the end of the list.
    m_footer->setFixedHeight(m_footer->fontMetrics().height() + 2 * kPlFooterPadding);

    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this] { onScrolled(); });
}

LivePagedListBase::~LivePagedListBase() = default;

// Called from the subclass's constructor body, not from the base constructor, because onChanged
// needs the subclass's count(). The direct call shows the controller's present state without
// waiting for a first signal.
void LivePagedListBase::attach(PagedControllerBase* controller) {
    m_controller = controller;
    connect(controller, &PagedControllerBase::changed, this, [this] { onChanged(); });
    onChanged();
}

bool LivePagedListBase::isLoading() const {
    return m_controller && (m_controller->isLoading() || m_controller->isLoadingMore());
}

bool LivePagedListBase::showsEmptyArea() const {
    return m_states->currentIndex() == kPlEmptyPage;
}

bool LivePagedListBase::showsProgress() const {
    return showsEmptyArea() && !m_progress->isHidden();
}

QString LivePagedListBase::emptyAreaText() const {
    // Asks isHidden, not isVisible, so the answer does not depend on whether the list itself is on
    // screen.
    return m_emptyLabel->isHidden() ? QString() : m_emptyLabel->text();
}

QString LivePagedListBase::footerText() const {
    return m_footer->text();
}

QList<QWidget*> LivePagedListBase::builtRows() const {
    QList<QWidget*> rows;
    // The map is ordered by index, which gives the rows top first.
    for (const auto& entry : m_rows) {
        rows.append(entry.second);
    }
    return rows;
}

void LivePagedListBase::onChanged() {
    if (!m_controller) {
        return;
    }
    const quint64 revision = m_controller->itemsRevision();
    if (revision != m_seenRevision) {
        const std::optional<size_t> appended = m_controller->appendedAfter(m_seenRevision);
        // Rows and heights survive only if the new items follow exactly those already known. Going
        // from 20 to 40 items keeps the first 20 heights and adds 20 zeros, meaning not yet
        // measured.
        if (appended && *appended == m_heights.size()) {
            m_heights.resize(size_t(count()), 0);
        } else {
            // Otherwise an index may now stand for another item, so all built rows and heights go.
            // deleteLater lets a row whose own handler led here outlive that handler.
            for (auto& entry : m_rows) {
                entry.second->deleteLater();
                entry.second->hide();
            }
            m_rows.clear();
            m_heights.assign(size_t(count()), 0);
            m_estimate = 0;
        }
        m_seenRevision = revision;
    }
    const bool loading = isLoading();
    if (count() == 0) {
        // A failure is shown only while there are no items; it then takes the place of the empty
        // text.
        const QString error =
            m_controller->lastFailure() ? shownFailureText(m_controller->lastFailure()) : QString();
        m_progress->setVisible(loading);
        m_emptyLabel->setVisible(!loading);
        m_emptyLabel->setText(error.isEmpty() ? m_emptyText : error);
        m_states->setCurrentIndex(kPlEmptyPage);
    } else {
        m_states->setCurrentIndex(kPlRowsPage);
    }
    // Loading comes first, then "more to come" (no text); the end text needs both to be false.
    m_footer->setText(loading                   ? QStringLiteral("加载中…")
                      : m_controller->hasMore() ? QString()
                                                : QStringLiteral("没有更多了"));
    relayout();
}

void LivePagedListBase::relayout() {
    if (m_canvas->width() != m_measuredWidth) {
        // Heights hold for one width.
        std::fill(m_heights.begin(), m_heights.end(), 0);
        m_measuredWidth = m_canvas->width();
        m_estimate = 0;
    }
    placeRows();
}

void LivePagedListBase::placeRows() {
    const int n = count();
    const int width = m_canvas->width() - m_padding.left() - m_padding.right();
    // A built row may turn out taller or shorter than estimated; place again until the view is stable.
    for (int pass = 0; pass < 3; ++pass) {
        // Rows not yet built count with one estimate per width: were it to follow every row measured, the
        // thousands of rows above the view would move it away from what the user scrolled to.
        const int mean = m_estimate > 0 ? m_estimate : kPlEstimatedRowHeight;
        // Tops add up from the padding, with a divider after each row but the last: padding 10 and
        // three rows of 72 give tops 10, 83 and 156, and y ends at 228.
        m_tops.resize(size_t(n));
        int y = m_padding.top();
        for (int i = 0; i < n; ++i) {
            m_tops[size_t(i)] = y;
            const int h = m_heights[size_t(i)] > 0 ? m_heights[size_t(i)] : mean;
            y += h + (i + 1 < n ? kPlDividerHeight : 0);
        }
        const int total = y + m_padding.bottom() + m_footer->height();
        const int viewHeight = m_canvas->height();
        // A new range can change the bar's value; unblocked, that would re-enter placeRows through
        // onScrolled and could ask for a page.
        const QSignalBlocker quiet(m_scrollBar);
        // A view at the end stays there while the rows it shows take their measured heights.
        const bool atEnd = pass > 0 && m_scrollBar->value() == m_scrollBar->maximum();
        m_scrollBar->setRange(0, std::max(0, total - viewHeight));
        // Not done on the first pass, so that a page appended while the view is at the end does
        // not by itself carry the view past the new rows.
        if (atEnd) {
            m_scrollBar->setValue(m_scrollBar->maximum());
        }
        m_scrollBar->setPageStep(std::max(1, viewHeight));
        m_scrollBar->setSingleStep(kPlWheelStepPx);
        const int offset = m_scrollBar->value();

        // The rows in view: the first whose bottom is below the top, up to the first whose top is below the
        // end.
        const auto first = std::upper_bound(m_tops.begin(), m_tops.end(), offset) - m_tops.begin();
        // upper_bound finds the first top beyond the offset, and the row before it covers the
        // offset. Tops 0, 73 and 146 with offset 80 give 2, so building starts at row 1. The max
        // covers an offset inside the top padding, where it gives 0.
        const int from = std::max(0, int(first) - 1);
        bool changed = false;
        std::map<int, QWidget*> kept;
        for (int i = from; i < n && m_tops[size_t(i)] < offset + viewHeight; ++i) {
            QWidget* row = nullptr;
            if (auto it = m_rows.find(i); it != m_rows.end()) {
                row = it->second;
                m_rows.erase(it);
            } else {
                // Shown only once placed: a row shown first would lay out its text at a default width.
                row = buildRow(i, m_canvas);
                // Style and font must be applied before the row is measured below.
                row->ensurePolished();
                ++m_rowsMade;
            }
            // Rows already built are measured again too, so one whose content has changed its
            // height is noticed here.
            const int h = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
            if (h != m_heights[size_t(i)]) {
                changed = true;
                m_heights[size_t(i)] = h;
            }
            kept[i] = row;
        }
        // Rows still in view were moved to kept, so what is left in m_rows has scrolled out.
        for (auto& entry : m_rows) {
            entry.second->hide();
            entry.second->deleteLater();
        }
        m_rows = std::move(kept);
        // Set once from the first rows built, then fixed until the width changes or the items are
        // replaced: heights 80, 90 and 100 give 90. It is at least 1, since 0 means not set.
        if (m_estimate == 0 && !m_rows.empty()) {
            int sum = 0;
            for (const auto& entry : m_rows) {
                sum += m_heights[size_t(entry.first)];
            }
            m_estimate = std::max(1, sum / int(m_rows.size()));
        }
        for (const auto& [index, row] : m_rows) {
            row->setGeometry(m_padding.left(), m_tops[size_t(index)] - offset, width,
                             m_heights[size_t(index)]);
            if (row->isHidden()) {
                row->show();
            }
        }
        // If a height changed, the tops of this pass were worked out from an old value, so another
        // pass follows, up to three in all.
        if (!changed) {
            break;
        }
    }
    const int offset = m_scrollBar->value();
    // If the last row is not built, its top is already at or below the view's end, so the footer
    // is out of sight even where that height is still 0.
    const int footerTop = n > 0 ? m_tops[size_t(n - 1)] + m_heights[size_t(n - 1)] + m_padding.bottom()
                                : m_padding.top() + m_padding.bottom();
    m_footer->setGeometry(0, footerTop - offset, m_canvas->width(), m_footer->height());
    // Rows built later are stacked above the footer, as they share its parent.
    m_footer->raise();
    // The dividers are painted by the canvas at positions that depend on the offset, so moving the
    // rows alone would leave them behind.
    m_canvas->update();
}

void LivePagedListBase::onScrolled() {
    // Placing comes first because measuring rows can change the maximum used for the distance.
    placeRows();
    const int distance = std::max(0, m_scrollBar->maximum() - m_scrollBar->value());
    // With maximum 1000 and value 750, 250 px are left and the next page is asked for. Each
    // further scroll in this zone asks again, so loadNext must cope with calls while a page is
    // loading or none is left.
    if (distance < kLoadAheadPx) {
        spawnLivePagedListLoad(this, loadNext());
    }
}

void LivePagedListBase::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void LivePagedListBase::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    // Tested before the empty area, so an empty or failed list can be reloaded with the wheel as
    // well. While a load is running, the event is consumed without starting another.
    if (dy > 0 && m_scrollBar->value() == 0) {
        // Pulling down at the top reloads, as a pull-to-refresh would.
        if (!isLoading()) {
            spawnLivePagedListLoad(this, refresh());
        }
        event->accept();
        return;
    }
    // There is nothing to scroll here, so the event is left to the parent.
    if (showsEmptyArea()) {
        event->ignore();
        return;
    }
    // One notch down (dy = -120) adds 48 px. The bar clamps the value, and a real change runs
    // onScrolled.
    m_scrollBar->setValue(m_scrollBar->value() - dy / 120 * kPlWheelStepPx);
    event->accept();
}
