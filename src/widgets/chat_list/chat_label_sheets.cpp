/*
 * Builds the bottom sheets for chat labels and waits for their answers as coroutines. The two
 * action sheets and the room picker close with an integer code, which the awaiting function turns
 * into a follow-up action or a list of rooms; a sheet closed without a code yields an empty
 * optional and does nothing more. The label picker works differently: a click goes to the store
 * while the sheet stays open, and the rows are rebuilt from a snapshot of the store's labels and
 * the room's label ids. Since a page or sheet can go away during a wait, the picker checks that it
 * still exists before it touches its own state again.
 */
#include "widgets/chat_list/chat_label_sheets.h"

#include "l10n/chat_list_texts.h"
#include "models/message_forward_display.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chat_list/chat_list_preview.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kLabelRowPaddingV = 6;

const QString kChatLabelSheetsTag = QStringLiteral("[ChatLabels]");

// Writes a colour in style sheet form with the alpha as a fraction: opaque black becomes
// `rgba(0,0,0,1)`.
QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

QLabel* titleLabel(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("sheetTitle"));
    // A label's name is user text, so it is shown literally and not read as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600; padding: 4px 24px 8px 24px;"));
    return title;
}

// One row of an action sheet; it closes the sheet with `code`.
QPushButton* actionRow(QWidget* parent, const QString& icon, const QString& text, QColor color, int code) {
    const ThemeTokens& theme = AppTheme::current();
    // Callers pass `{}` for the normal colour, which makes an invalid `QColor` and ends up as
    // `onSurface`.
    if (!color.isValid()) {
        color = theme.scheme.onSurface;
    }
    QColor disabled = theme.scheme.onSurface;
    disabled.setAlphaF(0.38);
    auto* row = new QPushButton(text, parent);
    row->setObjectName(QStringLiteral("bottomSheetAction"));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(52);
    row->setIcon(QIcon(svgIconPixmap(icon, 22, color, parent->devicePixelRatioF())));
    row->setIconSize(QSize(22, 22));
    row->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left;"
                                      " padding: 0 24px; font-size: 15px; }"
                                      " QPushButton:hover { background: %2; }"
                                      " QPushButton:disabled { color: %3; }")
                           .arg(rgba(color), rgba(theme.scheme.surfaceContainerHighest), rgba(disabled)));
    // `parent` is the sheet's content and also the connection's context, so the handler goes when
    // the content does. The sheet is looked up at click time because the content is not yet inside
    // one when the row is made.
    QObject::connect(row, &QPushButton::clicked, parent, [parent, code] {
        if (BottomSheet* sheet = BottomSheet::of(parent)) {
            sheet->finish(code);
        }
    });
    return row;
}

// Gives the height that the sheets' lists are capped against. Without a context it assumes 800,
// which makes the caps 360 px at 45 % and 440 px at 55 %.
int windowHeightOf(const QWidget* context) {
    const QWidget* window = context ? context->window() : nullptr;
    return window ? window->height() : 800;
}

} // namespace

QCoro::Task<> showCustomChatLabelActionsSheet(QWidget* context, ChatLabel label, SheetAction onRename,
                                              SheetAction onDelete) {
    // Built without a parent and handed to `BottomSheet::showContent`. The codes given to the
    // rows, 0 for rename and 1 for delete, must match the comparisons after the wait.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("customLabelActions"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleLabel(label.name, content));
    layout->addWidget(actionRow(content, QStringLiteral(":/icons/edit.svg"), ChatListTexts::rename(), {}, 0));
    layout->addWidget(actionRow(content, QStringLiteral(":/icons/delete.svg"), ChatListTexts::deleteAction(),
                                AppTheme::current().scheme.error, 1));
    PageWait<std::optional<int>> showing = whilePageLives(context, BottomSheet::showContent(context, content));
    const std::optional<int> chosen = co_await std::move(showing);
    // An empty optional equals neither 0 nor 1, so a dismissed sheet runs no action. The
    // `std::function` is tested as well, because calling an empty one throws.
    if (chosen == 0 && onRename) {
        // The action is called on this coroutine's own parameter and awaited here, so a lambda's
        // captures stay alive for as long as its coroutine runs.
        PageWait<> renaming = whilePageLives(context, onRename());
        co_await std::move(renaming);
    } else if (chosen == 1 && onDelete) {
        PageWait<> deleting = whilePageLives(context, onDelete());
        co_await std::move(deleting);
    }
}

