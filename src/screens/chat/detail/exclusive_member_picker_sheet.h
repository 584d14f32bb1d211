#pragma once

#include "models/invite_player.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>
#include <vector>

class LocalSearchBar;
class QLabel;
class QListWidget;

// How a group member is named in the red-packet receiver picker.
namespace GroupMemberNames {
// The group nickname, else the nickname, trimmed.
QString memberNick(const InvitePlayer& member);
// "account(nick)", either one alone, or "-" without both.
QString formatAccountWithNick(const InvitePlayer& member);
// Whether the lower-cased, trimmed query occurs in the account or one of the nicknames; a blank query
// matches everyone.
bool matches(const InvitePlayer& member, const QString& query);
} // namespace GroupMemberNames

// The sheet that picks an exclusive red packet's receiver among a fixed list of members: a title, a search
// field and one row per matching member; tapping a row answers that member.
class ExclusiveMemberPickerSheet : public QWidget {
    Q_OBJECT
public:
    explicit ExclusiveMemberPickerSheet(std::vector<InvitePlayer> members, QWidget* parent = nullptr);

    // Shows the sheet over the window of `context`; the tapped member, or nothing when dismissed.
    static QCoro::Task<std::optional<InvitePlayer>> pick(QWidget* context, std::vector<InvitePlayer> members);

    void setQuery(const QString& query);
    const QString& query() const { return m_query; }
    // The rows' titles, in order.
    QStringList rowTitles() const;
    const std::vector<InvitePlayer>& shown() const { return m_shown; }
    QLabel* noMatchLabel() const { return m_noMatch; }
    LocalSearchBar* searchBar() const { return m_search; }
    // Set when a row was tapped.
    const std::optional<InvitePlayer>& chosen() const { return m_chosen; }
    void choose(int row);

Q_SIGNALS:
    void chosenMember();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::vector<InvitePlayer> m_members;
    std::vector<InvitePlayer> m_shown;
    std::optional<InvitePlayer> m_chosen;
    QString m_query;
    LocalSearchBar* m_search;
    QListWidget* m_list;
    QLabel* m_noMatch;
};
