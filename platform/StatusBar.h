// A status bar with numbered text panels, from 1.
#pragma once

#include <QList>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

class QLabel;

namespace platform {

class StatusBar : public QStatusBar
{
public:
    explicit StatusBar(QWidget *parent = nullptr);

    // Adds a text panel of the given width and minimum width in twips; it becomes the last one.
    void addPanel(double width, double minWidth);
    int panelCount() const { return int(m_panels.size()); }
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);

    // A short notice beside the panels, which stay where they are (QStatusBar's own messages
    // would hide them). It goes after a while, when the next one comes, or when another window
    // becomes active, so that it never reads as that window's.
    void showNotice(const QString &text);
    QString notice() const;

    // Tells the bar which window became active. None (a window of another program has the
    // focus, or the last window closed) is no other window, nor is the one active before.
    void windowActivated(QObject *window);

    static constexpr int NoticeMilliseconds = 15000;

private:
    QList<QLabel *> m_panels;
    QLabel *m_notice = nullptr;
    QTimer m_noticeTimer;
    QPointer<QObject> m_activeWindow;
};

} // namespace platform
