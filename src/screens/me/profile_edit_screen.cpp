/*
 * Builds the profile form, fills it from the stored player record and saves the edits. The page is
 * a stack with a progress view at index 0 and the form at index 1; loadUser() switches to the form
 * once a record is found. saveProfile() sends the four editable texts, has refreshCurrentUser()
 * fetch the record again, stores the outcome and calls fill() to show it. m_user holds the record
 * behind the form, and m_saving keeps two saves from overlapping. Both coroutines started here are
 * detached, so saveProfile() checks a QPointer after each wait before it touches the page.
 */
#include "screens/me/profile_edit_screen.h"

#include "l10n/profile_texts.h"
#include "screens/profile/profile_widgets.h"
#include "session/storage_provider.h"
#include "state/profile_actions.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/account/profile_picture.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int kTopInset = 32;
constexpr int kRingWidth = 3; // the picture sits inside the ring

const QString kProfileEditScreenTag = QStringLiteral("ProfileEdit");
// Chinese in both languages.
const QString kAccountLabel = QStringLiteral("账号");
const QString kAccountHelper = QStringLiteral("账号不可修改");
const QString kNicknameLabel = QStringLiteral("昵称");

constexpr int kFieldIconSize = 20;

// The colour is read from the theme once, when the label is built.
QLabel* mutedLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QPalette muted = label->palette();
    muted.setColor(QPalette::WindowText, AppTheme::current().scheme.onSurfaceVariant);
    label->setPalette(muted);
    return label;
}

// A caption over the field with its icon in front; the helper text, when given, under it. The icon is named
// after the field ("<field>Icon").
QWidget* labelled(const QString& label, QWidget* field, const QString& icon,
                  const QString& helper = QString()) {
    // The field needs its object name before it comes here, since the icon's name is copied from
    // it: "editEmail" gives "editEmailIcon". The box's layout is the column, which lets the
    // constructor append the nickname counter under the field.
    const ThemeTokens& tokens = AppTheme::current();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(tokens.spacingSmall);
    auto* caption = new QLabel(label);
    caption->setTextFormat(Qt::PlainText);
    column->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->setSpacing(tokens.spacingMediumLarge);
    auto* picture = new QLabel;
    picture->setObjectName(field->objectName() + QStringLiteral("Icon"));
    picture->setFixedSize(kFieldIconSize, kFieldIconSize);
    picture->setPixmap(svgIconPixmap(icon, kFieldIconSize, AppTheme::current().scheme.onSurfaceVariant,
                                     field->devicePixelRatioF()));
    // Beside a one-line field it is centred; beside the long introduction it stays with the first line.
    const bool multiLine = qobject_cast<QLineEdit*>(field) == nullptr;
    // Any field that is not a QLineEdit counts as multi-line.
    row->addWidget(picture, 0, multiLine ? Qt::AlignTop : Qt::AlignVCenter);
    row->addWidget(field, 1);
    column->addLayout(row);
    if (!helper.isEmpty()) {
        column->addWidget(mutedLabel(helper));
    }
    return box;
}

} // namespace

