#pragma once

#include "models/chat_label.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ChatStore;
class ProgressRing;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

// The user's custom labels: dragged into a new order that Save sends, renamed, deleted after a
// confirmation. The order stays local until Save succeeds.
class ManageChatLabelsScreen : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString name)> askName;
        // True to delete; false or none keeps the label.
        std::function<QCoro::Task<std::optional<bool>>(QWidget* context)> confirmDelete;
        std::function<void()> pop;
    };
    static Hooks defaultHooks();

    explicit ManageChatLabelsScreen(ChatStore* store, Hooks hooks = defaultHooks(), QWidget* parent = nullptr);

    // The local order if there is one, else the store's custom labels.
    QList<ChatLabel> shownLabels() const;
    bool hasLocalOrder() const { return m_localOrder.has_value(); }

    // A dragged row dropped: `newIndex` counts the dragged row's own place, as a drop position does.
    void onReorder(int oldIndex, int newIndex);
    QCoro::Task<> saveOrder();
    QCoro::Task<> renameLabel(ChatLabel label);
    QCoro::Task<> deleteLabel(ChatLabel label);

    QPushButton* saveButton() const { return m_save; }
    bool isSaveShown() const;
    bool isSaving() const { return m_saving; }
    bool isBusy() const { return m_busy; }
    QListWidget* list() const { return m_list; }
    bool showsNoLabels() const;
    bool showsSpinner() const;
    // The menu button of the row at `index`.
    QToolButton* menuButton(int index) const;

private:
    void rebuildIfChanged();
    void rebuild();
    void setSaving(bool saving);
    void setBusy(bool busy);
    // A rename or delete with the list replaced by a spinner; on success the local order goes and
    // `doneText` shows.
    QCoro::Task<> runBusy(std::function<QCoro::Task<bool>()> action, QString doneText);

    QPointer<ChatStore> m_store;
    Hooks m_hooks;
    QPushButton* m_save;
    ProgressRing* m_saveSpinner;
    QStackedWidget* m_pages;
    QLabel* m_empty;
    QListWidget* m_list;
    std::optional<QList<ChatLabel>> m_localOrder;
    QList<ChatLabel> m_shown;
    qint64 m_shownRevision = -1;
    bool m_saving = false;
    bool m_busy = false;
    bool m_rebuildQueued = false;
};
