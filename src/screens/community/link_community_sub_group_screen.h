#pragma once

#include "models/linkable_group.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class SignalRProvider;

// "关联已有群": the user's plain groups that may join the community, ticked and linked as its sub-groups in
// one request; the hub hears of each linked group and the page closes with true for the community's home.
class LinkCommunitySubGroupScreen : public QWidget {
    Q_OBJECT
public:
    // What the page shows and where it goes; the real ones unless a test says otherwise.
    struct Hooks {
        std::function<void(const QString& text)> toast;
        // Closes the page with its result.
        std::function<void(const QVariant& value)> pop;
    };
    static Hooks defaultHooks();

    LinkCommunitySubGroupScreen(qint64 communityId, SignalRProvider* hub, Hooks hooks = defaultHooks(),
                                QWidget* parent = nullptr);
    ~LinkCommunitySubGroupScreen() override;

    QCoro::Task<> loadGroups();
    void toggleSelection(qint64 groupId);
    QCoro::Task<> submit();

    // What the page shows, for tests.
    bool isLoading() const { return m_loading; }
    bool isSubmitting() const { return m_submitting; }
    QString errorText() const { return m_error; }
    QList<qint64> tickedIds() const { return m_ticked; }
    QList<qint64> listedIds() const;
    // The title and subtitle of a group's row.
    static QString titleOf(const LinkableGroup& group);
    static QString subtitleOf(const LinkableGroup& group);
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* retryButton() const { return m_retry; }
    QLabel* emptyLabel() const { return m_empty; }

private:
    void rebuild();

    qint64 m_communityId;
    SignalRProvider* m_hub;
    Hooks m_hooks;
    bool m_loading = true;
    bool m_submitting = false;
    QString m_error;
    std::vector<LinkableGroup> m_groups;
    QList<qint64> m_ticked; // in ticking order
    QList<QCheckBox*> m_rows;

    QPushButton* m_confirm;
    QStackedWidget* m_body;
    QLabel* m_errorLabel;
    QPushButton* m_retry;
    QLabel* m_empty;
    QVBoxLayout* m_list;
};