// The widgets are built from top to bottom, and the order in which the two pages enter the stack
// matters: showsProgressOnly() and loadUser() address them by index. Widgets made without a parent
// get one when their layout or container takes them in.
ProfileEditScreen::ProfileEditScreen(AccountPageHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("ProfileEditScreen"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    root->addWidget(m_stack);
    m_stack->addWidget(ProfileWidgets::centredProgress());

    auto* page = new QWidget;
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    auto* bar = new AccountPageBar(ProfileTexts::editProfileTitle(), [this] {
        if (m_hooks.close) {
            m_hooks.close(QVariant());
        }
    });
    pageColumn->addWidget(bar);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(tokens.spacingExtraLarge, kTopInset, tokens.spacingExtraLarge,
                               tokens.spacingLarge);
    column->setSpacing(tokens.spacingLarge);
    // Stays empty until fill() puts the picture in; keeping a layout of its own lets the picture
    // be replaced without disturbing the rows below.
    m_avatarHolder = new QVBoxLayout;
    column->addLayout(m_avatarHolder);
    column->addSpacing(16);
    auto* heading = new QLabel(ProfileTexts::basicInformation());
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(16);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    column->addWidget(heading);
    m_account = new QLineEdit;
    m_account->setObjectName(QStringLiteral("editAccount"));
    m_account->setReadOnly(true);
    column->addWidget(
        labelled(kAccountLabel, m_account, QStringLiteral(":/icons/person.svg"), kAccountHelper));
    m_nickname = new QLineEdit;
    m_nickname->setObjectName(QStringLiteral("editNickname"));
    m_nickname->setMaxLength(nicknameMaxLength);
    QWidget* nickname = labelled(kNicknameLabel, m_nickname, QStringLiteral(":/icons/badge.svg"));
    m_nicknameCounter = mutedLabel(QString());
    m_nicknameCounter->setObjectName(QStringLiteral("editNicknameCounter"));
    m_nicknameCounter->setAlignment(Qt::AlignRight);
    nickname->layout()->addWidget(m_nicknameCounter);
    // The size counts UTF-16 units, the same measure setMaxLength uses, so the counter ends
    // exactly at the limit: "Anna" shows 4/50, and one emoji outside the basic plane adds 2.
    const auto count = [this](const QString& text) {
        m_nicknameCounter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(nicknameMaxLength));
    };
    // Sets 0/50 by hand, because filling in an empty nickname changes nothing and textChanged
    // would not fire.
    count(QString());
    connect(m_nickname, &QLineEdit::textChanged, this, count);
    column->addWidget(nickname);
    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("editEmail"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(labelled(ProfileTexts::emailLabel(), m_email, QStringLiteral(":/icons/mail.svg")));
    m_signature = new QLineEdit;
    m_signature->setObjectName(QStringLiteral("editSignature"));
    m_signature->setMaxLength(signatureMaxLength);
    m_signature->setPlaceholderText(ProfileTexts::bioHint());
    column->addWidget(
        labelled(ProfileTexts::bioLabel(), m_signature, QStringLiteral(":/icons/chat_bubble.svg")));
    m_introduction = new QPlainTextEdit;
    m_introduction->setObjectName(QStringLiteral("editIntroduction"));
    m_introduction->setPlaceholderText(ProfileTexts::introductionHint());
    // Six text lines plus 16 pixels: a line spacing of 20 gives 136.
    m_introduction->setFixedHeight(m_introduction->fontMetrics().lineSpacing() * 6 + 16);
    // QPlainTextEdit has no length limit of its own, so the text is cut after the change. With 503
    // units, setPlainText stores the first 500 and fires this handler again, which then finds 500
    // and stops. Replacing the text sends the cursor to the start, hence the move to the end.
    connect(m_introduction, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_introduction->toPlainText();
        if (text.size() > introductionMaxLength) {
            m_introduction->setPlainText(text.left(introductionMaxLength));
            m_introduction->moveCursor(QTextCursor::End);
        }
    });
    column->addWidget(
        labelled(ProfileTexts::introductionLabel(), m_introduction, QStringLiteral(":/icons/article.svg")));
    column->addSpacing(8);
    // The icon and label are children of the button, so that the ring can stand in the icon's place.
    const ColorScheme& colors = AppTheme::current().scheme;
    m_save = new QPushButton;
    m_save->setObjectName(QStringLiteral("editSave"));
    // The button itself has no text, only a child label, so assistive tools need the name set
    // here.
    m_save->setAccessibleName(ProfileTexts::saveChanges());
    // The lambda asks for the theme each time it is called instead of keeping colours from now.
    // The disabled rule takes effect through the button: disabling it in setSaving() disables its
    // child labels too.
    ProfileWidgets::styleFilled(m_save, [] {
        const ColorScheme& now = AppTheme::current().scheme;
        return QStringLiteral(" QLabel { color: %1; background: transparent; font-weight: 600; }"
                              " QLabel:disabled { color: %2; }")
            .arg(now.onPrimary.name(), now.outline.name());
    });
    auto* inside = new QHBoxLayout(m_save);
    inside->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                               tokens.spacingLarge);
    inside->setSpacing(tokens.spacingMedium);
    // This stretch and its twin after the label keep the icon or ring and the text centred as a
    // group.
    inside->addStretch(1);
    m_saveIcon = new QLabel;
    m_saveIcon->setObjectName(QStringLiteral("editSaveIcon"));
    m_saveIcon->setFixedSize(20, 20);
    m_saveIcon->setPixmap(
        svgIconPixmap(QStringLiteral(":/icons/save.svg"), 20, colors.onPrimary, devicePixelRatioF()));
    inside->addWidget(m_saveIcon);
    m_saveRing = new ProgressRing(20, 2);
    m_saveRing->setObjectName(QStringLiteral("editSaveRing"));
    m_saveRing->setColor(colors.outline);
    m_saveRing->hide();
    inside->addWidget(m_saveRing);
    auto* saveText = new QLabel(ProfileTexts::saveChanges());
    saveText->setObjectName(QStringLiteral("editSaveText"));
    saveText->setTextFormat(Qt::PlainText);
    inside->addWidget(saveText);
    inside->addStretch(1);
    for (QWidget* part : {static_cast<QWidget*>(m_saveIcon), static_cast<QWidget*>(m_saveRing),
                          static_cast<QWidget*>(saveText)}) {
        // Lets the mouse pass through the children, so a press on the icon or the text counts as a
        // press on the button.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(m_save, &QPushButton::clicked, this, [this] { spawnDetached(this, saveProfile(), kProfileEditScreenTag); });
    column->addWidget(m_save);
    column->addStretch(1);
    scroll->setWidget(content);
    pageColumn->addWidget(scroll, 1);
    m_stack->addWidget(page);
    // Has to stay last: loadUser() runs at once, and fill() writes to every field created above as
    // well as to the avatar holder.
    spawnDetached(this, loadUser(), kProfileEditScreenTag);
}

