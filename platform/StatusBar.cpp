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
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] { m_notice->clear(); });
}

void StatusBar::addPanel(double width, double minWidth)
{
    auto *panel = new QLabel(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(m_panels.size() + 1));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setTextFormat(Qt::PlainText);
    const int pixels = toLogical(QRectF(0, 0, std::max(width, minWidth), 0)).width();
    panel->setFixedWidth(pixels);
    addWidget(panel);
    m_panels.append(panel);
}

QString StatusBar::panelText(int panel) const
{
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

void StatusBar::showNotice(const QString &text)
{
    if (!m_notice) {
        // After the panels, taking the rest of the bar.
        m_notice = new QLabel(this);
        m_notice->setObjectName(QStringLiteral("Notice"));
        m_notice->setTextFormat(Qt::PlainText);
        m_notice->setMinimumWidth(0);
        m_notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        addWidget(m_notice, 1);
    }
    m_notice->setText(text);
    m_notice->setToolTip(text);
    m_noticeTimer.start(NoticeMilliseconds);
}

QString StatusBar::notice() const
{
    return m_notice ? m_notice->text() : QString();
}

void StatusBar::windowActivated(QObject *window)
{
    if (!window || window == m_activeWindow)
        return;
    m_activeWindow = window;
    if (m_notice) {
        m_noticeTimer.stop();
        m_notice->clear();
        m_notice->setToolTip(QString());
    }
}

} // namespace platform
