/*
 * Two pages for payout accounts: a list that shows, picks, edits and deletes them, and a form that
 * adds or changes one. The list keeps the last loaded accounts and redraws its rows from them; a
 * row either returns its account or opens the form, and a form that ends with true makes the list
 * load again. The form derives its look in one refresh step from a few members (type, rules,
 * picture address, uploading, saving), so code changing one of them must run that step afterwards.
 * Network work runs in coroutines started from clicks and constructors, and a page may be
 * destroyed while one waits, so they test a QPointer before touching members again.
 */
#include "screens/live/live_withdraw_accounts_screen.h"

#include "live/live_api.h"
#include "live/live_format.h"
#include "widgets/live/live_style.h"
#include "models/upload_config.h"
#include "platform/picked_file.h"
#include "repositories/upload_config_repository.h"
#include "services/media_cache_service.h"
#include "theme/app_theme.h"
#include "ui_platform/file_dialogs.h"
#include "uploads/storage_multipart_uploader.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/failure_classifier.h"
#include "utils/network_image_cache.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kAccAccountsTag = QStringLiteral("[LiveWithdrawAccounts]");
const QColor kAccOrange = QColor(0xFF, 0x8A, 0x00);
const QColor kAccTileGrey = QColor(0xF2, 0xF3, 0xF5);
constexpr int kAccPad = 16;
constexpr int kAccGap = 8;
constexpr int kAccSmallPx = 12;
constexpr int kAccQrTile = 120;
constexpr int kAccQrIcon = 36;
constexpr int kAccQrRadius = 8;
constexpr int kAccQrProgress = 28;
constexpr qreal kAccQrProgressStroke = 2.5;
constexpr int kAccMarkIcon = 20;
constexpr int kAccListBottomSpace = 88;

// What the form needs to know about one account type. `key` is compared with an account's
// `accountType`, and `numberMax` becomes the length limit of the number field while the type is
// chosen.
struct AccAccountType {
    QString key;
    QString label;
    QString numberLabel;
    int numberMax;
};

// A position in this list is also the id of the type's button in the form's button group, so both
// `changeType` and `refreshForm` go from id to entry by index. Reordering the entries moves the
// buttons along with them, but an id must never come from anywhere else.
const QList<AccAccountType>& accAccountTypes() {
    static const QList<AccAccountType> types{
        {QStringLiteral("bank"), QStringLiteral("银行卡"), QStringLiteral("银行卡号"), 32},
        {QStringLiteral("wechat"), QStringLiteral("微信"), QStringLiteral("微信号"), 256},
        {QStringLiteral("alipay"), QStringLiteral("支付宝"), QStringLiteral("支付宝账号"), 256},
        {QStringLiteral("crypto"), QStringLiteral("虚拟币"), QStringLiteral("钱包地址"), 256}};
    return types;
}

// The picture scaled to cover a square tile, centred, with the tile's rounded corners.
QPixmap accCoveredTile(const QImage& picture, int side, qreal dpr) {
    // The pixmap is painted in device pixels and rounded up, so the tile is never short of a
    // pixel: side 120 at ratio 1.5 gives 180 pixels, and the corner radius 8 becomes 12.
    const int px = int(std::ceil(side * dpr));
    QPixmap out(px, px);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, px, px), kAccQrRadius * dpr, kAccQrRadius * dpr);
    p.setClipPath(clip);
    // Expanding fits the shorter edge and lets the longer one overflow evenly. A 300x200 picture
    // on a 120 pixel tile becomes 180x120 and is drawn at x = (120 - 180) / 2 = -30, so 30 pixels
    // fall off each side.
    const QSize covered = picture.size().scaled(QSize(px, px), Qt::KeepAspectRatioByExpanding);
    p.drawImage(
        QRect((px - covered.width()) / 2, (px - covered.height()) / 2, covered.width(), covered.height()),
        picture);
    p.end();
    // The ratio is set only after painting. A painter opened on a pixmap that already has a ratio
    // would scale the coordinates above a second time.
    out.setDevicePixelRatio(dpr);
    return out;
}

// One segment of the type selector: the chosen one filled pink, the others grey, rounded only at the ends.
QString accSegmentStyle(int index, int count) {
    // With four segments, index 0 gets 8px on the left and 0 on the right, index 3 the reverse,
    // and 1 and 2 stay square, so the row reads as one bar. A single segment would be rounded on
    // both sides.
    const QString left = index == 0 ? QStringLiteral("8px") : QStringLiteral("0");
    const QString right = index == count - 1 ? QStringLiteral("8px") : QStringLiteral("0");
    const ThemeTokens& theme = AppTheme::current();
    // The rule for checked and disabled together comes last and is the more specific one. Without
    // it the plain disabled rule would grey the text of the chosen type while an existing account
    // is edited.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 8px;"
                          " border-top-left-radius: %3; border-bottom-left-radius: %3;"
                          " border-top-right-radius: %4; border-bottom-right-radius: %4; }"
                          " QPushButton:checked { background: %5; color: white; }"
                          " QPushButton:disabled { color: %6; }"
                          " QPushButton:checked:disabled { background: %7; color: white; }")
        .arg(kAccTileGrey.name(), theme.scheme.onSurface.name(), left, right, LiveStyle::accent.name(),
             theme.secondaryText.name(), LiveStyle::accent.lighter(140).name());
}

