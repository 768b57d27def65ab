// Printer setup and printing.
#include "Printing.h"

#include <limits>
#include <optional>

#include "PageLayout.h"
#include "PagePicture.h"
#include "platform/BusyCursor.h"
#include "platform/CommonDialog.h"
#include "platform/MdiFrame.h"
#include "platform/PageSettings.h"
#include "platform/PictureBox.h"
#include "platform/PrinterObject.h"
#include "platform/Twips.h"

namespace print {

// Runs the printer setup, derives the page's orientation and prints the picture, with the frame's
// common dialog as the state they share. The setup leaves a device context there, PrinterPageInfo
// measures it, and PrintActivePicture passes the resulting code to the printer before laying out
// the page. Exceptions in setup and printing are swallowed, so callers learn nothing of a failure.
void SetupPrinter(platform::MdiFrame &frame)
{
    platform::CommonDialog &dialog = frame.CommonDialog1();
    try {
        dialog.Flags = platform::PD_PRINTSETUP | platform::PD_RETURNDC;
        if (dialog.ShowPrinter(&frame, frame.Printer()))
            dialog.PrinterDefault = true;
    } catch (...) {
        // Whatever failed, the flags below are reset; nothing else is reported.
    }
    dialog.Flags = 0;
}

// Compares the width and height in millimetres: 297 x 210 gives 2, 210 x 297 gives 1, and equal
// sides count as portrait. A selector other than 2 gives 0.
qint16 PrinterPageInfo(platform::CommonDialog &dialog, qint16 &selector)
{
    const int width = platform::GetDeviceCaps(dialog.hDC, platform::HORZSIZE);
    const int height = platform::GetDeviceCaps(dialog.hDC, platform::VERTSIZE);
    if (selector == 2)
        return height < width ? 2 : 1;
    return 0;
}

void PrintActivePicture(
    platform::MdiFrame &frame, const platform::PictureBox *picture, const QString &documentName)
{
    const platform::BusyCursor busy;
    try {
        qint16 selector = 2;
        platform::PrinterObject &printer = frame.Printer();
        // Set before the page is measured, since turning the page exchanges its width and height.
        if (!printer.setOrientation(PrinterPageInfo(frame.CommonDialog1(), selector)))
            return;
        const float pageWidth = float(printer.ScaleWidth());
        const float pageHeight = float(printer.ScaleHeight());

        if (!picture || picture->picture().isNull())
            return;
        const float pictureWidth = float(picture->ScaleWidth());
        const float pictureHeight = float(picture->ScaleHeight());
        const std::optional<Placement> placed =
            placeOnPage(pageWidth, pageHeight, pictureWidth, pictureHeight);
        if (!placed)
            return;

        const int copies = frame.CommonDialog1().Copies;
        // The count has to fit 16 bits. Zero or a negative one passes here, but then no picture is
        // decoded and the loop below does not run.
        if (copies < std::numeric_limits<qint16>::min() ||
            copies > std::numeric_limits<qint16>::max())
            return;
        // Decoded for the printing only, and let go after it; a reduced page lets the decode go
        // before the first copy.
        const QImage pixels = copies >= 1
            ? pictureOnPage(picture->picture().toImage(), picture->BackColor().rgb(),
                  placed->width / printer.TwipsPerPixelX(),
                  placed->height / printer.TwipsPerPixelY())
            : QImage();
        if (copies >= 1 && pixels.isNull())
            return;
        // The source size is in twips of the screen, not of the printer: at 15 twips per pixel,
        // 600 pixels make 9000.
        const float sourceWidth = float(pixels.width() * platform::TwipsPerPixelX());
        const float sourceHeight = float(pixels.height() * platform::TwipsPerPixelY());
        printer.setDocumentName(documentName);
        for (int copy = 1; copy <= copies; ++copy) {
            if (!printer.PaintPicture(pixels, placed->left, placed->top, placed->width,
                    placed->height, 0, 0, sourceWidth, sourceHeight))
                return;
            if (!printer.EndDoc())
                return;
        }
    } catch (...) {
        // Copies already handed to the queue stay printed; the rest is given up silently.
    }
}

} // namespace print
