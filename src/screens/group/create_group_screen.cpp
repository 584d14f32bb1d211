/*
 * Collects a name, description, avatar and members, and creates either a plain group or, when the
 * page was opened for a community, a sub-group of it. The avatar upload, the member picker and
 * submit() are coroutines started by button clicks; they keep their progress in m_uploading and
 * m_submitting, which refreshState() turns into button texts and enabled states. m_selected is the
 * only record of the chosen members: the picker replaces it, chips remove from it, and
 * rebuildChips() redraws it. After creation the hub is told first, then the page moves to the chat
 * list or closes with true.
 */
#include "screens/group/create_group_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "models/upload_config.h"
#include "paths/app_routes.h"
#include "repositories/community_repository.h"
#include "repositories/group_repository.h"
#include "screens/chat/detail/chat_detail_pages.h"
#include "session/avatar_upload_result.h"
#include "session/common_util.h"
#include "session/storage_provider.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_toast.h"
#include "widgets/button_styles.h"
#include "widgets/elided_label.h"
#include "widgets/flow_layout.h"
#include "widgets/growing_text_edit.h"
#include "widgets/page_header.h"
#include "widgets/svg_icon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kCreateGroupScreenTag = QStringLiteral("[CreateGroup]");

constexpr int kDescriptionMinLines = 2;
constexpr int kDescriptionMaxLines = 4;
constexpr int kChipNameMaxWidth = 120;
constexpr int kRowIconSize = 22;
constexpr int kChipCloseSize = 14;

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kCreateGroups;
const CommunityRepository kCreateCommunities;

// Opens the friend picker over the given widget and waits until it is closed. The answer is
// nullopt if opening reports false or if the page closed without a pick, which is different from a
// pick of no one.
QCoro::Task<std::optional<std::vector<PlayerinfoModel>>> pickOverWindow(QWidget* context,
                                                                        GroupInviteScreen::Args args,
                                                                        QPointer<ChatStore> store,
                                                                        QPointer<SignalRProvider> hub) {
    auto* page = new GroupInviteScreen(std::move(args), store.data(), hub.data());
    // Shared between the signal handler and this coroutine, so the handler stays valid whichever
    // of the two ends first.
    auto picked = std::make_shared<std::optional<std::vector<PlayerinfoModel>>>();
    PageWait<bool> opening =
        whilePageLives(
            context, ChatDetailPages::open(context, page, [page, picked](std::function<void()> close) {
            // The page is also the receiver, so the connection ends with it.
            QObject::connect(page, &GroupInviteScreen::picked, page,
                             [picked, close](const std::vector<PlayerinfoModel>& friends) {
                                 *picked = friends;
                                 // Stored first, closed second: closing lets the wait below end,
                                 // and the answer has to be there by then.
                                 close();
                             });
        }));
    const bool done = co_await std::move(opening);
    co_return done ? *picked : std::nullopt;
}

// Each id once, in the order first seen.
std::vector<qint64> distinct(const std::vector<qint64>& ids) {
    std::vector<qint64> out;
    // The set only answers whether an id was seen; the vector keeps the order. For 7, 3, 7, 5 the
    // result is 7, 3, 5.
    QSet<qint64> seen;
    for (const qint64 id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            out.push_back(id);
        }
    }
    return out;
}

