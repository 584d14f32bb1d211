#pragma once

#include "models/chat_room.h"
#include "models/message_model.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ClockTimer;
class MemberRowList;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QToolButton;
template <typename T> class PagedController;

// Searches one direct chat's messages at the service by their text, 350 ms after the last key, in pages
// of 20; tapping a result closes the screen. Only the last keyword's results reach the list: every applied
// keyword takes a new sequence number, a page of an older one is dropped, and a keyword applied while a
// page loads runs once that load has ended.
class ChatSearchMessagesScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageSize = 20;
    static constexpr qint64 searchDebounceMs = 350;
    static constexpr int loadDistance = 200;
    static constexpr int rowHeight = 68;

    struct Hooks {
        std::function<QCoro::Task<PagedListResponse<ChatMessage>>(qint64 ownUserId, qint64 peerId,
                                                                   QString keyword, int page, int pageSize)>
            searchMessages;
        std::function<qint64()> loadOwnUserId;
        std::function<void()> pop;
    };
    static Hooks defaultHooks();

    explicit ChatSearchMessagesScreen(ChatRoom room, Hooks hooks = defaultHooks(), QWidget* parent = nullptr);
    ~ChatSearchMessagesScreen() override;

    // How long ago `time` was, as of `nowMs`: "刚刚", "N分钟前", "N小时前", "N天前" up to 7 days, then "M/D".
    static QString formatTime(const QDateTime& time, qint64 nowMs);

    void performSearch(const QString& text);
    void clearSearch();

    QLineEdit* field() const { return m_field; }
    QToolButton* clearButton() const { return m_clear; }
    MemberRowList* results() const { return m_results; }
    QString keyword() const { return m_keyword; }
    bool showsPrompt() const;
    bool showsNoResults() const;
    bool showsProgressBar() const;
    bool footerSpinning() const;
    PagedController<ChatMessage>& pagedController() const { return *m_pagedController; }
    // The texts of a shown result row: sender, message, time.
    QStringList rowTexts(int index) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<PagedListResponse<ChatMessage>> fetchPage(int page, int size);
    void onScroll();
    void onTimer();
    void onPagedChanged();
    void rebuild();
    QWidget* buildRow(int index, QWidget* parent);

    ChatRoom m_room;
    Hooks m_hooks;
    std::unique_ptr<PagedController<ChatMessage>> m_pagedController;
    qint64 m_ownUserId = 0;
    QString m_keyword;
    QString m_timerKeyword;
    quint64 m_sequence = 0;
    bool m_pendingRefresh = false;
    std::shared_ptr<const std::vector<ChatMessage>> m_shownItems;

    QLineEdit* m_field;
    QToolButton* m_clear;
    QProgressBar* m_progress;
    bool m_progressShown = false; // where its fade is heading
    QStackedWidget* m_pages;
    QWidget* m_prompt;
    QWidget* m_noResults;
    MemberRowList* m_results;
    QWidget* m_footerSpinner;
    ClockTimer* m_timer;
};