// The digits of a typed card number; a pasted "6222 0200 …" loses its spaces.
QString accCardDigits(const QString& typed) {
    QString digits;
    for (const QChar c : typed) {
        // Compares with the ASCII digits on purpose of range: full-width or other Unicode digits,
        // which QChar::isDigit would accept, are dropped like letters and spaces.
        if (c >= u'0' && c <= u'9') {
            digits += c;
        }
    }
    return digits;
}

// Shared by the filter on typing and the check in `save`, so both give the same reason.
const QString kAccCardDigitsOnly = QStringLiteral("银行卡号只能填写数字");

// The field's trimmed text, or nothing when it is empty or only spaces. The checks in `save` rely
// on this: a present value is never blank.
std::optional<QString> accValueOf(const QLineEdit* field) {
    const QString text = field->text().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A row that answers a click with `tapped`.
class AccTappableRow : public QWidget {
public:
    AccTappableRow(std::function<void()> tapped, QWidget* parent)
        : QWidget(parent)
        , m_tapped(std::move(tapped)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The click counts on release and only inside the row, so pressing and sliding off cancels it.
    // Labels in the row ignore mouse events, which therefore arrive here; the menu button handles
    // its own clicks.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_tapped();
        }
    }

private:
    std::function<void()> m_tapped;
};

} // namespace

// ---- The list