// Best effort: the group exists whatever the hub says, so a failure is only logged.
QCoro::Task<> notifyMembersAdded(QPointer<SignalRProvider> hub, qint64 communityId, qint64 groupId,
                                 std::vector<qint64> added) {
    // Holds the error until after the catch block, where it is logged; nothing is thrown on to the
    // caller, so submit() goes on to its success path.
    std::exception_ptr failure;
    try {
        if (!hub) {
            // Thrown to reach the same logging as a failed call, since the catch below takes it.
            throw std::runtime_error("no hub connection");
        }
        // The caller passes 0 for a plain group, so a real community id selects the community
        // message.
        if (communityId >= 1) {
            std::vector<qint64> ids = added;
            const std::optional<PlayerinfoModel> me = StorageProvider::getPlayerInfo();
            if (me && me->id > 0) {
                // The community message also names the current user, who isn't necessarily among
                // the picked members. If he is, distinct() drops the repeat: added 5, 7 with own
                // id 5 gives 5, 7, 5 and then 5, 7.
                ids.push_back(me->id);
            }
            PageWait<bool> telling =
                whilePageLives(
                    hub, hub->hub().notifyCommunityMembersAdded(communityId, groupId, distinct(ids)));
            co_await std::move(telling);
        } else if (!added.empty()) {
            PageWait<> telling =
                whilePageLives(hub, hub->hub().notifyGroupMembersAdded(groupId, std::move(added)));
            co_await std::move(telling);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kCreateGroupScreenTag, QStringLiteral("notify members added failed: ") + errorText(failure));
    }
}

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// For labels laid over a button: they let mouse events through, so a click on the icon or text
// reaches the button beneath. Returns the same label so the call can wrap a constructor.
QLabel* passThrough(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

CreateGroupScreen::Hooks CreateGroupScreen::defaultHooks(const AppContext* context) {
    Hooks hooks;
    hooks.toast = [](const QString& text) { AppToast::instance().show(text); };
    // Weak pointers, because the hooks are copied and can outlive the context's objects; the
    // picker then gets null instead of a dangling pointer.
    QPointer<ChatStore> store = context ? context->chatStore : nullptr;
    QPointer<SignalRProvider> hub = context ? context->signalR : nullptr;
    hooks.pickMembers = [store, hub](QWidget* over, GroupInviteScreen::Args args) {
        return pickOverWindow(over, std::move(args), store, hub);
    };
    hooks.pickAvatar = [](QWidget* over, QString title) { return pickAndCropSquareAvatar(over, title); };
    hooks.go = [](const QString& location) {
        if (Router* router = AppRoutes::router()) {
            router->go(location);
        }
    };
    hooks.pop = [](const QVariant& value) {
        // Does nothing without a router or when there is no page to go back to.
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop(value);
        }
    };
    return hooks;
}

