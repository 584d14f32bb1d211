#pragma once

#include "models/mention_user.h"

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>
#include <memory>

class ClockTimer;
class MentionSuggestionList;
class TextEditingController;

// The composer's text field. It edits the controller's text and, while the word before the cursor begins
// with "@", offers up to 8 matching people in a list floating just above it; clicking one puts "@name "
// in place of the typed part. Its context menu's paste item runs the composer's paste flow.
class MentionTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int maxSuggestions = 8;
    static constexpr qint64 hideDelayMs = 150;
    static constexpr int minLines = 1;
    static constexpr int maxLines = 5;

    MentionTextField(std::shared_ptr<TextEditingController> controller, QList<MentionUser> users,
                     std::function<void()> onPaste, QWidget* parent = nullptr);
    ~MentionTextField() override;

    void setController(std::shared_ptr<TextEditingController> controller);
    const std::shared_ptr<TextEditingController>& controller() const { return m_controller; }
    void setUsers(QList<MentionUser> users) { m_users = std::move(users); }

    // The position of the "@" that starts the mention being typed at the end of `textBeforeCursor`, or -1:
    // the "@" must open the text or follow a space or line break, and no space or line break may follow it.
    static int findMentionTrigger(const QString& textBeforeCursor);
    // The first 8 users, in order, whose name contains `query` regardless of case.
    static QList<MentionUser> filterUsers(const QList<MentionUser>& users, const QString& query);

    // The people offered now; empty while the list is hidden.
    const QList<MentionUser>& suggestions() const { return m_suggestions; }
    // The floating list while it exists.
    QWidget* suggestionList() const;
    // Puts "@name " in place of the typed mention before the cursor.
    void selectUser(const MentionUser& user);

    // The context menu as the field shows it: paste first (running the paste flow), then the standard
    // items without their own paste.
    QMenu* createContextMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bind();
    void applyControllerValue();
    void writeBack();
    void onTextChanged();
    void showSuggestions();
    void hideSuggestions();
    void placeSuggestions();
    void updateHeight();

    std::shared_ptr<TextEditingController> m_controller;
    QMetaObject::Connection m_controllerConnection;
    QList<MentionUser> m_users;
    std::function<void()> m_onPaste;
    QList<MentionUser> m_suggestions;
    QPointer<MentionSuggestionList> m_list;
    QPointer<QWidget> m_listWindow;
    QList<QPointer<QWidget>> m_watched;
    ClockTimer* m_hideTimer = nullptr;
    int m_preeditLength = 0;
    bool m_syncing = false;
};
