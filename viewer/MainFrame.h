// The main window as the picture windows see it: the MDI frame, and the commands of a picture
// window's menus that the main window carries out.
#pragma once

#include <memory>

#include "OpeningQueue.h"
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

    // The files opening in a row, from Multiple Open and drops.
    OpeningQueue &openingQueue()
    {
        if (!m_openingQueue)
            m_openingQueue = std::make_unique<OpeningQueue>(*this);
        return *m_openingQueue;
    }

protected:
    using platform::MdiFrame::MdiFrame;

private:
    platform::OnDemandDialog<FileSelectDlg> m_fileSelectDlg {*this};
    std::unique_ptr<OpeningQueue> m_openingQueue;
};