LiveWithdrawAccountsScreen::LiveWithdrawAccountsScreen(bool selectMode, std::optional<qint64> selectedId,
                                                       std::optional<LiveWithdrawHooks> hooks,
                                                       QWidget* parent)
    : LiveWithdrawPage(parent)
    , m_selectMode(selectMode)
    , m_selectedId(selectedId)
    , m_hooks(hooks ? std::move(*hooks) : LiveWithdrawHooks::defaults()) {
    setObjectName(QStringLiteral("LiveWithdrawAccountsScreen"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(PageHeader::rowWithBack(this, QStringLiteral("收款账号"), [this] { finish(); }));
    m_body = new QVBoxLayout;
    m_message = makeLiveLabel(QString(), this, 0, AppTheme::current().secondaryText);
    m_message->setObjectName(QStringLiteral("accountsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_message, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget(scroll);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, kAccListBottomSpace);
    m_rows->setSpacing(0);
    scroll->setWidget(m_list);
    m_body->addWidget(scroll, 1);
    outer->addLayout(m_body, 1);
    m_add = makeLiveSubmitButton(QStringLiteral("添加账号"), this);
    m_add->setObjectName(QStringLiteral("accountsAdd"));
    m_add->setIcon(QIcon(
        svgIconPixmap(QStringLiteral(":/icons/add.svg"), kAccMarkIcon, Qt::white, devicePixelRatioF())));
    connect(m_add, &QPushButton::clicked, this,
            [this] { spawnDetached(this, edit(std::nullopt), kAccAccountsTag); });
    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(kAccPad, kAccGap, kAccPad, kAccPad);
    addRow->addWidget(m_add);
    outer->addLayout(addRow);
    // Drawn once before the load has an answer, which puts the loading text on the page.
    rebuild();
    spawnDetached(this, load(), kAccAccountsTag);
}

LiveWithdrawAccountsScreen::~LiveWithdrawAccountsScreen() = default;

// Fetches the accounts and redraws. Success replaces the list and clears the error; a failure only
// stores its text and leaves `m_accounts` as it was, and `rebuild` decides from the two what to
// show.
QCoro::Task<> LiveWithdrawAccountsScreen::load() {
    QPointer self(this);
    try {
        PageWait<QList<LiveWithdrawAccount>> loading = whilePageLives(this, LiveApi::withdrawAccounts());
        QList<LiveWithdrawAccount> accounts = co_await std::move(loading);
        if (!self) {
            co_return;
        }
        m_accounts = std::move(accounts);
        m_error.reset();
    } catch (...) {
        if (!self) {
            co_return;
        }
        m_error = shownFailureText(std::current_exception());
    }
    // Reached after success and failure alike, and only while the page still exists, since both
    // paths above return once `self` is null.
    rebuild();
}

QString LiveWithdrawAccountsScreen::deleteQuestion(const LiveWithdrawAccount& account) {
    return QStringLiteral("确定删除该") + account.typeLabel() + QStringLiteral("账号？");
}

// The account rows from top to bottom. The stretch at the end of the layout has no widget and is
// skipped.
QList<QWidget*> LiveWithdrawAccountsScreen::rows() const {
    QList<QWidget*> out;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (QWidget* w = m_rows->itemAt(i)->widget()) {
            out << w;
        }
    }
    return out;
}

// isVisible() is false as long as the page itself is not on screen, while isHidden() tells only
// whether the label was hidden explicitly. Testing the latter as well gives the text before the
// page is shown too.
QString LiveWithdrawAccountsScreen::bodyText() const {
    return m_message->isVisible() || !m_message->isHidden() ? m_message->text() : QString();
}

// Redraws the list from `m_accounts`, which has three states: absent (never loaded, shows the
// loading or error text), empty (asks for a first account) and filled (shows rows). The message
// and the scroll area are never shown together.
void LiveWithdrawAccountsScreen::rebuild() {
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // takeAt() hands over the layout item but not its widget, which stays a child of
            // `m_list`. It is hidden at once because deleteLater() keeps it alive until the event
            // loop runs, and it would otherwise linger under the new rows.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const bool hasRows = m_accounts && !m_accounts->isEmpty();
    m_message->setHidden(hasRows);
    // The scroll area put `m_list` into its viewport, so the parent's parent is the scroll area
    // itself. Wrapping `m_list` in another widget would make this hide the wrong one.
    m_list->parentWidget()->parentWidget()->setHidden(!hasRows);
    if (!m_accounts) {
        // Only a list never loaded shows the error; a later failed reload keeps the rows.
        m_message->setText(m_error.value_or(QStringLiteral("加载中…")));
        return;
    }
    if (m_accounts->isEmpty()) {
        m_message->setText(QStringLiteral("还没有收款账号，请先添加"));
        return;
    }
    for (const LiveWithdrawAccount& account : *m_accounts) {
        m_rows->addWidget(buildRow(account));
    }
    // Keeps a short list at the top. It is added on each redraw because the loop above takes it
    // out along with the rows.
    m_rows->addStretch(1);
}

QWidget* LiveWithdrawAccountsScreen::buildRow(const LiveWithdrawAccount& account) {
    // The account is captured by value here and in the menu actions below: a reload replaces
    // `m_accounts`, so a reference into it could dangle.
    auto* row = new AccTappableRow([this, account] { tap(account); }, m_list);
    row->setObjectName(QStringLiteral("accountRow"));
    row->setProperty("accountId", account.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kAccPad, kAccGap, kAccPad, kAccGap);
    if (m_selectMode) {
        // Without a selected id no row is marked; an id that is no longer in the list has the same
        // effect.
        const bool selected = m_selectedId && *m_selectedId == account.id;
        row->setProperty("selected", selected);
        auto* mark = new QLabel(row);
        mark->setPixmap(svgIconPixmap(
            selected ? QStringLiteral(":/icons/check_circle.svg")
                     : QStringLiteral(":/icons/circle_outline.svg"),
            kAccMarkIcon, selected ? LiveStyle::accent : AppTheme::current().scheme.outlineVariant,
            devicePixelRatioF()));
        line->addWidget(mark);
    }
    auto* texts = new QVBoxLayout;
    auto* titleLine = new QHBoxLayout;
    auto* title =
        makeLiveLabel(account.typeLabel() + QStringLiteral("  ") + account.realName.value_or(QString()), row);
    title->setObjectName(QStringLiteral("accountTitle"));
    titleLine->addWidget(title);
    if (account.isDefault) {
        auto* tag = makeLiveLabel(QStringLiteral("默认"), row, kAccSmallPx, LiveStyle::accent);
        tag->setObjectName(QStringLiteral("accountDefault"));
        titleLine->addWidget(tag);
    }
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    auto* subtitle = makeLiveLabel(account.summary(), row, 0, AppTheme::current().secondaryText);
    subtitle->setObjectName(QStringLiteral("accountSummary"));
    texts->addWidget(subtitle);
    // The waiting time is only displayed. `tap` does not look at it, so in select mode an account
    // in its protection period is still returned to whoever opened the page.
    if (account.isCoolingDown()) {
        auto* cooling = makeLiveLabel(
            QStringLiteral("新账号保护期，%1 后可提现").arg(formatLiveTime(account.availableTime)), row,
            kAccSmallPx, kAccOrange);
        cooling->setObjectName(QStringLiteral("accountCooling"));
        texts->addWidget(cooling);
    }
    line->addLayout(texts, 1);
    auto* more = new QToolButton(row);
    more->setObjectName(QStringLiteral("accountMenu"));
    more->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/more_vert.svg"), kAccMarkIcon,
                                      AppTheme::current().secondaryText, devicePixelRatioF())));
    more->setAutoRaise(true);
    more->setPopupMode(QToolButton::InstantPopup);
    // The icon already says it opens a menu.
    more->setStyleSheet(
        QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(more);
    menu->addAction(QStringLiteral("编辑"), this,
                    [this, account] { spawnDetached(this, edit(account), kAccAccountsTag); });
    menu->addAction(QStringLiteral("删除"), this,
                    [this, account] { spawnDetached(this, remove(account), kAccAccountsTag); });
    more->setMenu(menu);
    line->addWidget(more);
    return row;
}

// In select mode the account becomes the page's result and closes it; otherwise the tap does the
// same as the menu's edit action.
void LiveWithdrawAccountsScreen::tap(const LiveWithdrawAccount& account) {
    if (m_selectMode) {
        finish(QVariant::fromValue(account));
        return;
    }
    spawnDetached(this, edit(account), kAccAccountsTag);
}

// Opens the form, empty when `account` is absent, and waits for its result. The argument is taken
// by value so that it lives in the coroutine and not in the row or menu that started it.
QCoro::Task<> LiveWithdrawAccountsScreen::edit(std::optional<LiveWithdrawAccount> account) {
    QPointer self(this);
    PageWait<QVariant> editing =
        whilePageLives(this, m_hooks.push(this, new LiveWithdrawAccountEditScreen(account, m_hooks)));
    const QVariant saved = co_await std::move(editing);
    // The form finishes with true after a save and also after a save whose outcome is unknown. An
    // empty QVariant reads as false, so leaving without a result does not reload the list.
    if (self && saved.toBool()) {
        PageWait<> loading = whilePageLives(this, load());
        co_await std::move(loading);
    }
}

// Asks, deletes, then reloads; the row goes away only through the reload, never by editing
// `m_accounts` here.
QCoro::Task<> LiveWithdrawAccountsScreen::remove(LiveWithdrawAccount account) {
    QPointer self(this);
    PageWait<bool> asking =
        whilePageLives(this, m_hooks.confirm(this, QStringLiteral("删除收款账号"), deleteQuestion(account)));
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) {
        co_return;
    }
    try {
        PageWait<> deleting = whilePageLives(this, LiveApi::deleteWithdrawAccount(account.id));
        co_await std::move(deleting);
    } catch (...) {
        if (!self) {
            co_return;
        }
        m_hooks.feedback(this, shownFailureText(std::current_exception()));
        // A failure known to have changed nothing ends here with the rows as they were. Only an
        // unknown outcome falls through to the reload.
        if (FailureClassifier::ofException(std::current_exception()) != FailureKind::unknownOutcome) {
            co_return;
        }
        // The account may be gone already: the list shows what the service has.
    }
    // The deletion was another wait, so the page is tested again before it is used.
    if (self) {
        PageWait<> loading = whilePageLives(this, load());
        co_await std::move(loading);
    }
}

