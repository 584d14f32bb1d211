#pragma once

#include "call/call_history_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class AccountPageBar;
class MemberRowList;
class QLabel;
class QPushButton;
class QStackedWidget;

// One peer and every call with him: his picture, name, account and self-description, the actions to
// message him or call him by voice or video, and the calls with pull-to-refresh. The header keeps the
// first load's data; a refresh replaces only the calls.
class CallPeerDetailScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint64 peerUserId READ peerUserId CONSTANT)
public:
    struct Hooks {
        std::function<QCoro::Task<CallPeerDetail>(qint64 peerUserId)> fetchPeerDetail;
        std::function<QCoro::Task<>(const CallPeerDetail& detail, bool video)> startCall;
        // Empty: the direct conversation through the app's router.
        std::function<void(qint64 peerUserId)> openChat;
        // Empty: the app's feedback.
        std::function<void(const QString& text)> feedback;
    };
    static Hooks defaultHooks();

    explicit CallPeerDetailScreen(qint64 peerUserId, Hooks hooks = defaultHooks(), QWidget* parent = nullptr);
    ~CallPeerDetailScreen() override;

    // A call's line: how it went, from the user's side. Unlike the calls tab there is no text for "busy".
    static QString callTitle(const CallHistoryItem& item);
    // "59秒", "1分05秒"; no hour unit.
    static QString formatDuration(qint64 seconds);
    // The row's second line: the time, and " · " with the duration when it is at least a second.
    static QString callSubtitle(const CallHistoryItem& item);

    QCoro::Task<> load();
    QCoro::Task<> refreshCalls();
    QCoro::Task<> startCall(bool video);
    void openChat();

    qint64 peerUserId() const { return m_peerUserId; }
    const std::optional<CallPeerDetail>& detail() const { return m_detail; }
    const QList<CallHistoryItem>& calls() const { return m_calls; }
    bool isLoading() const { return m_loading; }
    bool isRefreshing() const { return m_refreshing; }
    std::optional<QString> errorText() const { return m_error; }
    QString titleText() const;
    // "spinner", "error" or "content".
    QString bodyState() const;
    QWidget* header() const { return m_header; }
    MemberRowList* callList() const { return m_list; }

private:
    void rebuild();
    void rebuildHeader();
    void rebuildCalls();
    void showFeedback(const QString& text);

    qint64 m_peerUserId;
    Hooks m_hooks;
    std::optional<CallPeerDetail> m_detail;
    QList<CallHistoryItem> m_calls;
    bool m_loading = true;
    bool m_refreshing = false;
    std::optional<QString> m_error;

    AccountPageBar* m_bar = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_errorLabel = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_header = nullptr;
    MemberRowList* m_list = nullptr;
};
