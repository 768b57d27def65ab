// The status bar's text panels.
#include "StatusBar.h"

#include <algorithm>

#include <QLabel>

#include "Twips.h"

namespace platform {

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    setSizeGripEnabled(true);
}

// The larger of the two widths becomes a fixed one: at 96 DPI, 1440 and 720 twips give 96 pixels.
void StatusBar::addPanel(double width, double minWidth)
{
    auto *panel = new QLabel(this);
    // Named before the append, so the first panel is "Panel1", matching its number in panelText().
    panel->setObjectName(QStringLiteral("Panel%1").arg(m_panels.size() + 1));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Markup in a panel's text is shown literally.
    panel->setTextFormat(Qt::PlainText);
    const int pixels = toLogical(QRectF(0, 0, std::max(width, minWidth), 0)).width();
    panel->setFixedWidth(pixels);
    addWidget(panel);
    m_panels.append(panel);
}

QString StatusBar::panelText(int panel) const
{
    // Numbers outside 1 to panelCount() read as empty text.
    if (panel < 1 || panel > panelCount())
        return {};
    return m_panels.at(panel - 1)->text();
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    if (panel < 1 || panel > panelCount())
        return;
    m_panels.at(panel - 1)->setText(text);
}

} // namespace platform
