// The shared common dialog: one object for the whole program that carries its settings and the
// last file name from one use to the next.
#pragma once

#include <optional>

#include <QString>

#include "PageSettings.h"

class QWidget;

namespace platform {

class PrinterObject;

// Flags of the printer dialog: the Print Setup dialog rather than the Print dialog, and page
// settings left in hDC.
constexpr int PD_PRINTSETUP = 0x40;
constexpr int PD_RETURNDC = 0x100;

class CommonDialog
{
public:
    QString FileName;
    QString DefaultExt;
    QString Filter;
    int FilterIndex = 1;
    int Flags = 0;
    int Copies = 1;
    bool PrinterDefault = true;
    // The page settings of the last confirmed Print Setup; none before the first one.
    std::optional<PageSettings> hDC;

    // Shows the Open dialog, modal. False when the user cancels; FileName is then unchanged.
    bool ShowOpen(QWidget *parent);
    // Shows the Save dialog, modal, in the same way. It adds DefaultExt to a name typed without
    // an extension and asks nothing when the chosen file exists.
    bool ShowSave(QWidget *parent);

    // Shows the Print Setup dialog, modal, with the last confirmed choice or the system's default
    // printer. False when the user cancels; nothing changes then. On OK the page settings go to
    // hDC (with PD_RETURNDC), and with PrinterDefault the printer and its paper become the ones
    // that printer prints to.
    bool ShowPrinter(QWidget *parent, PrinterObject &printer);

private:
    bool showFileDialog(bool save, QWidget *parent);
};

} // namespace platform
