// The status bar's notice: a short text beside the panels, which stay where they are (QStatusBar's
// own messages would hide them). It goes after a while, when the next one comes, or when another
// window becomes active, so that it never reads as that window's.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;

namespace platform {
class StatusBar;
} // namespace platform

class StatusNotice : public QObject
{
public:
    // Owned by the bar; its label goes on the bar, after the panels, with the first notice.
    explicit StatusNotice(platform::StatusBar &bar);

    void show(const QString &text);
    QString text() const;

    // Tells the notice which window became active. None (a window of another program has the
    // focus, or the last window closed) is no other window, nor is the one active before.
    void windowActivated(QObject *window);

    static constexpr int Milliseconds = 15000;

private:
    void clear();

    platform::StatusBar &m_bar;
    QLabel *m_label = nullptr;
    QTimer *m_timer;
    QPointer<QObject> m_activeWindow;
};