ProfileEditScreen::~ProfileEditScreen() = default;

bool ProfileEditScreen::showsProgressOnly() const {
    return m_stack->currentIndex() == 0;
}

// There is no wait inside, so the whole body finishes during the call. When the record is absent
// or unreadable, m_user stays empty, the progress view remains and saveProfile() refuses to run.
QCoro::Task<> ProfileEditScreen::loadUser() {
    try {
        m_user = StorageProvider::getPlayerInfo();
    } catch (const std::exception& e) {
        logDebug(kProfileEditScreenTag, QStringLiteral("stored user unreadable: %1").arg(QString::fromUtf8(e.what())));
    }
    if (m_user) {
        fill();
        m_stack->setCurrentIndex(1);
    }
    co_return;
}

// Runs after loading and again after each successful save, so it must replace what an earlier call
// left. A stored text longer than its field's limit appears cut: the line edits enforce their
// maximum, and the introduction is trimmed by its textChanged handler.
void ProfileEditScreen::fill() {
    const PlayerinfoModel user = m_user.value_or(PlayerinfoModel());
    m_account->setText(user.account);
    m_nickname->setText(user.nickName);
    m_email->setText(user.email);
    m_signature->setText(user.signature);
    m_introduction->setPlainText(user.introduction);
    // takeAt hands the item to the caller, and a layout item does not own its widget, so both are
    // deleted. Without this a second call would put another picture under the first.
    while (QLayoutItem* item = m_avatarHolder->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QString avatar = user.avatar.trimmed();
    // A blank avatar, spaces included, is passed as no avatar at all.
    auto* picture =
        new ProfilePictureWidget(avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar), 60);
    QColor ring = AppTheme::current().scheme.outline;
    ring.setAlphaF(0.2);
    auto* frame = new QFrame;
    // The radius in the style is half the side, 126 / 2 = 63, which turns the square into a
    // circle. Its 3px border and kRingWidth stand for the same width and have to change together.
    frame->setFixedSize(126, 126);
    // HexArgb keeps the transparency in the colour text: 0.2 of 255 is 51, so it starts with #33.
    // The default name() would drop the alpha and draw a solid ring.
    frame->setStyleSheet(QStringLiteral("QFrame { border: 3px solid %1; border-radius: 63px; }")
                             .arg(ring.name(QColor::HexArgb)));
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(kRingWidth, kRingWidth, kRingWidth, kRingWidth);
    inner->addWidget(picture, 0, Qt::AlignCenter);
    m_avatarHolder->addWidget(frame, 0, Qt::AlignHCenter);
}

