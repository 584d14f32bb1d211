/*
 * Turns one packet's detail reply into a RedPacketDetail and draws it as a red header above a
 * scrolling list of claims. The constructor stacks three pages (spinner, error text, content) and
 * starts load(), which fills either m_detail or m_error and clears m_loading. Only then does it
 * call showDetail(), which picks the page from those members and builds the content widgets.
 * m_shown keeps a plain-text copy of the content as it is laid out.
 */
#include "screens/red_packet/red_packet_detail_screen.h"

#include "l10n/red_packet_texts.h"
#include "screens/red_packet/red_packet_page.h"
#include "state/red_packet_actions.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/json/json_reader.h"
#include "utils/shown_text.h"
#include "widgets/progress_ring.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {

constexpr int kHeaderSideInset = 20;
constexpr int kHeaderTopInset = 28;
constexpr int kClaimRowPaddingV = 10;

// The header is red packet red with white text; the list below follows the theme.
const QString kCountLineText = QStringLiteral("rgba(255,255,255,217)");
const QString kBestLuckBadge = QStringLiteral("#FFE082"); // red packet gold

// HexArgb keeps the alpha channel, so a half-transparent theme colour stays so in the style sheet;
// the default name() would drop it.
QString textColor(const QColor& color) {
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

} // namespace

RedPacketDetail RedPacketDetail::fromResult(const Json& result) {
    RedPacketDetail d;
    const Json* payload = JsonReader::find(result, "payload");
    // Without a "payload" the reads below run on this empty object, so the claims and the best
    // amount are still taken from the result.
    Json packet = Json::object();
    if (payload) {
        // load() catches this exception and puts its text in m_error.
        if (!payload->is_object()) {
            throw std::runtime_error("the packet is not a map");
        }
        packet = *payload;
    }
    // The greeting and the names are only shown (never sent back): a long one is cut here.
    d.blessing = ShownText::cut(
        JsonReader::readTextOpt(packet, "blessing").value_or(RedPacketTexts::packet()), ShownText::lineChars);
    d.status = JsonReader::readText(packet, "status");
    d.totalCount = JsonReader::readInt(packet, "totalCount");
    d.remainCount = JsonReader::readInt(packet, "remainCount");
    if (const Json* claims = JsonReader::find(result, "claims"); claims && claims->is_array()) {
        for (const Json& item : *claims) {
            // A claim that is no map is skipped, so the list can be shorter than the service's
            // array. countLine() isn't affected, as it works from the packet's two counts and not
            // from the list.
            if (!item.is_object()) {
                continue;
            }
            Claim claim;
            // The nickname comes first, then the account, then the generic "someone" text.
            claim.name = ShownText::cut(
                JsonReader::readTextOpt(item, "nickName")
                    .value_or(JsonReader::readTextOpt(item, "account").value_or(RedPacketTexts::someone())),
                ShownText::nameChars);
            claim.amount = JsonReader::readDouble(item, "amount");
            const Json* best = JsonReader::find(item, "isBest");
            // The type is checked before get<bool>(), which throws on another type. A mark sent as
            // 1 or "true" therefore counts as false and doesn't make the whole reply fail.
            claim.isBest = best && best->is_boolean() && best->get<bool>();
            claim.claimTime = JsonReader::readText(item, "claimTime");
            d.claims.append(claim);
        }
    }
    d.bestAmount = JsonReader::readDouble(result, "bestAmount");
    return d;
}

// The claimed shares are derived: 5 in total with 2 remaining gives 3 claimed. A "finished" status
// selects the all-claimed wording even when shares remain, so the same packet would then pass 3
// and 5 to allClaimed().
QString RedPacketDetail::countLine() const {
    const int claimed = totalCount - remainCount;
    if (status == u"finished" || remainCount <= 0) {
        return RedPacketTexts::allClaimed(claimed, totalCount);
    }
    return RedPacketTexts::partlyClaimed(claimed, totalCount);
}

// The tolerance absorbs floating-point noise but is finer than a cent: with a best amount of 6.66,
// another 6.66 is marked and 6.65 is not. Several claims with the same top amount all get the
// badge. The two checks against zero keep a missing amount from matching a missing best amount.
bool RedPacketDetail::showsBestMark(const Claim& claim) const {
    return claim.isBest || (claim.amount > 0 && bestAmount > 0 && std::abs(claim.amount - bestAmount) < 0.001);
}

RedPacketDetailScreen::RedPacketDetailScreen(qint64 packetId)
    : RedPacketPage(RedPacketTexts::detailTitle(), kRedPacketRed, Qt::white, AppTheme::current().scheme.surface)
    , m_packetId(packetId)
    , m_stack(new QStackedLayout)
    , m_errorLabel(redPacketLabel(QString(), 14, textColor(AppTheme::current().scheme.onSurface)))
    , m_content(new QWidget) {
    auto* spinnerPage = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new ProgressRing(32, 3), 0, Qt::AlignCenter);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    // A stacked layout makes its first widget current, so the spinner is what shows until
    // showDetail() switches pages.
    m_stack->addWidget(spinnerPage);
    m_stack->addWidget(m_errorLabel);
    m_stack->addWidget(m_content);
    body()->addLayout(m_stack, 1);
    // This stays last: a QCoro task runs at once up to its first suspension, so load() may use the
    // stack and the labels before the constructor returns.
    spawnDetached(this, load(), QStringLiteral("[RedPacketDetail]"));
}