QCoro::Task<> showChatLabelPlusSheet(QWidget* context, bool canManage, SheetAction onCreate,
                                     SheetAction onManage) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("labelPlusSheet"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(
        actionRow(content, QStringLiteral(":/icons/add.svg"), ChatListTexts::newLabel(), {}, 0));
    QPushButton* manage =
        actionRow(content, QStringLiteral(":/icons/tune.svg"), ChatListTexts::manageLabels(), {}, 1);
    // The row stays visible but greyed out when there is nothing to manage; a disabled button
    // emits no `clicked`, so code 1 cannot come from it.
    manage->setEnabled(canManage);
    layout->addWidget(manage);
    PageWait<std::optional<int>> showing = whilePageLives(context, BottomSheet::showContent(context, content));
    const std::optional<int> chosen = co_await std::move(showing);
    // Same scheme as the label actions: the code picks the action, and a dismissed sheet matches
    // neither branch. `canManage` is the value from the time the sheet opened and is not read
    // again.
    if (chosen == 0 && onCreate) {
        PageWait<> creating = whilePageLives(context, onCreate());
        co_await std::move(creating);
    } else if (chosen == 1 && canManage && onManage) {
        PageWait<> managing = whilePageLives(context, onManage());
        co_await std::move(managing);
    }
}

// ---- label picker of one room

