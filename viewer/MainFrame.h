// The main window as the picture windows see it: the MDI frame, and the commands of a picture
// window's menus that the main window carries out.
#pragma once

#include "platform/MdiFrame.h"
#include "platform/OnDemandDialog.h"
#include "select/FileSelectDlg.h"

class MainFrame : public platform::MdiFrame
{
public:
    // Shows the About box where it stands, without waiting for it.
    virtual void ShowAboutModeless() = 0;
    // Shows the print preview, modal, and returns once it is put away.
    virtual void ShowPrintPreview() = 0;

    // The Multiple File Select dialog, made on first use and kept while it is only hidden. It has
    // no owner window, so nothing else would take it along when the frame goes.
    platform::OnDemandDialog<FileSelectDlg> &fileSelectDlg() { return m_fileSelectDlg; }
    ~MainFrame() override { delete m_fileSelectDlg.loaded(); }

protected:
    using platform::MdiFrame::MdiFrame;

private:
    platform::OnDemandDialog<FileSelectDlg> m_fileSelectDlg {*this};
};
