#include "screens/red_packet/send_red_packet_screen.h"

#include "l10n/failure_texts.h"
#include "l10n/red_packet_texts.h"
#include "screens/red_packet/red_packet_page.h"
#include "state/red_packet_actions.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/failure_classifier.h"
#include "widgets/app_feedback.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The send button fades to a pale red while it cannot send.
const QString kDisabledSendFill = QStringLiteral("#E8A199");
constexpr int blessingMax = 40;

bool hasCount(const QString& packetType) {
    return packetType == u"normal" || packetType == u"lucky";
}

QLabel* fieldLabel(const QString& text) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;")
                         .arg(AppTheme::current().scheme.onSurfaceVariant.name()));
    return l;
}

// An outlined field with its label above and an optional suffix at its end.
QWidget* outlined(const QString& label, QLineEdit* field, const QString& suffix, QLabel* counter = nullptr) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(tokens.spacingSmall);
    column->addWidget(fieldLabel(label));
    auto* frame = new QWidget;
    frame->setObjectName(QStringLiteral("outlinedField"));
    frame->setAttribute(Qt::WA_StyledBackground);
    // In the theme's colours, so the form reads in the dark presets as in the light ones.
    const ColorScheme& colors = AppTheme::current().scheme;
    frame->setStyleSheet(QStringLiteral("QWidget#outlinedField { border: 1px solid %1; border-radius: 4px;"
                                        " background: %2; }")
                             .arg(colors.outline.name(), colors.surface.name()));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(tokens.spacingMediumLarge, tokens.spacingMedium, tokens.spacingMediumLarge,
                            tokens.spacingMedium);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; font-size: 16px;"
                                        " color: %1; }")
                             .arg(colors.onSurface.name()));
    row->addWidget(field, 1);
    if (!suffix.isEmpty()) {
        row->addWidget(fieldLabel(suffix));
    }
    column->addWidget(frame);
    if (counter) {
        column->addWidget(counter, 0, Qt::AlignRight);
    }
    return box;
}

} // namespace

QCoro::Task<std::optional<RedPacketPage::Json>> SendRedPacketScreen::open(QWidget* context, Inputs inputs) {
    PageWait<std::optional<Json>> pushing =
        whilePageLives(context, push(context, new SendRedPacketScreen(std::move(inputs))));
    const std::optional<Json> result = co_await std::move(pushing);
    co_return result;
}

SendRedPacketScreen::SendRedPacketScreen(Inputs inputs)
    : RedPacketPage(RedPacketTexts::formTitle(inputs.packetType), AppTheme::current().scheme.surface,
                    AppTheme::current().scheme.onSurface, AppTheme::current().scheme.surface)
    , m_inputs(std::move(inputs))
    , m_amount(new QLineEdit)
    , m_blessing(new QLineEdit(RedPacketTexts::defaultBlessing()))
    , m_submit(new QPushButton(RedPacketTexts::submit())) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("redPacketFormColumn"));
    content->setMaximumWidth(maxFormWidth);
    m_column = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                               tokens.spacingLarge);
    column->setSpacing(0);
    const QString target = m_inputs.targetName.value_or(QString());
    if (m_inputs.packetType == u"exclusive" && !target.isEmpty()) {
        auto* to = new QLabel(RedPacketTexts::sendTo());
        to->setStyleSheet(
            QStringLiteral("font-size: 15px; color: %1;").arg(AppTheme::current().scheme.onSurface.name()));
        auto* name = new QLabel(target);
        name->setTextFormat(Qt::PlainText);
        name->setObjectName(QStringLiteral("targetName"));
        name->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;")
                                .arg(AppTheme::current().scheme.onSurfaceVariant.name()));
        column->addWidget(to);
        column->addWidget(name);
        column->addSpacing(12);
    }
    m_amount->setObjectName(QStringLiteral("amountField"));
    m_amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    connect(m_amount, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString filtered = filterAmount(text);
        if (filtered != text) {
            m_amount->setText(filtered);
        }
    });
    column->addWidget(outlined(amountLabel(), m_amount, RedPacketTexts::amountSuffix()));
    if (hasCount(m_inputs.packetType)) {
        m_count = new QLineEdit(QStringLiteral("1"));
        m_count->setObjectName(QStringLiteral("countField"));
        m_count->setInputMethodHints(Qt::ImhDigitsOnly);
        connect(m_count, &QLineEdit::textEdited, this, [this](const QString& text) {
            QString digits = text;
            digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
            if (digits != text) {
                m_count->setText(digits);
            }
        });
        column->addSpacing(12);
        column->addWidget(outlined(RedPacketTexts::count(), m_count, RedPacketTexts::countSuffix()));
    }
    m_blessing->setObjectName(QStringLiteral("blessingField"));
    m_blessing->setMaxLength(blessingMax);
    auto* counter = fieldLabel(QString());
    const auto updateCounter = [this, counter] {
        counter->setText(QStringLiteral("%1/%2").arg(m_blessing->text().size()).arg(blessingMax));
    };
    updateCounter();
    connect(m_blessing, &QLineEdit::textChanged, this, updateCounter);
    column->addSpacing(12);
    column->addWidget(outlined(RedPacketTexts::blessingLabel(), m_blessing, QString(), counter));
    column->addSpacing(24);
    m_submit->setObjectName(QStringLiteral("submitButton"));
    m_submit->setFixedHeight(48);
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                           " border-radius: 24px; font-size: 16px; }"
                                           " QPushButton:disabled { background: %2; }")
                                .arg(kRedPacketRed.name(), kDisabledSendFill));
    connect(m_submit, &QPushButton::clicked, this,
            [this] { spawnDetached(this, submit(), QStringLiteral("[SendRedPacket]")); });
    column->addWidget(m_submit);
    column->addStretch(1);
    auto* centred = new QWidget;
    auto* row = new QHBoxLayout(centred);
    row->setContentsMargins(0, 0, 0, 0);
    // The column takes the width up to its maximum; the two sides share what is left.
    row->addStretch(1);
    row->addWidget(content, 1000);
    row->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(centred);
    body()->addWidget(scroll, 1);
}

