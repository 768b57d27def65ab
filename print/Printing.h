// Printer setup, the page's orientation, and printing the active picture.
//
// These show nothing and report nothing: a cancelled setup changes nothing, and printing without
// a printer, or on a printer that fails, simply stops.
#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {
class CommonDialog;
class MdiFrame;
class PictureBox;
} // namespace platform

namespace print {

// Shows the Print Setup dialog through the common dialog; the printer chosen there becomes the
// one that the frame's printer object prints to. The dialog's Flags are 0 again on every way out.
void SetupPrinter(platform::MdiFrame &frame);

// For selector 2 the orientation code of the page of the last confirmed Print Setup: 2
// (landscape) when its printable area is less high than wide, else 1; also 1 before any setup.
// The selector is left as it is.
qint16 PrinterPageInfo(platform::CommonDialog &dialog, qint16 &selector);

// Prints the picture of the box (the active picture window's; none when there is no such window)
// on the frame's printer, oriented by PrinterPageInfo, scaled and placed by the page layout rule
// on the printable area, once per copy of the common dialog, each copy a job of its own titled
// documentName.
void PrintActivePicture(
    platform::MdiFrame &frame, const platform::PictureBox *picture, const QString &documentName);

} // namespace print