// ---- The editor

LiveWithdrawAccountEditScreen::LiveWithdrawAccountEditScreen(std::optional<LiveWithdrawAccount> account,
                                                             std::optional<LiveWithdrawHooks> hooks,
                                                             QWidget* parent)
    : LiveWithdrawPage(parent)
    , m_account(std::move(account))
    , m_hooks(hooks ? std::move(*hooks) : LiveWithdrawHooks::defaults())
    , m_type(m_account ? m_account->accountType : QStringLiteral("bank"))
    , m_qrCodeUrl(m_account ? m_account->qrCodeUrl : std::nullopt) {
    // `m_type` starts as the account's own type, or as bank for a new one. Together with the
    // picture address it is set before the widgets exist, and `refreshForm` reads both at the end
    // of this constructor.
    setObjectName(QStringLiteral("LiveWithdrawAccountEditScreen"));
    setAutoFillBackground(true);
    const QColor grey = AppTheme::current().secondaryText;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(PageHeader::rowWithBack(
        this, m_account ? QStringLiteral("编辑收款账号") : QStringLiteral("添加收款账号"),
        [this] { finish(); }));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(kAccPad, kAccPad, kAccPad, kAccPad);
    column->setSpacing(kAccGap);

    m_types = new QButtonGroup(this);
    m_types->setExclusive(true);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (int i = 0; i < accAccountTypes().size(); ++i) {
        auto* segment = new QPushButton(accAccountTypes()[i].label, form);
        segment->setObjectName(QStringLiteral("type_") + accAccountTypes()[i].key);
        segment->setCheckable(true);
        segment->setChecked(accAccountTypes()[i].key == m_type);
        // The type can be chosen only for a new account; an existing one keeps its type.
        segment->setEnabled(!m_account);
        segment->setStyleSheet(accSegmentStyle(i, int(accAccountTypes().size())));
        m_types->addButton(segment, i);
        segments->addWidget(segment, 1);
    }
    // idClicked comes from clicks and not from setChecked(), so `refreshForm` can check a button
    // without calling `changeType` again.
    connect(m_types, &QButtonGroup::idClicked, this,
            [this](int id) { changeType(accAccountTypes()[id].key); });
    column->addLayout(segments);

    m_certHint = makeLiveLabel(QStringLiteral("请先在「申请提现」页完成实名认证，收款人需与实名一致"), form,
                               kAccSmallPx, kAccOrange);
    m_certHint->setObjectName(QStringLiteral("accountCertHint"));
    column->addWidget(m_certHint);
    m_cooldownHint = makeLiveLabel(QString(), form, kAccSmallPx, grey);
    m_cooldownHint->setObjectName(QStringLiteral("accountCooldownHint"));
    column->addWidget(m_cooldownHint);

    // Creates a label with its field below it and stores both through the member pointers passed
    // by reference. The order of these calls is the order on the form, and the label text is set
    // afterwards, here or in `refreshForm`.
    const auto field = [&](QLabel*& label, QLineEdit*& edit, const QString& name, int maxLength) {
        label = makeLiveLabel(QString(), form, kAccSmallPx, grey);
        edit = new QLineEdit(form);
        edit->setObjectName(name);
        edit->setMaxLength(maxLength);
        column->addWidget(label);
        column->addWidget(edit);
    };
    field(m_realNameLabel, m_realName, QStringLiteral("accountRealName"), 32);
    m_lockNote = makeLiveLabel(QStringLiteral("已与实名信息绑定"), form, kAccSmallPx, grey);
    m_lockNote->setObjectName(QStringLiteral("accountLockNote"));
    column->addWidget(m_lockNote);
    field(m_networkLabel, m_network, QStringLiteral("accountNetwork"), 32);
    m_networkLabel->setText(QStringLiteral("币种网络"));
    m_network->setPlaceholderText(QStringLiteral("如 USDT-TRC20"));
    // The limit of 256 holds only until `refreshForm` sets the one of the current type, for
    // example 32 for a bank card.
    field(m_accountNoLabel, m_accountNo, QStringLiteral("accountNo"), 256);
    field(m_bankNameLabel, m_bankName, QStringLiteral("accountBankName"), 64);
    m_bankNameLabel->setText(QStringLiteral("开户银行"));
    field(m_bankBranchLabel, m_bankBranch, QStringLiteral("accountBankBranch"), 128);
    m_bankBranchLabel->setText(QStringLiteral("开户支行（选填）"));
    // A card number is typed as digits; what else is typed is dropped, and the host is told why.
    connect(m_accountNo, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited is sent for typing and pasting but not for setText(), so replacing the text
        // below does not call this handler again. Other types keep their letters.
        if (m_type != u"bank") {
            return;
        }
        const QString digits = accCardDigits(text);
        if (digits == text) {
            return;
        }
        // Read before setText(), which moves the cursor to the end. The new position is the count
        // of digits left of the old one: with "6222 0200" and the cursor at 6, the left part "6222
        // 0" holds 5 digits, so the cursor goes to 5.
        const int cursor = m_accountNo->cursorPosition();
        m_accountNo->setText(digits);
        m_accountNo->setCursorPosition(int(accCardDigits(text.left(cursor)).size()));
        m_hooks.feedback(this, kAccCardDigitsOnly);
    });

    m_qrBox = new QWidget(form);
    auto* qrColumn = new QVBoxLayout(m_qrBox);
    qrColumn->setContentsMargins(0, 0, 0, 0);
    qrColumn->addWidget(makeLiveLabel(QStringLiteral("收款二维码"), m_qrBox, kAccSmallPx, grey));
    auto* qrLine = new QHBoxLayout;
    m_qrTile = new QPushButton(m_qrBox);
    m_qrTile->setObjectName(QStringLiteral("accountQrTile"));
    m_qrTile->setFixedSize(kAccQrTile, kAccQrTile);
    m_qrTile->setIconSize(QSize(kAccQrIcon, kAccQrIcon));
    m_qrTile->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; border-radius: 8px; }")
            .arg(kAccTileGrey.name()));
    connect(m_qrTile, &QPushButton::clicked, this,
            [this] { spawnDetached(this, pickQr(), kAccAccountsTag); });
    m_qrProgress = new ProgressRing(kAccQrProgress, kAccQrProgressStroke, m_qrTile);
    m_qrProgress->setColor(LiveStyle::accent);
    // The ring is a child of the tile outside any layout, so it is centred by hand: (120 - 28) / 2
    // = 46.
    m_qrProgress->move((kAccQrTile - kAccQrProgress) / 2, (kAccQrTile - kAccQrProgress) / 2);
    m_qrProgress->hide();
    qrLine->addWidget(m_qrTile);
    m_qrRemove = new QPushButton(QStringLiteral("移除"), m_qrBox);
    m_qrRemove->setObjectName(QStringLiteral("accountQrRemove"));
    m_qrRemove->setFlat(true);
    connect(m_qrRemove, &QPushButton::clicked, this, [this] { removeQr(); });
    qrLine->addWidget(m_qrRemove);
    qrLine->addStretch(1);
    qrColumn->addLayout(qrLine);
    column->addWidget(m_qrBox);

    m_default = new QCheckBox(QStringLiteral("设为默认收款账号"), form);
    m_default->setObjectName(QStringLiteral("accountDefaultSwitch"));
    m_default->setChecked(m_account && m_account->isDefault);
    column->addWidget(m_default);
    m_save = makeLiveSubmitButton(QStringLiteral("保存"), form);
    m_save->setObjectName(QStringLiteral("accountSave"));
    connect(m_save, &QPushButton::clicked, this, [this] { spawnDetached(this, save(), kAccAccountsTag); });
    column->addWidget(m_save);
    column->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    // setText() does not trigger the digit filter, so a saved card number containing other
    // characters appears as it is and is caught in `save`.
    if (m_account) {
        m_realName->setText(m_account->realName.value_or(QString()));
        m_accountNo->setText(m_account->accountNo.value_or(QString()));
        m_bankName->setText(m_account->bankName.value_or(QString()));
        m_bankBranch->setText(m_account->bankBranch.value_or(QString()));
        m_network->setText(m_account->network.value_or(QString()));
    }
    // The form is complete without rules; they arrive later and only add the hints and the name
    // lock.
    refreshForm();
    spawnDetached(this, loadRules(), kAccAccountsTag);
}