QString SendRedPacketScreen::filterAmount(const QString& text) {
    static const QRegularExpression leading(QStringLiteral("^\\d+\\.?\\d{0,2}"));
    const QRegularExpressionMatch match = leading.match(text);
    return match.hasMatch() ? match.captured(0) : QString();
}

std::optional<QString> SendRedPacketScreen::check(const QString& packetType, double amount, int count) {
    if (packetType == u"normal") {
        if (amount < 0.01) {
            return RedPacketTexts::unitAmountTooSmall();
        }
        if (count <= 0) {
            return RedPacketTexts::countMissing();
        }
        return std::nullopt;
    }
    if (amount < 0.01) {
        return RedPacketTexts::amountTooSmall();
    }
    if (packetType == u"lucky" && count <= 0) {
        return RedPacketTexts::countMissing();
    }
    return std::nullopt;
}

RedPacketPage::Json SendRedPacketScreen::buildBody(const Inputs& inputs, double amount, int count,
                                                   const QString& blessing) {
    Json body = Json::object();
    body["packetType"] = inputs.packetType.toStdString();
    body["scene"] = inputs.scene.toStdString();
    body["toPlayerId"] = inputs.toPlayerId;
    body["groupId"] = inputs.groupId;
    const QString trimmed = blessing.trimmed();
    body["blessing"] = (trimmed.isEmpty() ? RedPacketTexts::defaultBlessing() : trimmed).toStdString();
    if (inputs.packetType == u"normal") {
        body["unitAmount"] = amount;
        body["totalCount"] = count;
    } else if (inputs.packetType == u"lucky") {
        body["totalAmount"] = amount;
        body["totalCount"] = count;
    } else {
        body["totalAmount"] = amount;
        body["totalCount"] = 1;
    }
    return body;
}

QString SendRedPacketScreen::amountLabel() const {
    return m_inputs.packetType == u"normal" ? RedPacketTexts::unitAmount() : RedPacketTexts::totalAmount();
}

void SendRedPacketScreen::setSubmitting(bool submitting) {
    m_submitting = submitting;
    m_submit->setEnabled(!submitting);
    m_submit->setText(submitting ? QStringLiteral("…") : RedPacketTexts::submit());
}

QCoro::Task<> SendRedPacketScreen::submit() {
    if (m_submitting) {
        co_return;
    }
    bool ok = false;
    double amount = m_amount->text().trimmed().toDouble(&ok);
    if (!ok) {
        amount = 0;
    }
    int count = m_count ? m_count->text().trimmed().toInt(&ok) : 0;
    if (!m_count || !ok) {
        count = 0;
    }
    if (const std::optional<QString> refusal = check(m_inputs.packetType, amount, count)) {
        showAppFeedback(this, *refusal);
        Q_EMIT submitEnded();
        co_return;
    }
    setSubmitting(true);
    const Json body = buildBody(m_inputs, amount, count, m_blessing->text());
    QPointer self(this);
    try {
        PageWait<ApiResponse<Json>> creating = whilePageLives(this, RedPacketActions::create(body));
        const ApiResponse<Json> response = co_await std::move(creating);
        if (!self) {
            co_return;
        }
        if (response.success && response.result) {
            setSubmitting(false);
            Q_EMIT submitEnded();
            close(*response.result);
            co_return;
        }
        if (FailureClassifier::ofAtMostOnceApiCode(response.code) == FailureKind::unknownOutcome) {
            // Sent once and never answered: the packet may exist. The form goes instead of staying ready
            // to make it a second time.
            showAppFeedback(this, FailureTexts::outcomeUnknown());
            Q_EMIT submitEnded();
            close();
            co_return;
        }
        setSubmitting(false);
        showAppFeedback(this, response.message);
    } catch (const std::exception& e) {
        if (!self) {
            co_return;
        }
        setSubmitting(false);
        showAppFeedback(this, QString::fromUtf8(e.what()));
    }
    Q_EMIT submitEnded();
}