// Gives nothing when the call fails or brings no record, and leaves the fallback to saveProfile().
// After the wait it touches no member, so it needs no check that the page still lives. An
// exception passes on to the caller's catch.
QCoro::Task<std::optional<PlayerinfoModel>> ProfileEditScreen::refreshCurrentUser() {
    PageWait<ApiResponse<PlayerinfoModel>> fetching =
        whilePageLives(this, ProfileActions::fetchPlayerInfo(0));
    const ApiResponse<PlayerinfoModel> response = co_await std::move(fetching);
    if (!response.success || !response.result) {
        co_return std::nullopt;
    }
    StorageProvider::savePlayerInfo(*response.result);
    co_return response.result;
}

QCoro::Task<> ProfileEditScreen::saveProfile() {
    // Without a record there is nothing to lay the edits over if the re-read fails, so an empty
    // m_user stops the save as well as one already running.
    if (!m_user || m_saving) {
        co_return;
    }
    QPointer self(this);
    setSaving(true);
    // These copies are both what is sent and what the fallback record is built from, so typing
    // during the wait cannot slip into the stored data.
    const QString nickname = m_nickname->text().trimmed();
    const QString email = m_email->text().trimmed();
    const QString signature = m_signature->text().trimmed();
    const QString introduction = m_introduction->toPlainText().trimmed();
    try {
        PageWait<ApiResponse<nlohmann::ordered_json>> updating =
            whilePageLives(this, ProfileActions::updateInfo(nickname, email, signature, introduction));
        const ApiResponse<nlohmann::ordered_json> response = co_await std::move(updating);
        if (!self) {
            co_return;
        }
        // The service's message is shown as it came; the page stays open with the typed values,
        // and control runs on to the common end.
        if (!response.success) {
            m_hooks.feedback(this, response.message);
        } else {
            PageWait<std::optional<PlayerinfoModel>> rereading = whilePageLives(this, refreshCurrentUser());
            std::optional<PlayerinfoModel> fresh = co_await std::move(rereading);
            if (!self) {
                co_return;
            }
            PlayerinfoModel::Changes sent;
            sent.nickName = nickname;
            sent.email = email;
            sent.signature = signature;
            sent.introduction = introduction;
            // A fresh record wins, because it holds what the service really kept. If the re-read
            // gave nothing, the four sent values go over the old record: a new nickname is taken
            // over while the account stays.
            const PlayerinfoModel stored = fresh ? *fresh : m_user->copyWith(sent);
            // Needed for the fallback record; a fresh one was already stored by
            // refreshCurrentUser().
            StorageProvider::savePlayerInfo(stored);
            m_user = stored;
            fill();
            // This path returns early, so it ends the saving state and signals on its own. The
            // close hook is last, and no member is used after it.
            setSaving(false);
            m_hooks.feedback(this, ProfileTexts::profileUpdated());
            Q_EMIT saveSettled();
            m_hooks.close(QVariant(true));
            co_return;
        }
    } catch (const std::exception& e) {
        // Not shown to the user: the save just ends.
        logDebug(kProfileEditScreenTag, QStringLiteral("save failed: %1").arg(QString::fromUtf8(e.what())));
        // The exception may arrive after the page is gone, so the steps below must not run then.
        if (!self) {
            co_return;
        }
    }
    setSaving(false);
    Q_EMIT saveSettled();
}

// Exactly one of icon and ring is visible. The text fields are not locked during a save.
void ProfileEditScreen::setSaving(bool on) {
    m_saving = on;
    m_save->setEnabled(!on);
    m_saveIcon->setVisible(!on);
    m_saveRing->setVisible(on);
}