ChatLabelPickerSheet::ChatLabelPickerSheet(ChatStore* store, ChatRoom room, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_room(std::move(room))
    , m_rowsBox(new QWidget) {
    setObjectName(QStringLiteral("chatLabelPickerSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleLabel(ChatListTexts::addToLabel(), this));
    auto* name = new QLabel(this);
    name->setObjectName(QStringLiteral("pickerRoomName"));
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-size: 12px; padding: 0 24px 8px 24px; color: %1;")
                            .arg(rgba(AppTheme::current().scheme.onSurfaceVariant)));
    // The name is shortened to 320 px once, here; it is not measured again when the sheet changes
    // its width.
    name->setText(name->fontMetrics().elidedText(ShownText::cut(m_room.name, ShownText::nameChars), Qt::ElideRight, 320));
    layout->addWidget(name);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pickerRows"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    scroll->setWidget(m_rowsBox);
    layout->addWidget(scroll);
    // The store may be null. The sheet then shows the text for no labels, and `handleChanged`
    // refuses every toggle.
    if (m_store) {
        connect(m_store, &ChatStore::changed, this, &ChatLabelPickerSheet::rebuildIfChanged);
    }
    rebuild();
}

QString ChatLabelPickerSheet::labelTitle(const ChatLabel& label) {
    return label.kind == ChatLabelKind::favorites ? ChatListTexts::filterFavorites() : label.name;
}

void ChatLabelPickerSheet::rebuildIfChanged() {
    if (!m_store) {
        return;
    }
    // The store's signal does not say what changed, so what the rows depend on is compared with
    // the snapshot from the last `rebuild`. Without this, an unrelated change would replace the
    // checkboxes under the user's pointer.
    if (m_store->chatLabelsRevision() != m_shownRevision || m_store->chatLabels() != m_shownLabels ||
        m_store->labelIdsForRoom(m_room) != m_shownIds) {
        rebuild();
    }
}

void ChatLabelPickerSheet::rebuild() {
    const ThemeTokens& tokens = AppTheme::current();
    // The snapshot is taken before the rows are made, and the rows are made from it alone.
    // `titles`, `isChecked` and `showsNoLabels` answer from the same snapshot, so they agree with
    // what is on screen even if the store has moved on.
    m_shownRevision = m_store ? m_store->chatLabelsRevision() : 0;
    m_shownLabels = m_store ? m_store->chatLabels() : QList<ChatLabel>();
    m_shownIds = m_store ? m_store->labelIdsForRoom(m_room) : QSet<qint64>();
    // Rows go later: this may run inside a row's own click.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The map must be emptied with the rows: the old boxes are about to be deleted, and `checkBox`
    // would hand out dangling pointers.
    m_boxes.clear();
    const ThemeTokens& theme = AppTheme::current();
    if (m_shownLabels.isEmpty()) {
        auto* empty = new QLabel(ChatListTexts::noLabels(), m_rowsBox);
        empty->setObjectName(QStringLiteral("pickerNoLabels"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(80);
        m_rows->addWidget(empty);
    }
    for (int i = 0; i < m_shownLabels.size(); ++i) {
        const ChatLabel& label = m_shownLabels[i];
        // Lines go between rows and not before the first: three labels give three rows and two
        // lines.
        if (i > 0) {
            auto* line = new QFrame(m_rowsBox);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(rgba(theme.scheme.outlineVariant)));
            m_rows->addWidget(line);
        }
        auto* row = new QWidget(m_rowsBox);
        row->setObjectName(QStringLiteral("labelRow_%1").arg(label.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(tokens.spacingExtraLarge, kLabelRowPaddingV, tokens.spacingExtraLarge,
                                 kLabelRowPaddingV);
        auto* box = new QCheckBox(plainButtonText(labelTitle(label)), row);
        box->setObjectName(QStringLiteral("labelCheck"));
        // The state comes from the snapshot and not from the user's last click. A row waiting for
        // its toggle therefore shows what the store reports, not what was asked for.
        box->setChecked(m_shownIds.contains(label.id));
        // `m_busy` survives a rebuild, so a row made anew while its toggle is under way is
        // disabled again and gets its spinner back.
        const bool busy = m_busy.contains(label.id);
        box->setEnabled(!busy);
        m_boxes.insert(label.id, box);
        line->addWidget(box);
        line->addStretch(1);
        if (busy) {
            auto* ring = new ProgressRing(20, 2, row);
            ring->setObjectName(QStringLiteral("labelBusy"));
            line->addWidget(ring);
        }
        // The id is copied for the handler, since `label` refers into `m_shownLabels`, which the
        // next rebuild replaces.
        const qint64 id = label.id;
        // `clicked` comes from the user and not from `setChecked`, so restoring a state in code
        // does not start a toggle. The box has already flipped when the handler runs.
        connect(box, &QCheckBox::clicked, this,
                [this, id](bool checked) { spawnDetached(this, handleChanged(id, checked), kChatLabelSheetsTag); });
        row->setMinimumHeight(48);
        m_rows->addWidget(row);
    }
    m_rows->addStretch(0);
    fitHeight();
}

void ChatLabelPickerSheet::fitHeight() {
    // As tall as the rows, at most 45 % of the window.
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("pickerRows"))) {
        // With rows of 48 px, three labels need 3 * 48 + 2 = 146 px and get them in a window 800
        // px high. Ten need 489 px, are held to 360 and scroll.
        scroll->setFixedHeight(qMin(m_rowsBox->sizeHint().height(), windowHeightOf(this) * 45 / 100));
    }
}

void ChatLabelPickerSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Until the sheet sits in a window, `window()` is the sheet itself, so the limit worked out in
    // the constructor does not reflect the real window. It is measured again here.
    fitHeight();
}

QCheckBox* ChatLabelPickerSheet::checkBox(qint64 labelId) const {
    // Null for a label without a row. The pointer is good until the next rebuild, so callers
    // should fetch it anew and not keep it.
    return m_boxes.value(labelId);
}

QStringList ChatLabelPickerSheet::titles() const {
    QStringList titles;
    for (const ChatLabel& label : m_shownLabels) {
        titles.append(labelTitle(label));
    }
    return titles;
}

bool ChatLabelPickerSheet::isChecked(qint64 labelId) const {
    // Answers from the ids the rows were built with, not from the checkbox, which can differ for a
    // moment after a click.
    return m_shownIds.contains(labelId);
}

bool ChatLabelPickerSheet::showsNoLabels() const {
    return m_shownLabels.isEmpty();
}

QCoro::Task<> ChatLabelPickerSheet::handleChanged(qint64 labelId, bool value) {
    if (m_busy.contains(labelId) || value == m_shownIds.contains(labelId) || !m_store) {
        // The click has already flipped the box, so a refused change still needs a rebuild to put
        // the stored state back.
        rebuild();
        co_return;
    }
    // Marked before the wait, so a second click on the same label is refused while the first is
    // under way. Other labels stay usable, and several toggles can run side by side.
    m_busy.insert(labelId);
    rebuild();
    // The sheet may be closed and destroyed during the wait. After it, no member may be touched
    // until this pointer has been checked.
    QPointer self(this);
    PageWait<bool> toggling = whilePageLives(this, m_store->toggleRoomLabel(m_room, labelId, value));
    const bool done = co_await std::move(toggling);
    // The result is not needed, because the last rebuild reads the room's ids from the store
    // again. If label 7 was to be added but the store still does not list it, its box comes back
    // unchecked.
    Q_UNUSED(done);
    if (!self) {
        co_return;
    }
    // Cleared before the rebuild; in the other order the row would be drawn disabled with its
    // spinner and stay so until something else changed.
    m_busy.remove(labelId);
    rebuild();
}

QCoro::Task<> showChatLabelPickerSheet(QWidget* context, ChatStore* store, ChatRoom room) {
    PageWait<std::optional<int>> showing =
        whilePageLives(
            context, BottomSheet::showContent(context, new ChatLabelPickerSheet(store, std::move(room))));
    const std::optional<int> closed = co_await std::move(showing);
    // There is nothing to apply after closing: the toggles went to the store as they were clicked.
    Q_UNUSED(closed);
}

// ---- room picker

namespace {

// Two distinct roles beside the display text: the key identifies the room when Confirm is pressed,
// and the preview decides the row's height and layout.
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kPreviewRole = Qt::UserRole + 2;

// A room row: checkbox, name, the preview as a second line, the avatar's initial at the trailing end.
class RoomPickerDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The height must follow the same test as `paint`: the second line ends at 34 + 18 = 52
        // px, which fits the 64 px row with room to spare.
        return QSize(200, index.data(kPreviewRole).toString().isEmpty() ? 56 : 64);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const ColorScheme& colors = AppTheme::current().scheme;
        // The painter is shared with the rest of the view, so the font, pen and render hint set
        // here are undone by `restore` at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(r, colors.surfaceContainerHighest);
        }
        QStyleOptionButton box;
        box.rect = QRect(r.left() + 20, r.center().y() - 10, 20, 20);
        box.state =
            QStyle::State_Enabled |
            (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter);
        const QRectF avatar(r.right() - 24 - 40, r.center().y() - 20, 40, 40);
        QPainterPath circle;
        circle.addEllipse(avatar);
        painter->fillPath(circle, colors.primaryContainer);
        QFont font = option.font;
        font.setPixelSize(16);
        painter->setFont(font);
        painter->setPen(colors.onPrimaryContainer);
        painter->drawText(avatar, Qt::AlignCenter,
                          ProfilePictureWidget::initialOf(index.data(Qt::DisplayRole).toString()));
        const int left = r.left() + 56;
        // The text gets what lies between the checkbox and the avatar, less a gap of 12. In a row
        // 400 px wide starting at 0, the avatar begins at 399 - 64 = 335, the text at 56, and the
        // width is 335 - 12 - 56 = 267.
        const int width = int(avatar.left()) - 12 - left;
        const QString preview = index.data(kPreviewRole).toString();
        font.setPixelSize(15);
        painter->setFont(font);
        painter->setPen(colors.onSurface);
        // Without a preview the name is centred over the full row height; with one it takes 22 px
        // from 10 px below the top, leaving the second line its place.
        const QRect nameRect(left, preview.isEmpty() ? r.top() : r.top() + 10, width,
                             preview.isEmpty() ? r.height() : 22);
        painter->drawText(
            nameRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(ShownText::cut(index.data(Qt::DisplayRole).toString(), ShownText::nameChars),
                                       Qt::ElideRight, width));
        if (!preview.isEmpty()) {
            // The same font object is resized before both measuring and drawing, so the elided
            // text matches the width it is painted with.
            font.setPixelSize(12);
            painter->setFont(font);
            painter->setPen(colors.onSurfaceVariant);
            painter->drawText(QRect(left, r.top() + 34, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(font).elidedText(ShownText::cut(preview, ShownText::lineChars), Qt::ElideRight, width));
        }
        painter->restore();
    }
};

} // namespace

