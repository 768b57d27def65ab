// The printer object, over QPrinter and the system's print queues.
#include "PrinterObject.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include <cups/cups.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLibrary>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>

#include "Twips.h"

namespace platform {

// A document under way: Qt paints it into a PDF file of its own, which goes to the queue whole.
// Qt's PDF writer, unlike a QPrinter, looks up no printer of its own.
struct PrinterObject::Document
{
    QString printerName;
    QString title;
    QTemporaryFile file {QDir::tempPath() + QStringLiteral("/pelorin-print-XXXXXX.pdf")};
    QPdfWriter pdf {&file};
    QPainter painter; // after the device it paints on, so that it ends first
};

namespace {

// A picture goes into the job in bands of about this many pixels, each an image of its own: Qt's
// writer holds an image's pixels again in 32 bits, as colour bytes and as an alpha mask before it
// compresses them, which for a whole large photo is twice its decode again (bench_print).
constexpr qint64 BandPixels = 1 << 20;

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

// The print queues' library, loaded when the first document goes to a queue. Linked into the
// program, it and the twenty libraries it needs were loaded and bound at every start, before the
// first window: some 5 to 10 % of the time until a small picture showed (bench_startup).
struct Cups
{
    decltype(&cupsAddOption) addOption = nullptr;
    decltype(&cupsGetOption) getOption = nullptr;
    decltype(&cupsFreeOptions) freeOptions = nullptr;
    decltype(&cupsGetNamedDest) getNamedDest = nullptr;
    decltype(&cupsFreeDests) freeDests = nullptr;
    decltype(&cupsPrintFile2) printFile = nullptr;
};

// None when the library or one of its functions is not there; then no document can be printed.
const Cups *cups()
{
    static const std::optional<Cups> loaded = []() -> std::optional<Cups> {
        // Stays loaded: a QLibrary going out of scope does not unload its library.
        QLibrary library(QStringLiteral("cups"), 2);
        if (!library.load())
            return std::nullopt;
        const auto resolve = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                library.resolve(name));
            return function != nullptr;
        };
        Cups api;
        if (!resolve(api.addOption, "cupsAddOption") || !resolve(api.getOption, "cupsGetOption") ||
            !resolve(api.freeOptions, "cupsFreeOptions") ||
            !resolve(api.getNamedDest, "cupsGetNamedDest") ||
            !resolve(api.freeDests, "cupsFreeDests") || !resolve(api.printFile, "cupsPrintFile2"))
            return std::nullopt;
        return api;
    }();
    return loaded ? &*loaded : nullptr;
}

// Hands the PDF file to the queue (a printer's name, or name/instance, as Qt names them) as one
// job titled title, on the page's paper and turned as the page is. It asks for one copy: a job
// that names none gets the queue's default number. The rest is what the printer, or the user for
// it, has set as the default of that printer or instance, as the system's own commands take it.
bool submit(
    const QString &printerName, const QString &file, const QString &title, const QPageLayout &page)
{
    const Cups *api = cups();
    if (!api)
        return false;
    const QByteArray name = printerName.section(QLatin1Char('/'), 0, 0).toUtf8();
    const QByteArray instance = printerName.section(QLatin1Char('/'), 1).toUtf8();
    cups_option_t *options = nullptr;
    int count = api->addOption("copies", "1", 0, &options);
    count = api->addOption("media", page.pageSize().key().toUtf8().constData(), count, &options);
    if (page.orientation() == QPageLayout::Landscape)
        count = api->addOption("landscape", "", count, &options);
    if (cups_dest_t *dest = api->getNamedDest(CUPS_HTTP_DEFAULT, name.constData(),
            instance.isEmpty() ? nullptr : instance.constData())) {
        for (int i = 0; i < dest->num_options; ++i) {
            const cups_option_t &option = dest->options[i];
            if (!api->getOption(option.name, count, options))
                count = api->addOption(option.name, option.value, count, &options);
        }
        api->freeDests(1, dest);
    }
    const int job = api->printFile(CUPS_HTTP_DEFAULT, name.constData(),
        QFile::encodeName(file).constData(), title.toUtf8().constData(), count, options);
    api->freeOptions(count, options);
    return job > 0;
}