QCoro::Task<> RedPacketDetailScreen::load() {
    m_loading = true;
    m_error.clear();
    // The page can be deleted while the reply is awaited. The pointer then turns null, and no
    // member may be touched after that, in the normal path or in the catch block.
    QPointer self(this);
    try {
        PageWait<ApiResponse<Json>> loading = whilePageLives(this, RedPacketActions::detail(m_packetId));
        const ApiResponse<Json> response = co_await std::move(loading);
        if (!self) {
            co_return;
        }
        // A reply marked successful but carrying no result is treated as a failure too, since
        // fromResult() needs a result to read.
        if (!response.success || !response.result) {
            m_loading = false;
            m_error = response.message;
        } else {
            // fromResult() builds a separate value, so if it throws, m_detail keeps its defaults
            // and is never half filled.
            m_detail = RedPacketDetail::fromResult(*response.result);
            m_loading = false;
        }
    } catch (const std::exception& e) {
        if (!self) {
            co_return;
        }
        m_loading = false;
        m_error = QString::fromUtf8(e.what());
    }
    showDetail();
    // Emitted after failures as well as successes; a receiver has to look at error() to tell them
    // apart. It isn't emitted when the page was deleted during the wait.
    Q_EMIT loaded();
}

void RedPacketDetailScreen::showDetail() {
    const ThemeTokens& tokens = AppTheme::current();
    m_shown.clear();
    if (!m_error.isEmpty() || m_loading) {
        m_errorLabel->setText(m_error);
        m_stack->setCurrentWidget(m_errorLabel);
        return;
    }
    // A widget accepts just one layout, so this branch can run only once per page; a reload would
    // first have to remove the old layout and its widgets.
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("redPacketHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    // The selector by object name limits the red to the header itself; a bare background rule
    // would also apply to the labels inside it.
    header->setStyleSheet(QStringLiteral("QWidget#redPacketHeader { background: %1; }").arg(kRedPacketRed.name()));
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(kHeaderSideInset, kHeaderTopInset, kHeaderSideInset,
                                     tokens.spacingExtraLarge);
    headerLayout->setSpacing(tokens.spacingMedium);
    headerLayout->addWidget(redPacketLabel(m_detail.blessing, 18, QStringLiteral("color: white;"), QFont::DemiBold));
    headerLayout->addWidget(
        redPacketLabel(m_detail.countLine(), 14, QStringLiteral("color: %1;").arg(kCountLineText)));
    m_shown << m_detail.blessing << m_detail.countLine();
    layout->addWidget(header);

    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    // as_const keeps the loop from detaching, and so copying, the shared list.
    for (const RedPacketDetail::Claim& claim : std::as_const(m_detail.claims)) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(tokens.spacingLarge, kClaimRowPaddingV, tokens.spacingLarge,
                                      kClaimRowPaddingV);
        auto* names = new QVBoxLayout;
        names->setSpacing(kTitleSubtitleGap);
        names->addWidget(redPacketLabel(claim.name, 15, textColor(tokens.scheme.onSurface)));
        names->addWidget(redPacketLabel(claim.claimTime, 12, textColor(tokens.secondaryText)));
        // The names take all the spare width, which pushes the badge and the amount to the right
        // edge.
        rowLayout->addLayout(names, 1);
        QString shown = claim.name + QLatin1Char('|') + claim.claimTime + QLatin1Char('|');
        if (m_detail.showsBestMark(claim)) {
            QLabel* best = redPacketLabel(
                RedPacketTexts::bestLuck(), 11,
                QStringLiteral("background: %1; border-radius: 4px; padding: 1px 4px;").arg(kBestLuckBadge));
            rowLayout->addWidget(best);
            rowLayout->addSpacing(8);
            shown += RedPacketTexts::bestLuck() + QLatin1Char(' ');
        }
        rowLayout->addWidget(redPacketLabel(RedPacketTexts::yuan(claim.amount), 15,
                                            textColor(tokens.scheme.onSurface), QFont::DemiBold));
        shown += RedPacketTexts::yuan(claim.amount);
        m_shown << shown;
        listLayout->addWidget(row);
        auto* divider = new QFrame;
        divider->setFixedHeight(1);
        divider->setStyleSheet(
            QStringLiteral("background: %1;").arg(tokens.dividerColor.name(QColor::HexArgb)));
        listLayout->addWidget(divider);
    }
    // The scroll area stretches the list to at least its own height. This takes up the surplus, so
    // a few claims stay at the top and don't spread out.
    listLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    m_stack->setCurrentWidget(m_content);
}

QStringList RedPacketDetailScreen::shownTexts() const {
    return m_shown;
}
