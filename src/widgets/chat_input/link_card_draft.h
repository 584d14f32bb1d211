#pragma once

#include "models/message_model.h"
#include "utils/api_response.h"
#include "utils/observable_value.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

class ClockTimer;

// The composer's link-card draft: when the whole text is one web address it asks the service for a preview
// (400 ms after the last change of the field) and publishes the draft the conversation's send reads. Only
// the answer of the latest request, for the text still in the field, changes the draft.
class LinkCardDraft : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // Asks the service for the preview of `address`; `refresh` bypasses its cache.
    using Fetch = std::function<QCoro::Task<ApiResponse<Json>>(QString address, bool refresh)>;

    static constexpr qint64 debounceMs = 400;

    struct Inputs {
        std::function<QString()> text;   // the field's text
        std::function<bool()> replying;  // a reply is being written
        ObservableValuePtr<std::optional<LinkCardPayload>> notifier;
    };

    // An empty fetch: the chat repository's.
    explicit LinkCardDraft(Inputs inputs, Fetch fetch = {}, QObject* parent = nullptr);
    ~LinkCardDraft() override;

    void setNotifier(ObservableValuePtr<std::optional<LinkCardPayload>> notifier);
    // Replaces how previews are fetched (an empty one: the chat repository's).
    void setFetch(Fetch fetch);

    const std::optional<LinkCardPayload>& draft() const { return m_linkDraft; }
    const std::optional<QString>& draftUrl() const { return m_linkDraftUrl; }
    bool isDismissed() const { return m_linkDraftDismissed; }
    int seq() const { return m_linkDraftSeq; }
    bool isScheduled() const;

    // Every change of the field, a new controller or a new reply target.
    void schedule();
    QCoro::Task<> refresh(bool forceRefresh);
    void dismiss();
    void retry();

Q_SIGNALS:
    void changed();

private:
    void publish(const std::optional<LinkCardPayload>& draft);
    void clearAll();

    Inputs m_inputs;
    Fetch m_fetch;
    std::optional<LinkCardPayload> m_linkDraft;
    std::optional<QString> m_linkDraftUrl;
    bool m_linkDraftDismissed = false;
    int m_linkDraftSeq = 0;
    ClockTimer* m_linkPreviewTimer;
};