// Builds the form once. The order near the end matters: rebuildChips() and refreshState() use the
// avatar button, member row, chip area and submit button, so they run after all of these exist.
CreateGroupScreen::CreateGroupScreen(const AppContext* context, std::optional<qint64> communityId,
                                     std::optional<Hooks> hooks, QWidget* parent)
    : QWidget(parent)
    , m_store(context ? context->chatStore : nullptr)
    , m_hub(context ? context->signalR : nullptr)
    , m_communityId(communityId)
    , m_hooks(hooks ? std::move(*hooks) : defaultHooks(context))
    , m_back(PageHeader::backButton(this)) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("CreateGroupScreen"));
    setProperty("communityId", QString::number(this->communityId()));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = PageHeader::row();
    header->setSpacing(tokens.spacingSmall);
    header->addWidget(m_back);
    header->addWidget(PageHeader::title(GroupTexts::createTitle(l10n), this));
    header->addStretch(1);
    column->addLayout(header);
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_hooks.pop) {
            m_hooks.pop(QVariant());
        }
    });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingLarge,
                                tokens.spacingLarge);
    content->setSpacing(tokens.spacingLarge);

    auto* card = new QFrame(body);
    card->setObjectName(QStringLiteral("createGroupCard"));
    // The rule is tied to the object name because QLabel is itself a QFrame: a bare QFrame
    // selector would draw the border and background round the labels inside the card as well.
    card->setStyleSheet(QStringLiteral("QFrame#createGroupCard { background: %1; border: 1px solid %2;"
                                       " border-radius: %3px; }")
                            .arg(tokens.cardColor.name(QColor::HexArgb), colors.outlineVariant.name())
                            .arg(tokens.cardRadius));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                                   tokens.spacingLarge);
    cardColumn->setSpacing(tokens.spacingMedium);

    // Name: required, Enter goes on to the description.
    cardColumn->addWidget(fieldLabel(GroupTexts::nameLabel(l10n), card));
    m_name = new QLineEdit(card);
    m_name->setObjectName(QStringLiteral("groupName"));
    // Lifts the default limit of QLineEdit, 32767 characters, so a long name isn't cut without
    // notice.
    m_name->setMaxLength(std::numeric_limits<int>::max());
    cardColumn->addWidget(m_name);
    m_nameError = new QLabel(GroupTexts::required(l10n), card);
    m_nameError->setObjectName(QStringLiteral("groupNameError"));
    m_nameError->setTextFormat(Qt::PlainText);
    m_nameError->setStyleSheet(QStringLiteral("color: %1;").arg(colors.error.name()));
    // Shown only once submit() finds the name blank, so an untouched form doesn't open with an
    // error.
    m_nameError->hide();
    cardColumn->addWidget(m_nameError);

    // Description: 2 to 4 lines high, Enter breaks the line.
    cardColumn->addWidget(fieldLabel(GroupTexts::descriptionLabel(l10n), card));
    m_description = new QPlainTextEdit(card);
    m_description->setObjectName(QStringLiteral("groupDescription"));
    // Otherwise Tab would type a tab character and keyboard users couldn't leave the field with
    // it.
    m_description->setTabChangesFocus(true);
    cardColumn->addWidget(m_description);
    connect(m_name, &QLineEdit::returnPressed, m_description, [this] { m_description->setFocus(); });
    // Typing clears the error as soon as there is something other than blanks; submit() trims in
    // the same way, so the two agree on what an empty name is.
    connect(m_name, &QLineEdit::textEdited, this, [this] {
        if (!m_name->text().trimmed().isEmpty()) {
            m_nameError->hide();
        }
    });
    keepLinesBetween(m_description, kDescriptionMinLines, kDescriptionMaxLines);

    // Avatar: the uploaded picture, else the group icon; the button uploads.
    m_avatarBox = new QVBoxLayout;
    m_avatarBox->setSpacing(tokens.spacingMedium);
    cardColumn->addSpacing(tokens.spacingSmall);
    cardColumn->addLayout(m_avatarBox);
    m_avatarButton = new QPushButton(card);
    m_avatarButton->setObjectName(QStringLiteral("groupAvatarUpload"));
    makeOutlined(m_avatarButton);
    connect(m_avatarButton, &QPushButton::clicked, this,
            [this] { spawnDetached(this, uploadAvatar(), kCreateGroupScreenTag); });
    // Places the picture and the button in the avatar box, so the button has to exist by now.
    rebuildAvatar();

    // Members: the row opens the picker; chips under it, one per member.
    auto* members = new QFrame(card);
    members->setObjectName(QStringLiteral("createGroupMembers"));
    members->setStyleSheet(
        QStringLiteral("QFrame#createGroupMembers { border: 1px solid %1; border-radius: %2px; }")
            .arg(colors.outlineVariant.name())
            .arg(tokens.inputRadius));
    auto* membersColumn = new QVBoxLayout(members);
    membersColumn->setContentsMargins(tokens.spacingSmall, tokens.spacingSmall, tokens.spacingSmall,
                                      tokens.spacingSmall);
    membersColumn->setSpacing(tokens.spacingSmall);
    // The whole row is one button with its own layout of labels; each label passes the mouse
    // through so the row reacts everywhere.
    m_membersRow = new QPushButton(members);
    m_membersRow->setObjectName(QStringLiteral("groupMembersRow"));
    m_membersRow->setFlat(true);
    m_membersRow->setCursor(Qt::PointingHandCursor);
    m_membersRow->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto* rowLine = new QHBoxLayout(m_membersRow);
    rowLine->setContentsMargins(tokens.spacingMedium, tokens.spacingMedium, tokens.spacingSmall,
                                tokens.spacingMedium);
    rowLine->setSpacing(tokens.spacingMediumLarge);
    const qreal dpr = devicePixelRatioF();
    auto* addIcon = passThrough(new QLabel(m_membersRow));
    addIcon->setPixmap(
        svgIconPixmap(QStringLiteral(":/icons/person_add.svg"), kRowIconSize, colors.primary, dpr));
    rowLine->addWidget(addIcon);
    rowLine->addWidget(passThrough(new QLabel(GroupTexts::inviteMembers(l10n), m_membersRow)), 1);
    m_memberCount = passThrough(new QLabel(m_membersRow));
    m_memberCount->setObjectName(QStringLiteral("groupMemberCount"));
    m_memberCount->setTextFormat(Qt::PlainText);
    rowLine->addWidget(m_memberCount);
    auto* chevron = passThrough(new QLabel(m_membersRow));
    chevron->setPixmap(svgIconPixmap(QStringLiteral(":/icons/chevron_right.svg"), kRowIconSize,
                                     colors.onSurfaceVariant, dpr));
    rowLine->addWidget(chevron);
    // A push button takes its size hint from its own text and icon, not from a layout inside it.
    // Without this minimum the row could be too low for its labels.
    m_membersRow->setMinimumHeight(rowLine->sizeHint().height());
    connect(m_membersRow, &QPushButton::clicked, this,
            [this] { spawnDetached(this, pickMembers(), kCreateGroupScreenTag); });
    membersColumn->addWidget(m_membersRow);
    m_chips = new QWidget(members);
    m_chips->setObjectName(QStringLiteral("groupMemberChips"));
    // The flow layout belongs to m_chips; rebuildChips() empties and refills it while the widget
    // itself stays.
    m_chipFlow = new FlowLayout(tokens.spacingMedium, tokens.spacingMedium, m_chips);
    m_chipFlow->setContentsMargins(tokens.spacingMedium, 0, tokens.spacingMedium, tokens.spacingMedium);
    membersColumn->addWidget(m_chips);
    cardColumn->addSpacing(tokens.spacingSmall);
    cardColumn->addWidget(members);
    content->addWidget(card);

    m_submit = new QPushButton(body);
    m_submit->setObjectName(QStringLiteral("groupSubmit"));
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setMinimumHeight(44);
    connect(m_submit, &QPushButton::clicked, this,
            [this] { spawnDetached(this, submit(), kCreateGroupScreenTag); });
    content->addWidget(m_submit);
    content->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    rebuildChips();
    refreshState();
}

