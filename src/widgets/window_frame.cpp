/*
 * Stacks the child under a title bar, which desktop builds alone get; the child takes all
 * remaining height.
 */
#include "widgets/window_frame.h"

#include "widgets/app_back_handler.h"
#include "widgets/custom_title_bar.h"

#include <QVBoxLayout>

WindowFrame::WindowFrame(AppBackHandler* child, const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_title(title) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (isDesktop()) {
        layout->addWidget(new CustomTitleBar(title, this));
    }
    layout->addWidget(child, 1);
}

bool WindowFrame::isDesktop() const {
    // The platform is looked up only while no answer is stored; the constructor's call already
    // settles it for later ones.
    if (!m_isDesktop) {
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS) || defined(Q_OS_WASM)
        m_isDesktop = false;
#else
        m_isDesktop = true;
#endif
    }
    return *m_isDesktop;
}
