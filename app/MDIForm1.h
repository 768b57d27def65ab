// The main window: the frame whose blue workspace holds the picture windows, with the status bar
// and the common dialog that the whole program shares.
#pragma once

#include "platform/OnDemandDialog.h"
#include "viewer/MainFrame.h"

class AboutDlg;
class PreViewDlg;
class QMimeData;

namespace pictures {
class Engine;
class PictureInAdvance;
} // namespace pictures

class MDIForm1 : public MainFrame
{
    Q_OBJECT

public:
    explicit MDIForm1(pictures::Engine &engine);

    // Start-up: the program's argument text, taken whole as one path; empty opens nothing.
    // With inAdvance, the command-line picture it has been loading since start-up.
    void MDIForm1_Load(
        const QString &argumentText, pictures::PictureInAdvance *inAdvance = nullptr);

    // The About box, created on first use; null while none is loaded.
    AboutDlg *aboutBox() const;
    void ShowAboutModeless() override;

    // The print preview, created on first use; null while none is loaded.
    PreViewDlg *printPreview() const;
    void ShowPrintPreview() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void MDIForm1_OLEDragDrop(const QMimeData *data);
    void mFileOpen_Click();
    void mFileMultipleOpen_Click();
    void mFilePrinterSetup_Click();
    void mFileExit_Click();
    void mEditPaste_Click();
    void mHelpAbout_Click();

    void createMenus();
    void placeAtStart();

    bool m_centred = false;
    platform::OnDemandDialog<AboutDlg> m_about;
    platform::OnDemandDialog<PreViewDlg> m_preview;
};