CreateGroupScreen::~CreateGroupScreen() = default;

// The ids in the order of m_selected, which is the order in which they are sent.
QList<qint64> CreateGroupScreen::selectedIds() const {
    QList<qint64> ids;
    for (const PlayerinfoModel& member : m_selected) {
        ids.append(member.id);
    }
    return ids;
}

// Picks the name shown on a chip. The remark carried by the member itself comes first; only if it
// is blank is the store asked, and without a store it stays empty. The account and nickname go
// along for the final choice.
QString CreateGroupScreen::displayNameOf(const PlayerinfoModel& member) const {
    QString remark = member.contactNickName.trimmed();
    if (remark.isEmpty() && m_store) {
        remark = m_store->contactRemarkOf(member.id);
    }
    return CommonUtil::resolveDisplayName(member.account, remark, member.nickName);
}

void CreateGroupScreen::showToast(const QString& text) const {
    if (m_hooks.toast) {
        m_hooks.toast(text);
    }
}

// Brings texts and enabled states in line with the two progress flags and the member count. It
// creates nothing, so call it after each change to any of them.
void CreateGroupScreen::refreshState() {
    const AppLocalizations& l10n = AppLocalizations::current();
    const ColorScheme& colors = AppTheme::current().scheme;
    m_avatarButton->setText(m_uploading ? GroupTexts::uploading(l10n) : GroupTexts::uploadAvatar(l10n));
    m_avatarButton->setEnabled(!m_uploading);
    const int count = int(m_selected.size());
    m_memberCount->setText(GroupTexts::selectedCount(l10n, count));
    // The count takes the primary colour from one member on, and the muted one at zero.
    m_memberCount->setStyleSheet(
        QStringLiteral("color: %1;").arg((count >= 1 ? colors.primary : colors.onSurfaceVariant).name()));
    m_membersRow->setEnabled(!m_submitting);
    // Looked up by object name on each call, because the chips are rebuilt and no list of their
    // buttons is kept.
    for (QToolButton* remove : m_chips->findChildren<QToolButton*>(QStringLiteral("memberChipRemove"))) {
        remove->setEnabled(!m_submitting);
    }
    m_submit->setText(m_submitting ? GroupTexts::submitting(l10n) : GroupTexts::submit(l10n));
    // Submitting waits for a running upload; otherwise the group would be created without the
    // picture the user just chose.
    m_submit->setEnabled(!m_submitting && !m_uploading);
}