// A file cut short (a full disk) would reach the queue as a damaged document; a whole one ends
// with the PDF end-of-file marker. Qt's writer reports no failed write.
bool whole(QFile &file)
{
    constexpr qint64 Tail = 32;
    if (!file.flush() || file.size() < Tail || !file.seek(file.size() - Tail))
        return false;
    return file.read(Tail).trimmed().endsWith("%%EOF");
}

} // namespace

PrinterObject::PrinterObject() = default;

PrinterObject::~PrinterObject() = default;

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
    if (!m_document)
        setUpPage(*printer);
    return true;
}

double PrinterObject::ScaleWidth() const
{
    return m_printer ? m_printer->pageLayout().paintRect(QPageLayout::Point).width() * 20 : 0;
}

double PrinterObject::TwipsPerPixelX() const
{
    return m_printer ? 1440.0 / m_printer->resolution() : 0;
}

double PrinterObject::TwipsPerPixelY() const
{
    return TwipsPerPixelX();
}

double PrinterObject::ScaleHeight() const
{
    return m_printer ? m_printer->pageLayout().paintRect(QPageLayout::Point).height() * 20 : 0;
}

bool PrinterObject::PaintPicture(const QImage &picture, float x, float y, float width, float height,
    float sourceX, float sourceY, float sourceWidth, float sourceHeight)
{
    if (!m_document) {
        QPrinter *printer = device();
        if (!printer)
            return false;
        setUpPage(*printer);
        // The queue's page, margins and resolution, on a PDF file.
        auto document = std::make_unique<Document>();
        document->printerName = printer->printerName();
        document->title = m_documentName;
        if (!document->file.open())
            return false;
        QPdfWriter &pdf = document->pdf;
        pdf.setResolution(printer->resolution());
        if (!pdf.setPageLayout(printer->pageLayout()))
            return false;
        pdf.setTitle(m_documentName);
        pdf.setCreator(QCoreApplication::applicationName());
        if (!document->painter.begin(&pdf))
            return false;
        m_document = std::move(document);
    }
    // Device pixels of the printer from twips, and pixels of the picture from screen twips.
    const double toDevice = m_printer->resolution() / 1440.0;
    const QRectF target(x * toDevice, y * toDevice, width * toDevice, height * toDevice);
    const QRect source =
        QRectF(sourceX / platform::TwipsPerPixelX(), sourceY / platform::TwipsPerPixelY(),
            sourceWidth / platform::TwipsPerPixelX(), sourceHeight / platform::TwipsPerPixelY())
            .toRect()
            .intersected(picture.rect());
    if (source.isEmpty() || target.isEmpty())
        return true;
    QPainter &painter = m_document->painter;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::LosslessImageRendering);
    // Each band's edges on the page are worked out alike for the band above and below, so that
    // they meet.
    const int rows = int(std::max<qint64>(1, BandPixels / source.width()));
    const double scale = target.height() / source.height();
    const auto edge = [&](int row) { return target.top() + (row - source.top()) * scale; };
    for (int top = source.top(); top <= source.bottom(); top += rows) {
        const int bottom = std::min(top + rows, source.bottom() + 1);
        const QRectF band(target.left(), edge(top), target.width(), edge(bottom) - edge(top));
        painter.drawImage(band, picture, QRect(source.left(), top, source.width(), bottom - top));
    }
    return true;
}

bool PrinterObject::EndDoc()
{
    if (!m_document)
        return true;
    const std::unique_ptr<Document> document = std::move(m_document);
    if (!document->painter.end())
        return false;
    if (!whole(document->file))
        return false;
    return submit(document->printerName, document->file.fileName(), document->title,
        document->pdf.pageLayout());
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
    if (m_document)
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
