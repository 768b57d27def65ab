// The picture window: one picture at its natural size in its picture box, inside an MDI child
// window of the main window, with the program's full menus and its keyboard map.
#pragma once

#include <QList>

#include "platform/MdiChild.h"

class QMenu;
class QMimeData;

class MainFrame;

namespace platform {
class PictureBox;
} // namespace platform

class Form1 : public platform::MdiChild
{
    Q_OBJECT

public:
    explicit Form1(MainFrame &frame);

    // The caption is the path the picture came from, exactly as it was given.
    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);

    // Closes the window: its unload handling runs, then it is gone.
    void Unload();

    // Makes the size report again while the window is active, after its picture has changed.
    void RenewSizeReport();

    // The picture windows' menus, made on the frame's menu bar: one set for all of them, each
    // command going to the frame's active picture window. A bar for each window would be most of
    // what a window costs beyond its picture, and bars beside one another in one main window make
    // every shortcut ambiguous where a desktop's global menu shows them all.
    static QList<QMenu *> createMenus(MainFrame &frame);

    platform::PictureBox *const Picture1;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void activated() override;

private:
    void Form1_Activate();
    void Form1_Unload();
    void Form1_KeyDown(int &keyCode);
    void Form1_OLEDragDrop(const QMimeData *data);

    void mFileOpen_Click();
    void mFileMultipleOpen_Click();
    void mFileSave_Click();
    void mFileSaveAs_Click();
    void mFileSaveAll_Click();
    void mFileDelete_Click();
    void mFileClose_Click();
    void mFileCloseAll_Click();
    void mFilePrint_Click();
    void mPrintPreview_Click();
    void mFilePrinterSetup_Click();
    void mFileExit_Click();
    void mEditCut_Click();
    void mEditCopy_Click();
    void mEditPaste_Click();
    void mViewNext_Click();
    void mViewBack_Click();
    void mViewStatusBar_Click();
    void mWindowCascade_Click();
    void mWindowTile_Click();
    void mWindowArrangeIcons_Click();
    void mHelpAbout_Click();

    MainFrame &m_frame;
    QString m_caption;
    // The Status Bar item's mark, which each window keeps for itself and the menus show while the
    // window is active.
    bool m_statusBarMarked = true;
};
