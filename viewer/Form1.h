// The picture window: one picture at its natural size in its picture box, inside an MDI child
// window of the main window.
#pragma once

#include <QMdiSubWindow>

namespace platform {
class MdiFrame;
class PictureBox;
} // namespace platform

class Form1 : public QMdiSubWindow
{
    Q_OBJECT

public:
    explicit Form1(platform::MdiFrame &frame);

    // The caption is the path the picture came from, exactly as it was given.
    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);

    // Closes the window: its unload handling runs, then it is gone.
    void Unload();

    platform::PictureBox *const Picture1;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Form1_Activate();
    void Form1_Unload();

    platform::MdiFrame &m_frame;
    QString m_caption;
};
