/*
 * Builds the card for one post entirely in the constructor, from a `Params` value it keeps; there
 * is no way to update it, so changed data needs a new card. The author row holds the picture, the
 * name above the meta row, and an optional badge; the body follows below. The frame is painted by
 * hand, and part of the widget's height is left unpainted as the gap to the next card. A left
 * press followed by a release inside the widget runs `onTap`, and likes go through the meta row to
 * `onLike`.
 */
#include "widgets/square/square_post_card.h"

#include "l10n/app_localizations.h"
#include "session/user_location_helper.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/square/square_content_meta_row.h"
#include "widgets/square/square_html_content.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int kCardPadding = 14;
constexpr int kAvatarGap = 10;

// Text made only of whitespace counts as missing, so it brings up neither a badge nor a body.
bool hasText(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty();
}

} // namespace

SquarePostCard::SquarePostCard(Params params, QWidget* parent)
    : QFrame(parent)
    , m_params(std::move(params)) {
    const ThemeTokens& tokens = AppTheme::current();
    // Refers to the stored copy; the `params` argument has already been moved from.
    const SquarePost& post = m_params.post;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);

    auto* column = new QVBoxLayout(this);
    // The bottom gap belongs to the widget but lies outside the painted card, so the content keeps
    // 14 from the card's edge and 14 + 12 = 26 from the widget's.
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding + bottomMargin);
    column->setSpacing(0);

    auto* authorRow = new QHBoxLayout;
    authorRow->setSpacing(kAvatarGap);
    // An empty avatar string is turned into no value, so the picture widget is told there is none
    // instead of getting an empty address.
    authorRow->addWidget(new ProfilePictureWidget(
        post.author.avatar.isEmpty() ? std::nullopt : std::optional<QString>(post.author.avatar), 20,
        std::nullopt));
    auto* names = new QVBoxLayout;
    names->setSpacing(kTitleSubtitleGap);
    // A post without a nickname gets a general localized name, and a long one is cut to the shared
    // limit.
    auto* nick = new QLabel(post.author.nickName.isEmpty() ? AppLocalizations::current().squareUser()
                                                           : ShownText::cut(post.author.nickName, ShownText::nameChars));
    // The nickname is text from a user and must show as typed, even when it looks like markup.
    nick->setTextFormat(Qt::PlainText);
    QFont nickFont = nick->font();
    nickFont.setPixelSize(14);
    nickFont.setWeight(QFont::DemiBold);
    nick->setFont(nickFont);
    nick->setObjectName(QStringLiteral("authorName"));
    names->addWidget(nick);

    SquareContentMetaRow::Params meta;
    meta.time = post.createTime;
    meta.isZh = m_params.isZh;
    meta.distanceLabel = UserLocationHelper::distanceLabelBetween(post.publishLatitude, post.publishLongitude,
                                                                  m_params.latitude, m_params.longitude);
    meta.likeCount = post.likeCount;
    meta.commentCount = post.commentCount;
    meta.likedByMe = post.likedByMe;
    // On the user's own post the like handler stays empty and liking is also disabled.
    if (!m_params.isMine) {
        meta.onLike = m_params.onLike;
    }
    meta.likeEnabled = !m_params.isMine;
    m_meta = new SquareContentMetaRow(std::move(meta));
    names->addWidget(m_meta);
    // The stretch gives the names column all the width the picture and the badge leave, which
    // pushes the badge to the right edge.
    authorRow->addLayout(names, 1);

    if (hasText(post.tagName)) {
        auto* badge = new QLabel(*post.tagName);
        badge->setTextFormat(Qt::PlainText);
        badge->setObjectName(QStringLiteral("tagBadge"));
        // The selector names this one label, so the rule applies by object name; renaming the
        // label without changing it here loses the style.
        badge->setStyleSheet(
            QStringLiteral("QLabel#tagBadge { background: %1; color: %2; border-radius: 12px;"
                           " padding: 4px 8px; font-size: 11px; }")
                .arg(tokens.scheme.secondaryContainer.name(), tokens.scheme.onSecondaryContainer.name()));
        authorRow->addWidget(badge, 0, Qt::AlignTop);
    }
    column->addLayout(authorRow);

    if (hasText(post.contentHtml) || hasText(post.content) || !post.media.isEmpty()) {
        m_body = new SquareHtmlContent(post.contentHtml, post.content, post.media);
        if (!m_body->isEmpty()) {
            column->addSpacing(10);
            column->addWidget(m_body);
        }
    }
}

// The layout's answer already contains the margins, including the extra gap at the bottom.
int SquarePostCard::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

void SquarePostCard::paintEvent(QPaintEvent*) {
    const ThemeTokens& tokens = AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts a one-pixel border on whole pixels and keeps it from being cut at
    // the edge. In a widget 100 high the card runs from 0.5 to 87.5, leaving the 12-pixel gap
    // free.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - bottomMargin);
    QPainterPath path;
    path.addRoundedRect(card, tokens.cardRadius, tokens.cardRadius);
    // Themes that set no card colour of their own fall back to the scheme's surface colour.
    painter.fillPath(path, tokens.cardColor.isValid() ? tokens.cardColor : tokens.scheme.surfaceContainerLow);
    if (tokens.cardBorderWidth > 0 && tokens.cardBorderColor.isValid()) {
        painter.setPen(QPen(tokens.cardBorderColor, tokens.cardBorderWidth));
        painter.drawPath(path);
    }
}

void SquarePostCard::mousePressEvent(QMouseEvent* event) {
    // The base handler would ignore the event; leaving it out keeps the press accepted, so the
    // matching release comes here too.
    m_pressed = event->button() == Qt::LeftButton;
}

void SquarePostCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = m_pressed && rect().contains(event->position().toPoint());
    // Cleared before the callback runs, so each tap needs a new press whatever the callback does.
    m_pressed = false;
    if (tap && m_params.onTap) {
        m_params.onTap();
    }
}
