// The main window as the picture windows see it: the MDI frame, and the commands of a picture
// window's menus that the main window carries out.
#pragma once

#include "platform/MdiFrame.h"

class MainFrame : public platform::MdiFrame
{
public:
    // Shows the About box where it stands, without waiting for it.
    virtual void ShowAboutModeless() = 0;
    // Shows the print preview, modal, and returns once it is put away.
    virtual void ShowPrintPreview() = 0;

protected:
    using platform::MdiFrame::MdiFrame;
};