// Replaces the picture widget instead of updating it, since its address is given at construction.
// Called once while building and again after each successful upload.
void CreateGroupScreen::rebuildAvatar() {
    if (m_avatar) {
        m_avatarBox->removeWidget(m_avatar);
        delete m_avatar;
    }
    // Without a stored path there is no address, and the widget is left with the group icon it is
    // given as fallback.
    const std::optional<QString> url =
        m_avatarPath.isEmpty() ? std::nullopt : UploadConfig::resolveAvatarUrl(m_avatarMedia);
    m_avatar =
        new ProfilePictureWidget(url, avatarRadius, std::nullopt, ProfilePictureWidget::groupIcon.toString(),
                                 m_avatarButton->parentWidget());
    m_avatar->setObjectName(QStringLiteral("groupAvatar"));
    // Index 0 keeps the picture above the button on later calls too, when the button is already in
    // the box.
    m_avatarBox->insertWidget(0, m_avatar, 0, Qt::AlignHCenter);
    // True on the first call only: the button is added once, while the picture is replaced each
    // time.
    if (m_avatarBox->indexOf(m_avatarButton) < 0) {
        m_avatarBox->addWidget(m_avatarButton, 0, Qt::AlignHCenter);
    }
}

// Throws away all chips and makes one for each selected member, then hides the area if there are
// none so it takes no space.
void CreateGroupScreen::rebuildChips() {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& colors = tokens.scheme;
    while (QLayoutItem* item = m_chipFlow->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once but deleted later, because this can run inside the click handler of a
            // chip's own remove button; deleting the chip here would destroy the sender during its
            // signal.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and the item is separate from the
        // widget it held.
        delete item;
    }
    for (const PlayerinfoModel& member : m_selected) {
        const QString name = displayNameOf(member);
        auto* chip = new QFrame(m_chips);
        chip->setObjectName(QStringLiteral("memberChip"));
        chip->setProperty("memberId", member.id);
        chip->setStyleSheet(QStringLiteral("QFrame#memberChip { background: %1; border-radius: 14px; }")
                                .arg(colors.secondaryContainer.name()));
        auto* line = new QHBoxLayout(chip);
        line->setContentsMargins(tokens.spacingSmall, tokens.spacingSmall, tokens.spacingMedium,
                                 tokens.spacingSmall);
        line->setSpacing(tokens.spacingSmall);
        // A missing address and one made of blanks are treated alike: both give nullopt below, so
        // the fallback is used.
        const QString avatar = member.avatarUrl().value_or(QString()).trimmed();
        auto* picture = new ProfilePictureWidget(
            avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar), chipAvatarRadius,
            name.isEmpty() ? QStringLiteral("?") : name, ProfilePictureWidget::personIcon.toString(), chip);
        picture->setObjectName(QStringLiteral("memberChipAvatar"));
        line->addWidget(picture);
        auto* label = new ElidedLabel(chip);
        label->setObjectName(QStringLiteral("memberChipName"));
        // Its size policy ignores the text: the chip is as wide as the name, up to the limit.
        label->setFixedWidth(std::min(label->fontMetrics().horizontalAdvance(name) + 2, kChipNameMaxWidth));
        label->setFullText(name);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSecondaryContainer.name()));
        line->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("memberChipRemove"));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIconSize(QSize(kChipCloseSize, kChipCloseSize));
        remove->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), kChipCloseSize,
                                            colors.onSecondaryContainer, devicePixelRatioF())));
        // The handler keeps the id, not the member, since m_selected can be replaced or shortened
        // while the chip is still there.
        const qint64 id = member.id;
        connect(remove, &QToolButton::clicked, this, [this, id] { removeMember(id); });
        line->addWidget(remove);
        m_chipFlow->addWidget(chip);
    }
    m_chips->setVisible(!m_selected.empty());
}