QCoro::Task<std::optional<QList<ChatRoom>>>
showChatLabelRoomPickerSheet(QWidget* context, QSet<QString> initialKeys, QList<ChatRoom> rooms) {
    // `rooms` and `initialKeys` are taken by value, so they live in the coroutine and `rooms` can
    // still be read after the wait.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("chatLabelRoomPicker"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleLabel(ChatListTexts::addChats(), content));
    const int maxHeight = windowHeightOf(context) * 55 / 100;
    // The selection lives in the list's check states until the sheet closes.
    auto* list = new QListWidget(content);
    list->setObjectName(QStringLiteral("roomPickerList"));
    list->setFrameShape(QFrame::NoFrame);
    // The view does not take ownership of its delegate, so the list is made its parent.
    list->setItemDelegate(new RoomPickerDelegate(list));
    list->setMouseTracking(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    for (const ChatRoom& room : std::as_const(rooms)) {
        auto* item = new QListWidgetItem(room.name, list);
        const QString key = room.labelRoomKey().text();
        item->setData(kKeyRole, key);
        // A room without a last message gets no preview role; the delegate then reads an empty
        // string and draws the low row.
        if (room.lastMessage) {
            item->setData(kPreviewRole, ChatListPreview::of(*room.lastMessage));
        }
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // A key in `initialKeys` that belongs to none of the offered rooms has no row, so it
        // cannot come back in the result.
        item->setCheckState(initialKeys.contains(key) ? Qt::Checked : Qt::Unchecked);
    }
    QObject::connect(list, &QListWidget::itemClicked, list, [](QListWidgetItem* item) {
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    if (rooms.isEmpty()) {
        auto* empty = new QLabel(ChatListTexts::noMatchingChats(), content);
        empty->setObjectName(QStringLiteral("roomPickerEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(80);
        layout->addWidget(empty);
        // The list is hidden and not deleted, because the Confirm handler still walks it.
        // Confirming with no rooms gives an empty list, which differs from the empty optional of a
        // dismissed sheet.
        list->hide();
    } else {
        int height = 0;
        for (int i = 0; i < list->count(); ++i) {
            height += list->sizeHintForRow(i);
        }
        // Three rows with previews need 3 * 64 + 2 = 194 px. Ten need 642 px and are held to 440
        // in a window 800 px high, where the list scrolls.
        list->setFixedHeight(qMin(height + 2, maxHeight));
        layout->addWidget(list);
    }
    auto* confirm = new QPushButton(ChatListTexts::confirm(), content);
    confirm->setObjectName(QStringLiteral("roomPickerConfirm"));
    confirm->setDefault(true);
    confirm->setMinimumHeight(44);
    const ColorScheme& colors = AppTheme::current().scheme;
    confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 22px;"
                       " font-size: 15px; margin: 12px 24px 0 24px; padding: 0 16px; }")
            .arg(rgba(colors.primary), rgba(colors.onPrimary)));
    // The chosen keys are read before the sheet (and the list) go.
    auto chosenKeys = std::make_shared<QSet<QString>>();
    // The set is owned jointly by this handler and the waiting coroutine, so it stays valid after
    // the content and its handler are gone.
    QObject::connect(confirm, &QPushButton::clicked, content, [content, list, chosenKeys] {
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->checkState() == Qt::Checked) {
                chosenKeys->insert(list->item(i)->data(kKeyRole).toString());
            }
        }
        if (BottomSheet* sheet = BottomSheet::of(content)) {
            sheet->finish(1);
        }
    });
    layout->addWidget(confirm);

    PageWait<std::optional<int>> showing = whilePageLives(context, BottomSheet::showContent(context, content));
    const std::optional<int> answer = co_await std::move(showing);
    // An empty optional also differs from 1, so a dismissed sheet and any other code both end
    // here.
    if (answer != 1) {
        co_return std::nullopt;
    }
    QList<ChatRoom> chosen;
    // Walking the offered rooms, not the set, keeps their order, which a hash set does not have.
    // Rooms that share a key are chosen together.
    for (const ChatRoom& room : std::as_const(rooms)) {
        if (chosenKeys->contains(room.labelRoomKey().text())) {
            chosen.append(room);
        }
    }
    co_return chosen;
}
