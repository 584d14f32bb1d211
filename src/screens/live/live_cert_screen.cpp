/*
 * Shows the form for the legal name and ID number and submits it once the user has confirmed the
 * name. submit() checks both fields, asks, locks the button, sends, and then either closes the
 * page with true or unlocks the form for another try. It is a coroutine that can outlive the page,
 * so it works on local copies and checks a guarded pointer after each wait before it touches a
 * member. The fields are emptied on closing and again on destruction.
 */
#include "screens/live/live_cert_screen.h"

#include "live/live_api.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/failure_classifier.h"
#include "widgets/page_header.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

const QString kCertCertTag = QStringLiteral("[LiveCert]");
const QString kCertCertFallback = QStringLiteral("提交实名失败");
constexpr int kCertPagePadding = 16;
constexpr int kCertGap = 12;
constexpr int kCertNameMax = 20;
constexpr int kCertIdMax = 18;
constexpr int kCertIntroPx = 13;
constexpr int kCertNotePx = 12;

// The label serves both as the caption above the field and as its placeholder; the column receives
// the two in that order.
QLineEdit* certLabelledField(const QString& label, int maxLength, QVBoxLayout* column, QWidget* parent) {
    column->addWidget(makeLiveLabel(label, parent, kCertIntroPx, AppTheme::current().secondaryText));
    auto* field = new QLineEdit(parent);
    field->setMaxLength(maxLength);
    field->setPlaceholderText(label);
    column->addWidget(field);
    return field;
}

} // namespace

// The first and last classes take one character each and the middle takes 0 to 18, which gives
// lengths of 2 to 20, the same upper limit as the input field. Two kinds of middle dot are
// accepted, U+00B7 and U+2022. A name that ends in a dot fails.
const QRegularExpression& LiveCertScreen::nameReg() {
    static const QRegularExpression pattern(QStringLiteral(
        u"^[\u4e00-\u9fa5A-Za-z][\u4e00-\u9fa5A-Za-z\u00b7\u2022 ]{0,18}[\u4e00-\u9fa5A-Za-z]$"));
    return pattern;
}

// A lower-case x passes too, though submit() has already turned it into X before matching.
const QRegularExpression& LiveCertScreen::idReg() {
    static const QRegularExpression pattern(QStringLiteral("^\\d{17}[\\dXx]$"));
    return pattern;
}

LiveCertScreen::LiveCertScreen(std::optional<LiveWithdrawHooks> hooks, QWidget* parent)
    : LiveWithdrawPage(parent)
    , m_hooks(hooks ? std::move(*hooks) : LiveWithdrawHooks::defaults()) {
    setObjectName(QStringLiteral("LiveCertScreen"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(PageHeader::rowWithBack(this, QStringLiteral("实名认证"), [this] { finish(); }));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(kCertPagePadding, kCertPagePadding, kCertPagePadding, kCertPagePadding);
    column->setSpacing(kCertGap);
    column->addWidget(makeLiveLabel(
        QStringLiteral(
            "根据平台结算要求，提现前需完成实名认证。银行卡、微信、支付宝收款人须与实名姓名一致。"),
        this, kCertIntroPx, AppTheme::current().secondaryText));
    m_name = certLabelledField(QStringLiteral("真实姓名"), kCertNameMax, column, this);
    m_name->setObjectName(QStringLiteral("certName"));
    m_id = certLabelledField(QStringLiteral("身份证号"), kCertIdMax, column, this);
    m_id->setObjectName(QStringLiteral("certId"));
    // Limits what can be typed to digits and x, while the field's maximum length caps it at 18.
    // Partial input has to stay valid during typing, so the full pattern is checked in submit().
    m_id->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\dXx]*")), m_id));
    column->addWidget(makeLiveLabel(QStringLiteral("信息仅用于提现结算核验，平台将严格保密。"), this,
                                    kCertNotePx, AppTheme::current().secondaryText));
    m_submit = makeLiveSubmitButton(QStringLiteral("提交认证"), this);
    m_submit->setObjectName(QStringLiteral("certSubmit"));
    connect(m_submit, &QPushButton::clicked, this, [this] { spawnDetached(this, submit(), kCertCertTag); });
    column->addWidget(m_submit);
    column->addStretch(1);
    outer->addLayout(column, 1);
    // Whatever closes the page, the name and number go with it.
    connect(this, &LiveWithdrawPage::finished, this, [this] { clearFields(); });
}

// A page can be destroyed without ever having finished. The fields are children of this widget and
// still exist while this body runs.
LiveCertScreen::~LiveCertScreen() {
    clearFields();
}

void LiveCertScreen::clearFields() {
    m_name->clear();
    m_id->clear();
}

QCoro::Task<> LiveCertScreen::submit() {
    if (m_submitting) {
        co_return;
    }
    // The page may be destroyed during either wait below; this pointer then turns null.
    QPointer self(this);
    // Read once before the first wait, so what is sent is exactly what was checked and confirmed,
    // even if the fields change in the meantime.
    const QString name = m_name->text().trimmed();
    const QString number = m_id->text().trimmed().toUpper();
    if (!nameReg().match(name).hasMatch()) {
        m_hooks.feedback(this, QStringLiteral("请输入正确的真实姓名"));
        co_return;
    }
    if (!idReg().match(number).hasMatch()) {
        m_hooks.feedback(this, QStringLiteral("请输入 18 位身份证号"));
        co_return;
    }
    PageWait<bool> asking =
        whilePageLives(this, m_hooks.confirm(this, QStringLiteral("确认提交"),
                        QStringLiteral("实名信息提交后不可自行修改，确认姓名「%1」无误？").arg(name)));
    const bool confirmed = co_await std::move(asking);
    // The pointer is tested first: with the page gone, the members below must not be touched.
    if (!self || !confirmed) {
        co_return;
    }
    // From here until the answer arrives a further call returns at the top, and the disabled
    // button shows why.
    m_submitting = true;
    m_submit->setEnabled(false);
    m_submit->setText(QStringLiteral("提交中…"));
    const LiveWithdrawHooks hooks = m_hooks;
    bool done = false;
    bool unknown = false;
    QString failure;
    try {
        PageWait<> sending = whilePageLives(this, LiveApi::submitCert(name, number));
        co_await std::move(sending);
        done = true;
    } catch (...) {
        // This handler uses only the coroutine's own variables, because the page may already be
        // gone when the exception arrives.
        failure = shownFailureText(std::current_exception());
        unknown = FailureClassifier::ofException(std::current_exception()) == FailureKind::unknownOutcome;
        // A service that echoes what it was sent must not put the number or the name on screen.
        if (failure.contains(number, Qt::CaseInsensitive) || failure.contains(name)) {
            // The number is compared without regard to case, as its final X may come back as x.
            // The replacement text drops the service's message entirely.
            failure = kCertCertFallback;
        }
    }
    if (!self) {
        co_return;
    }
    // The form is restored on every outcome, before the result decides whether the page closes.
    m_submitting = false;
    m_submit->setEnabled(true);
    m_submit->setText(QStringLiteral("提交认证"));
    if (done) {
        hooks.feedback(this, QStringLiteral("实名认证已完成"));
        finish(true);
    } else if (unknown) {
        // The certification may have gone through: the page that opened this one reloads the rules, which
        // say whether it did, instead of leaving the form ready to send it again.
        hooks.feedback(this, failure);
        finish(true);
    } else {
        // An ordinary failure keeps the page open with both fields still filled, so the user can
        // correct them and submit again.
        hooks.feedback(this, failure);
    }
}