void CreateGroupScreen::removeMember(qint64 memberId) {
    // The members are already part of the request under way, so the chips must not drift from what
    // was sent.
    if (m_submitting) {
        return;
    }
    // Removes every entry with this id; an id that isn't selected changes nothing.
    std::erase_if(m_selected, [memberId](const PlayerinfoModel& member) { return member.id == memberId; });
    rebuildChips();
    refreshState();
}

// Lets the user pick and crop a picture, uploads it and keeps the result for submit(). Whatever
// goes wrong, the earlier avatar stays, because the members change only on success.
QCoro::Task<> CreateGroupScreen::uploadAvatar() {
    if (m_uploading || !m_hooks.pickAvatar) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    QPointer self(this);
    PageWait<std::optional<SquaredAvatarPick>> picking =
        whilePageLives(this, m_hooks.pickAvatar(this, GroupTexts::cropAvatarTitle(l10n)));
    std::optional<SquaredAvatarPick> pick = co_await std::move(picking);
    // Cancelling the picker ends here without a message, and no flag has been set yet that would
    // need resetting.
    if (!self || !pick) {
        co_return;
    }
    // Set only after the pick, so the button shows progress for the upload and not while the user
    // is still choosing.
    m_uploading = true;
    refreshState();
    std::exception_ptr failure;
    try {
        PageWait<AvatarUploadResult> uploading =
            whilePageLives(this, uploadSquaredAvatar(QStringLiteral("groupAvatar"), std::move(*pick)));
        const AvatarUploadResult result = co_await std::move(uploading);
        // The page can go during the upload as well, so the check is repeated after this second
        // wait, before any member is written.
        if (!self) {
            co_return;
        }
        if (result.success()) {
            // The media object is what submit() sends; the path only decides whether the picture
            // or the icon is drawn. Both are set before rebuildAvatar() reads them.
            m_avatarMedia = *result.avatarMedia;
            m_avatarPath = result.avatarMedia->path.trimmed();
            rebuildAvatar();
            showToast(GroupTexts::avatarUploaded(l10n));
        } else {
            // A refusal without a reason is reported as a general upload failure; the size limit
            // goes along for the message.
            showToast(
                describeAvatarUploadFail(result.failReason.value_or(AvatarUploadFailReason::uploadFailed),
                                         result.maxSizeMb, &AppLocalizations::current()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kCreateGroupScreenTag, QStringLiteral("avatar upload failed: ") + errorText(failure));
        // The log line is written even when the page is gone, but the toast goes through its
        // members and needs it alive.
        if (self) {
            showToast(shownFailureText(failure));
        }
    }
    // Reached after success, refusal and exception alike, so the button can't stay stuck in its
    // uploading state.
    if (self) {
        m_uploading = false;
        refreshState();
    }
}

// Opens the picker with the present selection ticked and takes over its answer. It is refused
// during a submit, when the list has already been sent.
QCoro::Task<> CreateGroupScreen::pickMembers() {
    if (m_submitting || !m_hooks.pickMembers) {
        co_return;
    }
    GroupInviteScreen::Args args;
    // The picker is only to return the choice: there is no group yet to invite anyone into.
    args.selectOnly = true;
    args.initialSelection = m_selected;
    QPointer self(this);
    PageWait<std::optional<std::vector<PlayerinfoModel>>> picking =
        whilePageLives(this, m_hooks.pickMembers(this, std::move(args)));
    std::optional<std::vector<PlayerinfoModel>> picked = co_await std::move(picking);
    // Left by its back arrow, the picker keeps the selection; an answer, even empty, replaces it.
    if (!self || !picked) {
        co_return;
    }
    // Replaced, not merged, since the picker started from the old selection: 3 and 5 going in and
    // 5 and 8 coming back means 3 was unticked.
    m_selected = std::move(*picked);
    rebuildChips();
    refreshState();
}

// Checks the name, creates the group, tells the hub and then leaves the page. Only creation
// decides success; a failed hub message is swallowed by notifyMembersAdded(). The early returns
// after a refusal reset m_submitting themselves, because they skip the common end of the
// coroutine.
QCoro::Task<> CreateGroupScreen::submit() {
    if (m_submitting) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::current();
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        m_nameError->show();
        co_return;
    }
    m_nameError->hide();
    const QString descript = m_description->toPlainText().trimmed();
    // Name, description, ids and target are read before the first wait, so the request and the
    // later notification speak of the same values.
    const QList<qint64> ids = selectedIds();
    const qint64 communityId = this->communityId();
    const bool subGroup = isSubGroup();
    // The feedback still shows when the page goes meanwhile.
    const Hooks hooks = m_hooks;
    // A weak copy of its own, so the hub can be handed on without going through the page.
    const QPointer<SignalRProvider> hub = m_hub;
    QPointer self(this);
    m_submitting = true;
    refreshState();
    std::exception_ptr failure;
    try {
        ApiResponse<qint64> response;
        if (subGroup) {
            PageWait<ApiResponse<qint64>> creating =
                whilePageLives(
                    this, kCreateCommunities.createSubGroup(communityId, name, descript, m_avatarMedia, ids));
            response = co_await std::move(creating);
        } else {
            Json players = Json::array();
            for (const qint64 id : ids) {
                players.push_back(id);
            }
            // The avatar key is sent even without a picture, as a JSON null, and the description
            // may be an empty string; only the name is required.
            Json body{{"name", name.toStdString()},
                      {"descript", descript.toStdString()},
                      {"avatarMedia", m_avatarMedia ? m_avatarMedia->toJson() : Json()},
                      {"playerIds", std::move(players)}};
            PageWait<ApiResponse<qint64>> creating =
                whilePageLives(this, kCreateGroups.createGroup(std::move(body)));
            response = co_await std::move(creating);
        }
        // Everything up to the end of the refusal handling uses members, so a page that has gone
        // stops here.
        if (!self) {
            co_return;
        }
        if (!response.success) {
            showToast(response.message);
            m_submitting = false;
            refreshState();
            co_return;
        }
        const qint64 groupId = response.result.value_or(0);
        // A success without a usable id is a failure as well: there is nothing to announce or
        // open. The service's message is preferred, with a general text when it is empty.
        if (groupId < 1) {
            showToast(response.message.isEmpty() ? GroupTexts::createFailed(l10n) : response.message);
            m_submitting = false;
            refreshState();
            co_return;
        }
        // Only positive ids are announced to the hub, although the creation request carried the
        // list as it was: 0, 4, 9 is announced as 4, 9.
        std::vector<qint64> added;
        for (const qint64 id : ids) {
            if (id > 0) {
                added.push_back(id);
            }
        }
        PageWait<> telling =
            whilePageLives(
                this, notifyMembersAdded(hub, subGroup ? communityId : 0, groupId, std::move(added)));
        co_await std::move(telling);
        // Uses the local copy of the hooks and the current texts, so it needs nothing from the
        // page after the wait.
        if (hooks.toast) {
            hooks.toast(GroupTexts::createdSuccessfully(AppLocalizations::current()));
        }
        if (self && !subGroup) {
            if (ChatStore* store = m_store.data()) {
                // Entered into the store before the refresh, so the new group and its name are
                // known there while the room list is still being fetched.
                store->addCreatedGroup(groupId, name);
                PageWait<> refreshing = whilePageLives(this, store->refreshChatRooms());
                co_await std::move(refreshing);
            }
            // The refresh was another wait, so the page is checked again before it navigates away.
            if (self && hooks.go) {
                hooks.go(QStringLiteral("/chat"));
            }
        } else if (self && hooks.pop) {
            // A sub-group returns to the page that opened this one; true tells it that a group was
            // created.
            hooks.pop(QVariant(true));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Also reached when a step after the creation throws, such as the refresh of the chat rooms.
    if (failure) {
        logDebug(kCreateGroupScreenTag, QStringLiteral("create group failed: ") + errorText(failure));
        if (hooks.toast) {
            hooks.toast(shownFailureText(failure));
        }
    }
    // Switches the form back on after an exception; after a success it does the same if the page
    // is still alive.
    if (self) {
        m_submitting = false;
        refreshState();
    }
}
