// A status bar with numbered text panels, from 1.
#pragma once

#include <QList>
#include <QStatusBar>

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

private:
    QList<QLabel *> m_panels;
};

} // namespace platform
