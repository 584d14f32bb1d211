/*
 * Keeps a link preview in step with the composer's text. A change restarts a timer, whose end runs
 * refresh: it publishes a pending card, waits for the service and publishes the answer or a failed
 * card. A sequence number and a second look at the text drop answers that arrive too late. The
 * address is stored apart from the card, so a dismissed address is still recognised.
 */
#include "widgets/chat_input/link_card_draft.h"

#include "state/chat_actions.h"
#include "uploads/link_card_util.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"

#include <QPointer>
#include <QUrl>

namespace {

const QString kLinkCardDraftTag = QStringLiteral("[LinkDraft]");

LinkCardPayload failedCard(const QString& address) {
    LinkCardPayload card;
    card.linkUrl = address;
    const QUrl url(address);
    // The address stays on the card even when no host can be read from it, so there is still
    // something to show.
    if (url.isValid()) {
        card.sourceHost = url.host();
    }
    card.status = LinkCardStatus::failed;
    return card;
}

} // namespace

LinkCardDraft::LinkCardDraft(Inputs inputs, Fetch fetch, QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_fetch(std::move(fetch))
    , m_linkPreviewTimer(Clock::instance().createTimer(this)) {
    m_linkPreviewTimer->setSingleShot(true);
    connect(m_linkPreviewTimer, &ClockTimer::timeout, this, [this] { spawnDetached(this, refresh(false), kLinkCardDraftTag); });
    // Runs the given fetch through setFetch so that an empty one is replaced by the default.
    setFetch(std::move(m_fetch));
}

void LinkCardDraft::setFetch(Fetch fetch) {
    m_fetch = fetch ? std::move(fetch) : Fetch([](QString address, bool refresh) {
        return ChatActions::fetchLinkPreview(std::move(address), refresh);
    });
}

LinkCardDraft::~LinkCardDraft() = default;

void LinkCardDraft::setNotifier(ObservableValuePtr<std::optional<LinkCardPayload>> notifier) {
    m_inputs.notifier = std::move(notifier);
}

bool LinkCardDraft::isScheduled() const {
    return m_linkPreviewTimer->isActive();
}

void LinkCardDraft::schedule() {
    // Starting over on each call means only a pause of the full delay leads to a request.
    m_linkPreviewTimer->stop();
    m_linkPreviewTimer->start(debounceMs);
}

void LinkCardDraft::publish(const std::optional<LinkCardPayload>& draft) {
    if (m_inputs.notifier) {
        m_inputs.notifier->setValue(draft);
    }
    Q_EMIT changed();
}

void LinkCardDraft::clearAll() {
    m_linkDraft.reset();
    m_linkDraftUrl.reset();
    m_linkDraftDismissed = false;
    publish(std::nullopt);
}

QCoro::Task<> LinkCardDraft::refresh(bool forceRefresh) {
    const QString text = m_inputs.text ? m_inputs.text() : QString();
    if (m_inputs.replying && m_inputs.replying()) {
        if (m_linkDraft || m_linkDraftUrl) {
            clearAll();
        }
        co_return;
    }
    if (!LinkCardUtil::isSingleHttpUrl(text)) {
        if (m_linkDraft || m_linkDraftUrl || m_linkDraftDismissed) {
            clearAll();
        }
        co_return;
    }
    const QString address = text.trimmed();
    // Without force, a dismissed address stays dismissed and a settled card, failed ones included,
    // is not fetched again. A card still pending passes both checks and is requested anew.
    if (!forceRefresh) {
        if (m_linkDraftDismissed && m_linkDraftUrl == address) {
            co_return;
        }
        if (m_linkDraftUrl == address && m_linkDraft && m_linkDraft->status != LinkCardStatus::pending) {
            co_return;
        }
    }
    // Makes the answers of earlier requests stale: if request 5 is still under way when 6 starts,
    // the check after the wait drops 5.
    const int seq = ++m_linkDraftSeq;
    m_linkDraft = LinkCardUtil::pendingLinkCard(address);
    m_linkDraftUrl = address;
    m_linkDraftDismissed = false;
    publish(m_linkDraft);

    QPointer self(this);
    std::optional<LinkCardPayload> answer;
    try {
        PageWait<ApiResponse<Json>> fetching = whilePageLives(this, m_fetch(address, forceRefresh));
        const ApiResponse<Json> response = co_await std::move(fetching);
        // The draft may have been destroyed during the wait, so no member may be touched before
        // this check.
        if (!self) {
            co_return;
        }
        if (!response.success || !response.result) {
            answer = failedCard(address);
        } else if (response.result->is_object()) {
            answer = LinkCardPayload::fromJson(*response.result);
        } else {
            answer = LinkCardUtil::pendingLinkCard(address);
        }
    } catch (const std::exception&) {
        // Not lost: the draft shows the card as failed.
        if (!self) {
            co_return;
        }
        answer = failedCard(address);
    }
    // The text is read again because it can change during the wait without a new request having
    // started yet, while the timer is still running.
    const QString now = m_inputs.text ? m_inputs.text().trimmed() : QString();
    if (m_linkDraftSeq != seq || now != address) {
        co_return;
    }
    m_linkDraft = answer;
    publish(m_linkDraft);
}

void LinkCardDraft::dismiss() {
    // m_linkDraftUrl is kept on purpose: refresh compares it with the text to leave this address
    // alone until the text changes or a retry forces it.
    m_linkDraftDismissed = true;
    m_linkDraft.reset();
    publish(std::nullopt);
}

void LinkCardDraft::retry() {
    // Skips the delay and, being forced, both early exits for a known address; the reply and
    // single-address checks still apply.
    spawnDetached(this, refresh(true), kLinkCardDraftTag);
}
