/*
 * Lets the user narrow a list of members by typing and hands back the one tapped. rebuild()
 * filters the full list through GroupMemberNames::matches into m_shown and writes one row per
 * entry, so a row number is also an index into m_shown. A tap goes through choose(), which stores
 * the member and then signals; the coroutine pick() hears that signal, copies the member out and
 * finishes the hosting bottom sheet.
 */
#include "screens/chat/detail/exclusive_member_picker_sheet.h"

#include "l10n/conversation_screen_texts.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "widgets/bottom_sheet.h"
#include "widgets/local_search_bar.h"

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace GroupMemberNames {

// A nickname of spaces alone counts as missing: with "  " as hisNickName and " Ann " as nickName
// the result is "Ann". The result is empty when both are blank.
QString memberNick(const InvitePlayer& member) {
    const QString group = member.hisNickName.trimmed();
    return group.isEmpty() ? member.nickName.trimmed() : group;
}

QString formatAccountWithNick(const InvitePlayer& member) {
    const QString account = member.account.trimmed();
    const QString nick = memberNick(member);
    if (!account.isEmpty() && !nick.isEmpty()) {
        return account + u'(' + nick + u')';
    }
    if (!account.isEmpty()) {
        return account;
    }
    return nick.isEmpty() ? QStringLiteral("-") : nick;
}

bool matches(const InvitePlayer& member, const QString& query) {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) {
        return true;
    }
    // Both raw nicknames are searched, so a member whose row shows the group nickname is still
    // found by the other one, which the row does not display.
    return member.account.toLower().contains(q) || memberNick(member).toLower().contains(q) ||
           member.hisNickName.toLower().contains(q) || member.nickName.toLower().contains(q);
}

} // namespace GroupMemberNames

ExclusiveMemberPickerSheet::ExclusiveMemberPickerSheet(std::vector<InvitePlayer> members, QWidget* parent)
    : QWidget(parent)
    , m_members(std::move(members))
    , m_search(new LocalSearchBar(ConversationScreenTexts::memberSearchHint(), QMargins(16, 8, 16, 8),
                                  {[this](const QString& text) { setQuery(text); }, {}, {}}, this))
    , m_list(new QListWidget(this))
    , m_noMatch(new QLabel(ConversationScreenTexts::noMatchingMember(), this)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("exclusiveMemberPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, tokens.spacingMedium, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel(ConversationScreenTexts::pickExclusiveReceiver(), this);
    title->setTextFormat(Qt::PlainText);
    title->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                              tokens.spacingMedium);
    QFont font = title->font();
    font.setPixelSize(16);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    column->addWidget(m_search);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    m_list->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_list, 1);
    m_noMatch->setAlignment(Qt::AlignCenter);
    QPalette palette = m_noMatch->palette();
    palette.setColor(QPalette::WindowText, AppTheme::current().scheme.onSurfaceVariant);
    m_noMatch->setPalette(palette);
    // The list and this label have the same stretch, and rebuild() shows one and hides the other,
    // so whichever is visible fills the space below the divider.
    column->addWidget(m_noMatch, 1);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(m_list->row(item)); });
    rebuild();
}

QCoro::Task<std::optional<InvitePlayer>> ExclusiveMemberPickerSheet::pick(QWidget* context,
                                                                          std::vector<InvitePlayer> members) {
    auto* sheet = new ExclusiveMemberPickerSheet(std::move(members));
    std::optional<InvitePlayer> chosen;
    connect(sheet, &ExclusiveMemberPickerSheet::chosenMember, sheet, [sheet, &chosen] {
        // The choice is copied out before the host is told to finish, because pick() returns this
        // copy once the sheet has closed.
        chosen = sheet->chosen();
        if (BottomSheet* host = BottomSheet::of(sheet)) {
            host->finish(0);
        }
    });
    PageWait<std::optional<int>> showing = whilePageLives(context, BottomSheet::showContent(context, sheet));
    const std::optional<int> answer = co_await std::move(showing);
    // Only the presence of an answer counts, not its value: the 0 passed to finish() means that a
    // row was tapped, while a dismissed sheet gives no answer and so no member.
    co_return answer ? chosen : std::nullopt;
}

// The search field calls this as the user types, but other callers may too, so the text is also
// written back to the field.
void ExclusiveMemberPickerSheet::setQuery(const QString& query) {
    m_query = query;
    m_search->setText(query);
    rebuild();
}

QStringList ExclusiveMemberPickerSheet::rowTitles() const {
    QStringList titles;
    for (const InvitePlayer& member : m_shown) {
        titles << GroupMemberNames::formatAccountWithNick(member);
    }
    return titles;
}

void ExclusiveMemberPickerSheet::choose(int row) {
    if (row < 0 || row >= int(m_shown.size())) {
        return;
    }
    // Stored before the signal goes out, since the slot in pick() reads chosen() straight away.
    m_chosen = m_shown[size_t(row)];
    Q_EMIT chosenMember();
}

void ExclusiveMemberPickerSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Sixty per cent of the window's height.
    if (window()) {
        // Multiplying first keeps the integer result close: a height of 755 gives 4530 / 10 = 453,
        // where dividing first would give 450.
        setFixedHeight(window()->height() * 6 / 10);
    }
}

// Filtering starts from m_members each time, so shortening the query brings rows back, in their
// original order. m_shown must be complete before rowTitles() is called, as the titles are made
// from it.
void ExclusiveMemberPickerSheet::rebuild() {
    m_shown.clear();
    for (const InvitePlayer& member : m_members) {
        if (GroupMemberNames::matches(member, m_query)) {
            m_shown.push_back(member);
        }
    }
    m_list->clear();
    for (const QString& title : rowTitles()) {
        m_list->addItem(title);
    }
    m_list->setVisible(!m_shown.empty());
    m_noMatch->setVisible(m_shown.empty());
}
