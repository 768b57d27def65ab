// The printer object: the program's printer, with the page it prints on in twips, and one
// document (one job in the print queue) at a time, drawn at the printer's full resolution.
//
// It prints to the printer chosen in the last confirmed Print Setup, on the paper chosen there,
// or to the system's default printer on its default paper before any. Every job carries one copy
// and the given title. Without a printer, or when the chosen one is gone, nothing prints.
#pragma once

#include <memory>
#include <optional>

#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QtGlobal>

#include "PageSettings.h"

class QImage;
class QPrinter;

namespace platform {

class PrinterObject
{
public:
    PrinterObject();
    ~PrinterObject();
    PrinterObject(const PrinterObject &) = delete;
    PrinterObject &operator=(const PrinterObject &) = delete;

    // Makes printerName and its paper the ones printed on from now on.
    void choose(const QString &printerName, const QPageSize &pageSize);
    // The chosen printer; empty while the system's default is used.
    QString chosenPrinter() const { return m_printerName; }

    // 1 portrait, 2 landscape: the page's printable area is then less high than wide, whichever
    // way the paper stands by itself. False when there is no printer to print to; the orientation
    // is then kept for later.
    bool setOrientation(qint16 orientation);

    // The printable area of the page in twips; 0 while there is no printer.
    double ScaleWidth() const;
    double ScaleHeight() const;

    // Twips a device pixel of the printer spans; 0 while there is no printer.
    double TwipsPerPixelX() const;
    double TwipsPerPixelY() const;

    // The title that the next documents carry in the print queue.
    void setDocumentName(const QString &name) { m_documentName = name; }

    // Draws the source rectangle of picture (twips of the screen) stretched onto the destination
    // rectangle (twips from the printable area's top-left corner), its pixels as they are, without
    // loss; the first drawing after an EndDoc starts a new document. False when no document can
    // be started.
    bool PaintPicture(const QImage &picture, float x, float y, float width, float height,
        float sourceX, float sourceY, float sourceWidth, float sourceHeight);

    // Ends the page and the document and hands the job to the print queue. False when the job
    // could not be made; nothing is left open either way.
    bool EndDoc();

    // The page settings of printerName with pageSize in that orientation: the printable margins
    // are the printer's own. None when the printer is not there.
    static std::optional<PageSettings> pageSettings(const QString &printerName,
        const QPageSize &pageSize, QPageLayout::Orientation orientation);

private:
    struct Document;

    QPrinter *device();
    void setUpPage(QPrinter &printer) const;

    QString m_printerName;
    std::optional<QPageSize> m_pageSize;
    qint16 m_orientation = 1;
    QString m_documentName;
    // The queue's own printer, which gives the page, its margins and the resolution.
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<Document> m_document;
};

} // namespace platform