LiveWithdrawAccountEditScreen::~LiveWithdrawAccountEditScreen() = default;

QList<QPushButton*> LiveWithdrawAccountEditScreen::typeButtons() const {
    QList<QPushButton*> buttons;
    for (QAbstractButton* b : m_types->buttons()) {
        // The cast holds because the constructor puts nothing but QPushButtons into the group.
        buttons << static_cast<QPushButton*>(b);
    }
    return buttons;
}

QCoro::Task<> LiveWithdrawAccountEditScreen::loadRules() {
    QPointer self(this);
    std::optional<LiveWithdrawRules> rules;
    try {
        PageWait<LiveWithdrawRules> loading = whilePageLives(this, LiveApi::withdrawRules());
        rules = co_await std::move(loading);
    } catch (...) {
        // Without rules the form goes on without the name lock and the hints.
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_rules = rules;
    refreshForm();
    // `refreshForm` makes the name field read-only and this fills it, so the two go together
    // whenever the rules or the type change.
    applyLockedName();
}

// The certified name the payee must have, or nothing when the user may type one. It takes loaded
// rules that require certification, a certified user and a type other than crypto; if one of these
// is missing, the name is free.
std::optional<QString> LiveWithdrawAccountEditScreen::lockedName() const {
    if (m_rules && m_rules->requireCert && m_rules->certified && m_type != u"crypto") {
        return m_rules->certRealName;
    }
    return std::nullopt;
}

// Overwrites whatever the field holds when a name is locked and leaves it alone otherwise. After
// switching from WeChat to crypto the certified name therefore stays in the field, but can be
// edited.
void LiveWithdrawAccountEditScreen::applyLockedName() {
    if (const std::optional<QString> name = lockedName()) {
        m_realName->setText(*name);
    }
}

void LiveWithdrawAccountEditScreen::changeType(const QString& type) {
    // Set first, because both calls below read `m_type`.
    m_type = type;
    refreshForm();
    applyLockedName();
}

// Drops the address in the form only; the service learns of it with the next save.
void LiveWithdrawAccountEditScreen::removeQr() {
    m_qrCodeUrl.reset();
    refreshForm();
}

// Brings the widgets in line with the members. It may run at any time and repeatedly, and apart
// from the number field's limit it does not alter what was typed.
void LiveWithdrawAccountEditScreen::refreshForm() {
    const bool bank = m_type == u"bank";
    const bool crypto = m_type == u"crypto";
    for (int i = 0; i < accAccountTypes().size(); ++i) {
        if (accAccountTypes()[i].key == m_type) {
            m_types->button(i)->setChecked(true);
            m_accountNoLabel->setText(accAccountTypes()[i].numberLabel);
            // QLineEdit cuts text that exceeds a new limit: a 40 character number entered for
            // Alipay has 32 left after switching to the bank type, and switching back does not
            // restore it.
            m_accountNo->setMaxLength(accAccountTypes()[i].numberMax);
        }
    }
    // Only a hint for on-screen keyboards; the digits themselves are enforced by the textEdited
    // handler and by `save`.
    m_accountNo->setInputMethodHints(bank ? Qt::ImhDigitsOnly : Qt::ImhNone);
    m_certHint->setVisible(m_rules && m_rules->requireCert && !m_rules->certified && !crypto);
    const bool cooldown = m_rules && m_rules->accountCooldownHours > 0;
    m_cooldownHint->setVisible(cooldown);
    if (cooldown) {
        m_cooldownHint->setText(
            (m_account ? QStringLiteral("修改") : QStringLiteral("新增")) +
            QStringLiteral("收款信息后需等待 %1 小时才能用于提现").arg(m_rules->accountCooldownHours));
    }
    const bool locked = lockedName().has_value();
    // The label follows the checks in `save`: the name is mandatory for a bank account and
    // optional otherwise, unless it is locked and already filled in.
    m_realNameLabel->setText(bank || locked ? QStringLiteral("收款人姓名")
                                            : QStringLiteral("收款人姓名（选填）"));
    m_realName->setReadOnly(locked);
    m_lockNote->setVisible(locked);
    m_networkLabel->setVisible(crypto);
    m_network->setVisible(crypto);
    m_bankNameLabel->setVisible(bank);
    m_bankName->setVisible(bank);
    m_bankBranchLabel->setVisible(bank);
    m_bankBranch->setVisible(bank);
    m_qrBox->setVisible(!bank);
    const std::optional<QString> address = liveMediaUrl(m_qrCodeUrl);
    const bool picture = address.has_value();
    // Must come before the icon size and icon below, as both depend on `m_qrPicture`, which this
    // call may clear or fill from the cache.
    followQrPicture(address);
    m_qrTile->setEnabled(!m_uploading);
    m_qrProgress->setVisible(m_uploading);
    m_qrTile->setIconSize(!m_uploading && !m_qrPicture.isNull() ? QSize(kAccQrTile, kAccQrTile)
                                                                : QSize(kAccQrIcon, kAccQrIcon));
    m_qrTile->setIcon(qrTileIcon());
    m_qrTile->setProperty("hasPicture", picture);
    // Depends on the address and not on the loaded image, so a code whose picture cannot be
    // displayed can still be removed.
    m_qrRemove->setVisible(picture && !m_uploading);
    m_save->setEnabled(!m_saving && !m_uploading);
    m_save->setText(m_saving ? QStringLiteral("保存中…") : QStringLiteral("保存"));
}

// Asks for the ring's own hidden flag, so the answer is also right while the page is not on
// screen.
bool LiveWithdrawAccountEditScreen::showsUploadProgress() const {
    return !m_qrProgress->isHidden();
}

QIcon LiveWithdrawAccountEditScreen::qrTileIcon() const {
    if (m_uploading) {
        // An empty icon leaves the tile to the progress ring.
        return {};
    }
    if (!m_qrPicture.isNull()) {
        return QIcon(accCoveredTile(m_qrPicture, kAccQrTile, devicePixelRatioF()));
    }
    // The image icon stands for a picture that is loading, failed or may not be fetched by itself.
    return QIcon(svgIconPixmap(liveMediaUrl(m_qrCodeUrl) ? QStringLiteral(":/icons/image.svg")
                                                         : QStringLiteral(":/icons/composer_image.svg"),
                               kAccQrIcon, AppTheme::current().secondaryText, devicePixelRatioF()));
}

// Keeps `m_qrPicture` matching the address. `m_qrPictureUrl` is the address last followed, and it
// also tells a late answer whether it is still wanted.
void LiveWithdrawAccountEditScreen::followQrPicture(const std::optional<QString>& address) {
    // Shown without a tap, so only from the configured providers.
    std::optional<QString> fetchable = address;
    if (fetchable &&
        !MediaCacheService::mayFetch(QUrl(*fetchable), MediaCacheService::FetchOrigin::automatic)) {
        fetchable.reset();
    }
    // An unchanged address ends here. This matters because the loader below calls `refreshForm`,
    // which calls this method again; without the return a failed picture would be requested over
    // and over.
    if (fetchable == m_qrPictureUrl) {
        return;
    }
    m_qrPictureUrl = fetchable;
    m_qrPicture = QImage();
    m_qrPictureLoading = false;
    if (!fetchable) {
        return;
    }
    if (std::optional<QImage> cached = NetworkImageCache::instance().cached(*fetchable)) {
        // No refresh is needed for a cached picture, since `refreshForm` is the caller and sets
        // the icon right after this returns.
        m_qrPicture = *cached;
        return;
    }
    m_qrPictureLoading = true;
    // The lambda captures nothing and gets the page and the address as parameters. Parameters are
    // copied into the coroutine, whereas captures would vanish with the temporary lambda at its
    // first wait.
    spawnDetached(
        this,
        [](QPointer<LiveWithdrawAccountEditScreen> self, QString url) -> QCoro::Task<> {
            PageWait<std::optional<QImage>> loading =
                whilePageLives(self, NetworkImageCache::instance().load(url));
            const std::optional<QImage> image = co_await std::move(loading);
            // A picture removed or replaced meanwhile is not shown.
            if (!self || self->m_qrPictureUrl != url) {
                co_return;
            }
            self->m_qrPictureLoading = false;
            // A load without an image leaves a null picture, for which `qrTileIcon` falls back to
            // the image icon.
            self->m_qrPicture = image.value_or(QImage());
            self->refreshForm();
        }(QPointer<LiveWithdrawAccountEditScreen>(this), *fetchable),
        kAccAccountsTag);
}

// Builds the account from the form with only the fields its type uses. Text left in hidden fields
// is not sent: a bank name typed before switching to WeChat is dropped, and so is a picture
// address after switching to bank. A new account has id 0.
LiveWithdrawAccount LiveWithdrawAccountEditScreen::accountToSave() const {
    LiveWithdrawAccount a;
    a.id = m_account ? m_account->id : 0;
    a.accountType = m_type;
    a.realName = accValueOf(m_realName);
    a.accountNo = accValueOf(m_accountNo);
    if (m_type == u"bank") {
        a.bankName = accValueOf(m_bankName);
        a.bankBranch = accValueOf(m_bankBranch);
    } else {
        a.qrCodeUrl = m_qrCodeUrl;
    }
    if (m_type == u"crypto") {
        a.network = accValueOf(m_network);
    }
    a.isDefault = m_default->isChecked();
    return a;
}

// Checks the input, sends it and closes the page on success. The flags at the top repeat what the
// disabled button already prevents, so a second call while one is running does nothing.
QCoro::Task<> LiveWithdrawAccountEditScreen::save() {
    if (m_saving || m_uploading) {
        co_return;
    }
    const LiveWithdrawAccount account = accountToSave();
    const bool bank = account.accountType == u"bank";
    // The branch is not among the required fields; its label calls it optional.
    if (bank && (!account.realName || !account.accountNo || !account.bankName)) {
        m_hooks.feedback(this, QStringLiteral("请填写收款人姓名、卡号和开户银行"));
        co_return;
    }
    // Letters reach the field from another type's number or from an account saved before.
    if (bank && accCardDigits(*account.accountNo) != *account.accountNo) {
        m_hooks.feedback(this, kAccCardDigitsOnly);
        co_return;
    }
    if (account.accountType == u"crypto" && !account.network) {
        m_hooks.feedback(this, QStringLiteral("请填写币种网络，如 USDT-TRC20"));
        co_return;
    }
    // For the types other than bank a number or a code is enough: WeChat with only a picture
    // passes, as does a wallet address without one. A blank address counts as no picture.
    if (!bank && !account.accountNo && !(account.qrCodeUrl && !account.qrCodeUrl->trimmed().isEmpty())) {
        m_hooks.feedback(this, QStringLiteral("请填写收款账号或上传收款二维码"));
        co_return;
    }
    QPointer self(this);
    // The account was already read from the form above, so later typing does not change what is
    // sent. The refresh disables the save button and shows that saving is under way.
    m_saving = true;
    refreshForm();
    const LiveWithdrawHooks hooks = m_hooks;
    bool saved = false;
    bool unknown = false;
    QString failure;
    try {
        PageWait<> saving = whilePageLives(this, LiveApi::saveWithdrawAccount(account));
        co_await std::move(saving);
        saved = true;
    } catch (...) {
        failure = shownFailureText(std::current_exception());
        unknown = FailureClassifier::ofException(std::current_exception()) == FailureKind::unknownOutcome;
    }
    if (!self) {
        co_return;
    }
    if (unknown) {
        // The account may have been saved: back on the list, which reloads what the service has, rather
        // than a form ready to add it a second time.
        hooks.feedback(this, failure);
        // `m_saving` stays set on this path, so the button remains disabled until the page is
        // gone.
        finish(true);
        co_return;
    }
    // The outcome is known from here on. After a failure the form is usable again with its input
    // intact, so the user can correct it and retry.
    m_saving = false;
    refreshForm();
    if (saved) {
        finish(true);
    } else {
        hooks.feedback(this, failure);
    }
}

// Lets the user pick an image, uploads it and stores its address in `m_qrCodeUrl`. The address
// reaches the account only when the form is saved.
QCoro::Task<> LiveWithdrawAccountEditScreen::pickQr() {
    if (m_uploading) {
        co_return;
    }
    QPointer self(this);
    FileDialogs::OpenOptions options;
    options.type = FileDialogs::FileType::image;
    options.extensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                          QStringLiteral("webp")};
    QList<PickedFile> picked;
    try {
        PageWait<QList<PickedFile>> picking =
            whilePageLives(this, FileDialogs::instance().pickFiles(this, options));
        picked = co_await std::move(picking);
    } catch (...) {
        if (self) {
            m_hooks.feedback(this, QStringLiteral("上传失败：") + shownFailureText(std::current_exception()));
        }
        co_return;
    }
    // An empty choice, as from a cancelled dialog, ends quietly and keeps the present picture.
    if (picked.isEmpty() || !self) {
        co_return;
    }
    const PickedFile file = picked.first();
    const LiveWithdrawHooks hooks = m_hooks;
    // Set only after a file is chosen, so an open dialog does not block saving. It covers both
    // loading the configuration and the upload.
    m_uploading = true;
    refreshForm();
    try {
        PageWait<std::optional<UploadConfig>> loading =
            whilePageLives(this, UploadConfigRepository::loadCachedOrRefresh());
        const std::optional<UploadConfig> config = co_await std::move(loading);
        const std::optional<UploadDirectUpload> direct = config ? config->directUpload : std::nullopt;
        // Only a multipart configuration can be used. Its absence is reported without returning,
        // so that the end of the method still resets the uploading state.
        if (!direct || !direct->isMultipart()) {
            if (self) {
                hooks.feedback(this, QStringLiteral("上传配置不可用"));
            }
        } else {
            StorageMultipartUploader::UploadOptions upload;
            upload.biz = QStringLiteral("live");
            PageWait<std::optional<UploadedMediaRef>> uploading =
                whilePageLives(this, StorageMultipartUploader().uploadFile(
                *direct, file.name, file.size, QStringLiteral("image"),
                UploadSource{file.path, file.bytes.value_or(QByteArray())}, upload));
            const std::optional<UploadedMediaRef> uploaded = co_await std::move(uploading);
            if (uploaded && self) {
                m_qrCodeUrl = UploadConfig::resolveMediaUrl(uploaded->path, uploaded->providerKey);
            }
        }
    } catch (...) {
        if (self) {
            hooks.feedback(this, QStringLiteral("上传失败：") + shownFailureText(std::current_exception()));
        }
    }
    // The common end for success, missing configuration and failure alike. The refresh enables the
    // buttons again and, through `followQrPicture`, starts showing a newly stored address.
    if (self) {
        m_uploading = false;
        refreshForm();
    }
}
