// The printer object, over QPrinter and the system's print queues.
#include "PrinterObject.h"

#include <QImage>
#include <QPainter>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>

#include "Twips.h"

namespace platform {

namespace {

// The CUPS options that Qt's print engine adds to every job it hands to the queue.
const auto CupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// Up to this many pixels a picture goes into the job as it is; a larger one goes in as a JPEG of
// high quality, which Qt encodes row by row instead of building a second copy of the picture.
constexpr qint64 LosslessPixels = 4'000'000;

// A printer that prints to name, or none when the system has no such printer.
std::unique_ptr<QPrinter> openPrinter(const QString &name)
{
    if (name.isEmpty() || !QPrinterInfo::availablePrinterNames().contains(name))
        return nullptr;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPrinterName(name);
    // Qt falls back to writing PDF files, or keeps the printer it had, when it cannot use name.
    if (printer->outputFormat() != QPrinter::NativeFormat || printer->printerName() != name)
        return nullptr;
    return printer;
}

// The page in that orientation with the printer's own printable margins, which Qt works out
// for the orientation that is set when the paper is.
void setPage(QPrinter &printer, const QPageSize &pageSize, QPageLayout::Orientation orientation)
{
    printer.setFullPage(false);
    printer.setPageOrientation(orientation);
    printer.setPageSize(pageSize);
    const QPageLayout layout = printer.pageLayout();
    printer.setPageMargins(layout.minimumMargins(), layout.units());
}

} // namespace

PrinterObject::PrinterObject() = default;

PrinterObject::~PrinterObject()
{
    m_painter.reset(); // before the device it paints on
}

void PrinterObject::choose(const QString &printerName, const QPageSize &pageSize)
{
    m_printerName = printerName;
    m_pageSize = pageSize;
}

bool PrinterObject::setOrientation(qint16 orientation)
{
    m_orientation = orientation == 2 ? 2 : 1;
    QPrinter *printer = device();
    if (!printer)
        return false;
    if (!m_painter)
        setUpPage(*printer);
    return true;
}

double PrinterObject::ScaleWidth() const
{
    return m_printer ? m_printer->pageLayout().paintRect(QPageLayout::Point).width() * 20 : 0;
}

double PrinterObject::ScaleHeight() const
{
    return m_printer ? m_printer->pageLayout().paintRect(QPageLayout::Point).height() * 20 : 0;
}

bool PrinterObject::PaintPicture(const QImage &picture, float x, float y, float width, float height,
    float sourceX, float sourceY, float sourceWidth, float sourceHeight)
{
    if (!m_painter) {
        QPrinter *printer = device();
        if (!printer)
            return false;
        setUpPage(*printer);
        printer->setDocName(m_documentName);
        printer->setCopyCount(1);
        // Qt names no number of copies for one, and the queue would then add its own default.
        printer->printEngine()->setProperty(CupsOptions, QStringList {"copies", "1"});
        auto painter = std::make_unique<QPainter>();
        if (!painter->begin(printer))
            return false;
        m_painter = std::move(painter);
    }
    // Device pixels of the printer from twips, and pixels of the picture from screen twips.
    const double toDevice = m_printer->resolution() / 1440.0;
    const QRectF target(x * toDevice, y * toDevice, width * toDevice, height * toDevice);
    const QRectF source(sourceX / TwipsPerPixelX(), sourceY / TwipsPerPixelY(),
        sourceWidth / TwipsPerPixelX(), sourceHeight / TwipsPerPixelY());
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform);
    m_painter->setRenderHint(QPainter::LosslessImageRendering,
        qint64(picture.width()) * picture.height() <= LosslessPixels);
    m_painter->drawImage(target, picture, source);
    return true;
}

bool PrinterObject::EndDoc()
{
    if (!m_painter)
        return true;
    const bool ended = m_painter->end();
    m_painter.reset();
    return ended;
}

std::optional<PageSettings> PrinterObject::pageSettings(
    const QString &printerName, const QPageSize &pageSize, QPageLayout::Orientation orientation)
{
    const std::unique_ptr<QPrinter> printer = openPrinter(printerName);
    if (!printer)
        return std::nullopt;
    setPage(*printer, pageSize, orientation);
    // Qt takes the first of the printer's papers of that size (ANSI A for US Letter); the page
    // settings keep the one chosen.
    QPageLayout layout = printer->pageLayout();
    if (layout.pageSize().isEquivalentTo(pageSize))
        layout.setPageSize(pageSize, layout.minimumMargins());
    return PageSettings {printerName, layout};
}

// The printer to print to now: the chosen one, or the system's default of the moment. A document
// under way keeps the printer it started on.
QPrinter *PrinterObject::device()
{
    if (m_painter)
        return m_printer.get();
    const QString name =
        m_printerName.isEmpty() ? QPrinterInfo::defaultPrinterName() : m_printerName;
    if (!m_printer || m_printer->printerName() != name ||
        !QPrinterInfo::availablePrinterNames().contains(name))
        m_printer = openPrinter(name);
    return m_printer.get();
}

// The orientation code names the page's shape, as the page settings measure it: 2 when its
// printable area is less high than wide. A paper that is wider than high as it stands (Ledger)
// has that shape unturned, so the page is turned only when it has the other shape unturned.
void PrinterObject::setUpPage(QPrinter &printer) const
{
    const QPageSize pageSize = m_pageSize ? *m_pageSize : QPrinterInfo(printer).defaultPageSize();
    setPage(printer, pageSize, QPageLayout::Portrait);
    const QRectF area = printer.pageLayout().paintRect();
    if ((area.height() < area.width()) != (m_orientation == 2))
        setPage(printer, pageSize, QPageLayout::Landscape);
}

} // namespace platform
