// Fuzz target: a message text from another user, parsed as Markdown and laid out by MarkdownRenderer at a
// bubble's width, measured, painted and asked what is under a point.

#include "fuzz_app.h"
#include "theme/app_theme.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>

namespace {

const MarkdownRenderer::Env& env() {
    static const ThemeTokens tokens =
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("white"), 1.0).tokens;
    static const MarkdownRenderer::Env e{&tokens, [](const QString& name) { return name == u"alice"; }};
    return e;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ensureFuzzApplication<QApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)MarkdownDocument::parse(text, env().knownName).plainText();
    MarkdownRenderer renderer(text, 300, env());
    const QSizeF shown = renderer.size();
    QImage image(300, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.paint(painter, QPointF(0, 0), Qt::black);
    painter.end();
    (void)renderer.hitAt(QPointF(shown.width() / 2, qMin(shown.height(), 200.0) / 2));
    (void)renderer.plainText();
    return 0;
}
