// The status bar's notice.
#include "StatusNotice.h"

#include <QLabel>

#include "platform/StatusBar.h"

StatusNotice::StatusNotice(platform::StatusBar &bar)
    : QObject(&bar)
    , m_bar(bar)
    , m_timer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("NoticeTimer"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &StatusNotice::clear);
}

// The tooltip goes too: hovering the empty bar would still show the old notice.
void StatusNotice::clear()
{
    m_label->clear();
    m_label->setToolTip(QString());
}

void StatusNotice::show(const QString &text)
{
    if (!m_label) {
        // After the panels, taking the rest of the bar.
        m_label = new QLabel(&m_bar);
        m_label->setObjectName(QStringLiteral("Notice"));
        m_label->setTextFormat(Qt::PlainText);
        m_label->setMinimumWidth(0);
        m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_bar.addWidget(m_label, 1);
    }
    m_label->setText(text);
    m_label->setToolTip(text);
    m_timer->start(Milliseconds);
}

QString StatusNotice::text() const
{
    return m_label ? m_label->text() : QString();
}

void StatusNotice::windowActivated(QObject *window)
{
    if (!window || window == m_activeWindow)
        return;
    m_activeWindow = window;
    if (m_label) {
        m_timer->stop();
        clear();
    }
}
