// Printing: the page layout arithmetic, the orientation rule, Print Setup, printing through a real
// print queue, and the print preview.
#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImageWriter>
#include <QLineF>
#include <QMenuBar>
#include <QPainter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "pictures/Engine.h"
#include "app/MDIForm1.h"
#include "platform/CommonDialog.h"
#include "platform/Modal.h"
#include "platform/PageSettings.h"
#include "platform/PictureBox.h"
#include "platform/PrintSetupDialog.h"
#include "platform/PrinterObject.h"
#include "platform/Twips.h"
#include "print/PageBox.h"
#include "print/PageLayout.h"
#include "print/PreViewDlg.h"
#include "tests/support/FileSystems.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ModalScript.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"

// A test that needs the print server: without one it is skipped with the reason, except where
// the environment says the server must be there (CI), where it fails.
#define REQUIRE_CUPS()                                                                             \
    do {                                                                                           \
        if (!m_cupsReady) {                                                                        \
            if (qEnvironmentVariableIntValue("PELORIN_REQUIRE_CUPS") == 1)                         \
                QFAIL(qPrintable(m_cupsWhy));                                                      \
            QSKIP(qPrintable(m_cupsWhy));                                                          \
        }                                                                                          \
    } while (false)

namespace {

const QRgb Magenta = qRgb(255, 0, 255);

// What Print Setup is to answer.
struct SetupAnswer
{
    QString printer;
    QString paper;
    bool landscape = false;
};

// Chooses in the Print Setup dialog and confirms it.
int confirmSetup(QDialog &dialog, const SetupAnswer &answer)
{
    auto *setup = dynamic_cast<platform::PrintSetupDialog *>(&dialog);
    if (!setup)
        return QDialog::Rejected;
    // A choice that is not offered cancels, which the test then sees.
    const int printer = setup->Printers->findText(answer.printer);
    if (printer < 0)
        return QDialog::Rejected;
    setup->Printers->setCurrentIndex(printer);
    const int paper = setup->PaperSizes->findText(answer.paper);
    if (paper < 0)
        return QDialog::Rejected;
    setup->PaperSizes->setCurrentIndex(paper);
    (answer.landscape ? setup->Landscape : setup->Portrait)->setChecked(true);
    return QDialog::Accepted;
}

QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

// The size of the first page in points, as pdfinfo reads it.
QSizeF pageSize(const QString &pdf)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished(10000);
    const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(text);
    return size.hasMatch() ? QSizeF(size.captured(1).toDouble(), size.captured(2).toDouble())
                           : QSizeF();
}

int pageCount(const QString &pdf)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished(10000);
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                              .match(QString::fromLocal8Bit(info.readAll()));
    return pages.hasMatch() ? pages.captured(1).toInt() : -1;
}

// The first page rendered at 72 dots per inch, one pixel a point.
QImage render(const QString &pdf, const QString &folder)
{
    const QString base = folder + QStringLiteral("/page");
    QProcess toppm;
    toppm.start(QStringLiteral("pdftoppm"), {"-r", "72", "-png", "-singlefile", pdf, base});
    toppm.waitForFinished(30000);
    return QImage(base + QStringLiteral(".png"));
}

// Where pixels of about that colour are.
QRect colourBox(const QImage &image, QRgb colour)
{
    QRect box;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (qAbs(qRed(line[x]) - qRed(colour)) < 40 &&
                qAbs(qGreen(line[x]) - qGreen(colour)) < 40 &&
                qAbs(qBlue(line[x]) - qBlue(colour)) < 40)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The rule as a person states it: 10 % in from the left and the top, 80 % of the page along the
// direction that limits, proportions kept.
QRectF expectedPlace(QSizeF page, QSizeF picture)
{
    const double scale =
        std::min(0.8 * page.width() / picture.width(), 0.8 * page.height() / picture.height());
    return QRectF(
        0.1 * page.width(), 0.1 * page.height(), scale * picture.width(), scale * picture.height());
}

bool near(const QRectF &found, const QRectF &expected, double tolerance)
{
    return qAbs(found.left() - expected.left()) <= tolerance &&
        qAbs(found.top() - expected.top()) <= tolerance &&
        qAbs(found.width() - expected.width()) <= tolerance &&
        qAbs(found.height() - expected.height()) <= tolerance;
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2) %3 x %4")
        .arg(r.left())
        .arg(r.top())
        .arg(r.width())
        .arg(r.height());
}

// Points the temporary files of the program into a folder of its own, or into folder, while it
// lives.
class TemporaryFiles
{
public:
    explicit TemporaryFiles(const QString &folder = {})
        : m_path(folder.isEmpty() ? m_dir.path() : folder)
        , m_before(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(m_path));
    }
    ~TemporaryFiles()
    {
        if (m_before.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_before);
    }
    TemporaryFiles(const TemporaryFiles &) = delete;
    TemporaryFiles &operator=(const TemporaryFiles &) = delete;

    QStringList left() const
    {
        return QDir(m_path).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir m_dir; // where TMPDIR points before
    QString m_path;
    QByteArray m_before;
};

// An image of a page as pdfimages lists it: how it is stored ("image" for Flate, "jpeg", ...)
// and its pixels as extracted.
struct PageImage
{
    QString encoding;
    QImage pixels;
};

// The images of a document, in the order the pages draw them; their masks are left out.
QList<PageImage> pageImages(const QString &pdf, const QString &folder)
{
    QProcess list;
    list.start(QStringLiteral("pdfimages"), {"-list", pdf});
    list.waitForFinished(30000);
    const QString base = folder + QStringLiteral("/image");
    QProcess extract;
    extract.start(QStringLiteral("pdfimages"), {"-png", pdf, base});
    extract.waitForFinished(60000);
    QList<PageImage> images;
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    const QStringList lines = QString::fromLocal8Bit(list.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() < 9 || fields.at(2) != QLatin1String("image"))
            continue;
        const QString file = QStringLiteral("%1-%2.png")
                                 .arg(base)
                                 .arg(fields.at(1).toInt(), 3, 10, QLatin1Char('0'));
        images.append({fields.at(8), QImage(file)});
    }
    return images;
}

// Images of one width one below the other.
QImage stacked(const QList<PageImage> &images)
{
    int height = 0;
    for (const PageImage &image : images)
        height += image.pixels.height();
    QImage whole(
        images.isEmpty() ? 0 : images.first().pixels.width(), height, QImage::Format_RGB32);
    whole.fill(Qt::black);
    QPainter painter(&whole);
    int top = 0;
    for (const PageImage &image : images) {
        painter.drawImage(0, top, image.pixels);
        top += image.pixels.height();
    }
    return whole;
}

// The greatest difference of two pictures of one size in a channel, as 0 to 255.
int greatestDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int greatest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            greatest = std::max({greatest, qAbs(qRed(p[column]) - qRed(q[column])),
                qAbs(qGreen(p[column]) - qGreen(q[column])),
                qAbs(qBlue(p[column]) - qBlue(q[column]))});
        }
    }
    return greatest;
}

// An icon whose corners are transparent and whose ring around the middle is half so, over the
// pattern.
QImage translucentIcon(QSize size)
{
    QImage icon = fixtures::pattern(size).convertToFormat(QImage::Format_ARGB32);
    const QPointF middle(size.width() / 2.0, size.height() / 2.0);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const double distance = QLineF(middle, QPointF(x + 0.5, y + 0.5)).length();
            const int alpha = distance > size.width() / 2.0 ? 0
                : distance > size.width() / 4.0             ? 128
                                                            : 255;
            const QRgb c = icon.pixel(x, y);
            icon.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), alpha));
        }
    }
    return icon;
}

QList<QWidget *> visibleWindows()
{
    QList<QWidget *> shown;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            shown.append(window);
    }
    return shown;
}

} // namespace

class tst_Print : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageLayout_data();
    void pageLayout();
    void previewPage_data();
    void previewPage();
    void pixelsOnPage_data();
    void pixelsOnPage();
    void orientation_data();
    void orientation();

    void setupFromBothMenuBars();
    void setupFlags_data();
    void setupFlags();
    void setupDialog();

    void copies_data();
    void copies();
    void placement_data();
    void placement();
    void failingPrinters_data();
    void failingPrinters();
    void fullTemporaryFolder();
    void printsThePicturesPixels_data();
    void printsThePicturesPixels();

    void previewPrintsWhatPrintPrints();
    void previewShowsThePrintedPage_data();
    void previewShowsThePrintedPage();
    void previewKeys_data();
    void previewKeys();
    void previewRecomposes();
    void previewKeepsItsPlaceUntilClosed();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString solid(const QString &name, QSize size);
    Form1 *active() const { return qobject_cast<Form1 *>(m_main->ActiveForm()); }
    QAction *item(const char *name) const { return fixtures::pictureMenuItem(active(), name); }
    void pressCtrlP() { QTest::keyClick(m_main->windowHandle(), Qt::Key_P, Qt::ControlModifier); }
    void setUp(const SetupAnswer &answer);
    void restoreQueues();
    // Runs act on the preview while it is shown, from the active picture window's menu.
    void withPreview(const std::function<void(PreViewDlg &)> &act);

    QTemporaryDir m_dir;
    fixtures::PrivateCups m_cups;
    bool m_cupsReady = false;
    QString m_cupsWhy;
    pictures::Engine m_engine;
    MDIForm1 *m_main = nullptr;
};

void tst_Print::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // First of all, before anything asks for a printer: only the test's own server is used.
    m_cupsReady = m_cups.start(&m_cupsWhy);
    if (m_cupsReady)
        restoreQueues();
}

QString tst_Print::solid(const QString &name, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Magenta);
    image.save(path(name), "BMP");
    return path(name);
}

// Two queues on the cups-pdf driver, the first the default, accepting and printing. The default
// queue makes two copies of a job that names no number of copies.
void tst_Print::restoreQueues()
{
    for (const QString &queue : {QStringLiteral("PDF"), QStringLiteral("Second")}) {
        QVERIFY(m_cups.addQueue(queue));
        QVERIFY(m_cups.run(QStringLiteral("cupsenable"), {queue}));
        QVERIFY(m_cups.run(QStringLiteral("cupsaccept"), {queue}));
    }
    QVERIFY(m_cups.run(QStringLiteral("lpadmin"), {"-p", "PDF", "-o", "copies-default=2"}));
    QVERIFY(m_cups.run(QStringLiteral("lpadmin"), {"-d", "PDF"}));
}

void tst_Print::init()
{
    m_main = new MDIForm1(m_engine);
    m_main->show();
    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main));
}

void tst_Print::cleanup()
{
    delete m_main;
    m_main = nullptr;
    platform::setDialogAnswerer({});
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Print::setUp(const SetupAnswer &answer)
{
    platform::setDialogAnswerer([answer](QDialog &dialog) { return confirmSetup(dialog, answer); });
    Module1::SetupPrinter(*m_main);
    platform::setDialogAnswerer({});
}

void tst_Print::withPreview(const std::function<void(PreViewDlg &)> &act)
{
    bool shown = false;
    const fixtures::ModalScript script([&] {
        auto *preview = qobject_cast<PreViewDlg *>(QApplication::activeModalWidget());
        QVERIFY(preview);
        shown = preview->isVisible();
        act(*preview);
    });
    item("mPrintPreview")->trigger();
    QVERIFY(script.ran());
    QVERIFY(!script.timedOut());
    QVERIFY(shown);
    // As the window manager gives the focus back to the main window.
    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main));
}

void tst_Print::pageLayout_data()
{
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QSizeF>("picture");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QRectF>("expected");
    QTest::newRow("1000 x 500 on 11000 x 15000")
        << QSizeF(11000, 15000) << QSizeF(1000, 500) << true << QRectF(1100, 1500, 8800, 4400);
    QTest::newRow("the page's own proportions")
        << QSizeF(11000, 15000) << QSizeF(1100, 1500) << true << QRectF(1100, 1500, 8800, 12000);
    QTest::newRow("one pixel, enlarged")
        << QSizeF(11000, 15000) << QSizeF(15, 15) << true << QRectF(1100, 1500, 8800, 8800);
    QTest::newRow("20000 x 30000 pixels, reduced") << QSizeF(11000, 15000) << QSizeF(300000, 450000)
                                                   << true << QRectF(1100, 1500, 8000, 12000);
    QTest::newRow("1000 x 500 on the preview's portrait page")
        << QSizeF(4009.33, 5670) << QSizeF(1000, 500) << true
        << QRectF(400.93, 567, 3207.47, 1603.73);
    QTest::newRow("a picture without size")
        << QSizeF(11000, 15000) << QSizeF(0, 0) << false << QRectF();
    QTest::newRow("beyond single precision")
        << QSizeF(11000, 15000) << QSizeF(1e-40, 1e-40) << false << QRectF();
}

void tst_Print::pageLayout()
{
    QFETCH(QSizeF, page);
    QFETCH(QSizeF, picture);
    QFETCH(bool, placed);
    QFETCH(QRectF, expected);
    const std::optional<print::Placement> place = print::placeOnPage(
        float(page.width()), float(page.height()), float(picture.width()), float(picture.height()));
    QCOMPARE(place.has_value(), placed);
    if (!placed)
        return;
    const QRectF found(place->left, place->top, place->width, place->height);
    QVERIFY2(near(found, expected, 0.01), qPrintable(describe(found)));
}

void tst_Print::previewPage_data()
{
    QTest::addColumn<qint16>("orientation");
    QTest::addColumn<QSizeF>("expected");
    QTest::newRow("portrait") << qint16(1) << QSizeF(4009.33, 5670);
    QTest::newRow("landscape") << qint16(2) << QSizeF(6360, 4497.24);
}

void tst_Print::previewPage()
{
    QFETCH(qint16, orientation);
    QFETCH(QSizeF, expected);
    const print::Extent page = print::previewPage(6600, 5910, 120, 120, orientation);
    QVERIFY2(
        qAbs(page.width - expected.width()) < 0.01 && qAbs(page.height - expected.height()) < 0.01,
        qPrintable(QStringLiteral("%1 x %2").arg(page.width).arg(page.height)));
    // Clear of the buttons, which stand from 5160 across and 4920 down.
    QVERIFY(120 + page.width < 5160 || 120 + page.height < 4920);
}

void tst_Print::pixelsOnPage_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSizeF>("area");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("fewer pixels than the area, enlarged as it is")
        << QSize(1200, 800) << QSizeF(7500.4, 5000.3) << QSize(1200, 800);
    QTest::newRow("as many, but for a rounding")
        << QSize(3000, 2000) << QSizeF(2999.6, 1999.7) << QSize(3000, 2000);
    QTest::newRow("more, averaged down to the area's")
        << QSize(12000, 400) << QSizeF(7499.6, 249.99) << QSize(7500, 250);
    QTest::newRow("more along one side only")
        << QSize(800, 600) << QSizeF(799.2, 900) << QSize(799, 600);
    QTest::newRow("an area of less than a pixel")
        << QSize(40, 20) << QSizeF(0.2, 0.1) << QSize(1, 1);
    QTest::newRow("an area beyond measure, a printer without resolution")
        << QSize(40, 20) << QSizeF(qInf(), 1e300) << QSize(40, 20);
}

void tst_Print::pixelsOnPage()
{
    QFETCH(QSize, picture);
    QFETCH(QSizeF, area);
    QFETCH(QSize, expected);
    QCOMPARE(print::pixelsOnPage(picture, area.width(), area.height()), expected);
}

void tst_Print::orientation_data()
{
    QTest::addColumn<bool>("setUp");
    QTest::addColumn<QSizeF>("millimetres");
    QTest::addColumn<qint16>("expected");
    QTest::newRow("210 x 297") << true << QSizeF(210, 297) << qint16(1);
    QTest::newRow("297 x 210") << true << QSizeF(297, 210) << qint16(2);
    QTest::newRow("square 200 x 200") << true << QSizeF(200, 200) << qint16(1);
    QTest::newRow("no Print Setup yet") << false << QSizeF() << qint16(1);
}

void tst_Print::orientation()
{
    QFETCH(bool, setUp);
    QFETCH(QSizeF, millimetres);
    QFETCH(qint16, expected);
    platform::CommonDialog &dialog = m_main->CommonDialog1();
    if (setUp) {
        const QPageLayout layout(QPageSize(millimetres, QPageSize::Millimeter),
            QPageLayout::Portrait, QMarginsF(), QPageLayout::Millimeter);
        dialog.hDC = platform::PageSettings {QStringLiteral("PDF"), layout};
        QCOMPARE(platform::GetDeviceCaps(dialog.hDC, platform::HORZSIZE), int(millimetres.width()));
        QCOMPARE(
            platform::GetDeviceCaps(dialog.hDC, platform::VERTSIZE), int(millimetres.height()));
    } else {
        QCOMPARE(platform::GetDeviceCaps(dialog.hDC, platform::HORZSIZE), 0);
    }
    qint16 selector = 2;
    QCOMPARE(Module1::PrinterPageInfo(*m_main, selector), expected);
    QCOMPARE(selector, qint16(2));
}

// "Printer Set&up..." of the main window's own menu bar and of a picture window's both show the
// Print Setup dialog.
void tst_Print::setupFromBothMenuBars()
{
    int shown = 0;
    platform::setDialogAnswerer([&](QDialog &dialog) {
        shown += dynamic_cast<platform::PrintSetupDialog *>(&dialog) ? 1 : 0;
        return int(QDialog::Rejected);
    });
    fixtures::mainMenuItem(*m_main, "mFilePrinterSetup")->trigger();
    QCOMPARE(shown, 1);
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("a.bmp", QSize(20, 10))), 0);
    item("mFilePrinterSetup")->trigger();
    QCOMPARE(shown, 2);
}

void tst_Print::setupFlags_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("OK") << "ok" << true;
    QTest::newRow("Cancel") << "cancel" << false;
    QTest::newRow("a failure inside") << "throw" << false;
}

// The flags are the Print Setup's while it is shown and 0 on every way out; only a confirmed
// setup changes anything, and it sets PrinterDefault after the dialog, so the first setup runs
// with the value from before.
void tst_Print::setupFlags()
{
    REQUIRE_CUPS();
    QFETCH(QString, answer);
    QFETCH(bool, confirmed);
    platform::CommonDialog &dialog = m_main->CommonDialog1();
    dialog.PrinterDefault = false;
    int flagsShown = -1;
    platform::setDialogAnswerer([&](QDialog &shown) {
        flagsShown = dialog.Flags;
        if (answer == "throw")
            throw std::runtime_error("the dialog failed");
        if (answer == "cancel")
            return int(QDialog::Rejected);
        return confirmSetup(shown, {QStringLiteral("Second"), QStringLiteral("A5"), true});
    });
    Module1::SetupPrinter(*m_main);
    QCOMPARE(flagsShown, 0x140);
    QCOMPARE(dialog.Flags, 0);
    QCOMPARE(dialog.hDC.has_value(), confirmed);
    QCOMPARE(dialog.PrinterDefault, confirmed);
    // With PrinterDefault false the choice did not reach the printer object.
    QCOMPARE(m_main->Printer().chosenPrinter(), QString());
    qint16 selector = 2;
    QCOMPARE(Module1::PrinterPageInfo(*m_main, selector), qint16(confirmed ? 2 : 1));
}

// The dialog offers every queue by its name and the paper sizes of the printer, the system's
// default first; a confirmed choice is what prints and what the dialog offers next; Cancel
// changes nothing.
void tst_Print::setupDialog()
{
    REQUIRE_CUPS();
    QStringList printers;
    QString current;
    QStringList papers;
    QString paper;
    bool landscape = true;
    const auto look = [&](QDialog &dialog) {
        auto &setup = dynamic_cast<platform::PrintSetupDialog &>(dialog);
        printers = items(setup.Printers);
        current = setup.Printers->currentText();
        papers = items(setup.PaperSizes);
        paper = setup.PaperSizes->currentText();
        landscape = setup.Landscape->isChecked();
    };
    platform::setDialogAnswerer([&](QDialog &dialog) {
        look(dialog);
        return confirmSetup(dialog, {QStringLiteral("Second"), QStringLiteral("US Letter"), true});
    });
    Module1::SetupPrinter(*m_main);
    QCOMPARE(printers, QStringList({"PDF", "Second"}));
    QCOMPARE(current, QStringLiteral("PDF"));
    QVERIFY2(papers.contains("A4") && papers.contains("US Letter") && papers.contains("A3"),
        qPrintable(papers.join(", ")));
    QCOMPARE(paper, QStringLiteral("A4"));
    QVERIFY(!landscape);
    platform::CommonDialog &dialog = m_main->CommonDialog1();
    QVERIFY(dialog.hDC);
    QCOMPARE(dialog.hDC->printerName, QStringLiteral("Second"));
    QCOMPARE(platform::GetDeviceCaps(dialog.hDC, platform::HORZSIZE), 279);
    QCOMPARE(platform::GetDeviceCaps(dialog.hDC, platform::VERTSIZE), 216);
    QCOMPARE(m_main->Printer().chosenPrinter(), QStringLiteral("Second"));

    // Cancel: the dialog showed the last choice, and everything stays as it was.
    platform::setDialogAnswerer([&](QDialog &shown) {
        look(shown);
        confirmSetup(shown, {QStringLiteral("PDF"), QStringLiteral("A4"), false});
        return int(QDialog::Rejected);
    });
    Module1::SetupPrinter(*m_main);
    QCOMPARE(current, QStringLiteral("Second"));
    QCOMPARE(paper, QStringLiteral("US Letter"));
    QVERIFY(landscape);
    QCOMPARE(dialog.hDC->printerName, QStringLiteral("Second"));
    QCOMPARE(platform::GetDeviceCaps(dialog.hDC, platform::HORZSIZE), 279);
    QCOMPARE(m_main->Printer().chosenPrinter(), QStringLiteral("Second"));

    // The print goes to the chosen queue on its paper, lying.
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("a.bmp", QSize(20, 10))), 0);
    const QList<int> before = m_cups.jobs(QStringLiteral("Second"));
    pressCtrlP();
    const QList<int> after = m_cups.jobs(QStringLiteral("Second"));
    QCOMPARE(after.size(), before.size() + 1);
    QCOMPARE(pageSize(m_cups.document(after.last())), QSizeF(792, 612));
}

void tst_Print::copies_data()
{
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("jobs");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("beyond 16 bits") << 40000 << 0;
}

// One job of one page per copy, each titled with the picture's file name and asking the queue
// for one copy, although the queue would make two of a job that names none. No file of the
// jobs is left behind.
void tst_Print::copies()
{
    REQUIRE_CUPS();
    QFETCH(int, copies);
    QFETCH(int, jobs);
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("pic.bmp", QSize(40, 20))), 0);
    m_main->CommonDialog1().Copies = copies;
    const QList<int> before = m_cups.jobs();
    {
        const TemporaryFiles temporary;
        pressCtrlP();
        QCOMPARE(temporary.left(), QStringList());
    }
    const QList<int> after = m_cups.jobs();
    QCOMPARE(after.size() - before.size(), jobs);
    for (qsizetype i = before.size(); i < after.size(); ++i) {
        const int job = after.at(i);
        QCOMPARE(pageCount(m_cups.document(job)), 1);
        QCOMPARE(m_cups.jobAttribute(job, "job-name"), std::optional<QByteArray>("pic.bmp"));
        const std::optional<QByteArray> asked = m_cups.jobAttribute(job, "copies");
        QVERIFY(asked);
        QCOMPARE(fixtures::attributeNumber(*asked), 1);
    }
}

void tst_Print::placement_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSizeF>("page"); // points
    QTest::newRow("portrait, a wide picture") << false << QSize(200, 100) << QSizeF(595, 842);
    QTest::newRow("portrait, a tall picture") << false << QSize(100, 300) << QSizeF(595, 842);
    QTest::newRow("landscape, a wide picture") << true << QSize(200, 100) << QSizeF(842, 595);
    QTest::newRow("landscape, a tall picture") << true << QSize(60, 200) << QSizeF(842, 595);
}

// Where the picture lands on the printed page, measured on the page as the queue received it.
void tst_Print::placement()
{
    REQUIRE_CUPS();
    QFETCH(bool, landscape);
    QFETCH(QSize, picture);
    QFETCH(QSizeF, page);
    if (landscape)
        setUp({QStringLiteral("PDF"), QStringLiteral("A4"), true});
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("pic.bmp", picture)), 0);
    const QList<int> before = m_cups.jobs();
    pressCtrlP();
    const QList<int> after = m_cups.jobs();
    QCOMPARE(after.size(), before.size() + 1);
    const QString document = m_cups.document(after.last());
    QCOMPARE(pageSize(document), page);
    const QImage rendered = render(document, m_dir.path());
    QCOMPARE(rendered.size(), page.toSize());
    const QRect found = colourBox(rendered, Magenta);
    const QRectF expected = expectedPlace(page, QSizeF(picture));
    QVERIFY2(near(found, expected, 1.5),
        qPrintable(describe(found) + QStringLiteral(" for ") + describe(expected)));
}

void tst_Print::failingPrinters_data()
{
    QTest::addColumn<QList<QStringList>>("commands");
    QTest::newRow("no printer at all")
        << QList<QStringList> {{"lpadmin", "-x", "PDF"}, {"lpadmin", "-x", "Second"}};
    QTest::newRow("a disabled queue") << QList<QStringList> {{"cupsdisable", "PDF"}};
    QTest::newRow("a queue that rejects jobs") << QList<QStringList> {{"cupsreject", "PDF"}};
    QTest::newRow("a device that fails")
        << QList<QStringList> {{"lpadmin", "-p", "PDF", "-v", "file:/nonexistent/folder/out"}};
}

// Print and the preview's Print show nothing, leave no file behind and return; the program runs
// on, and prints again once the queue is back.
void tst_Print::failingPrinters()
{
    REQUIRE_CUPS();
    QFETCH(QList<QStringList>, commands);
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("pic.bmp", QSize(40, 20))), 0);
    for (QStringList command : commands) {
        const QString program = command.takeFirst();
        QVERIFY(m_cups.run(program, command));
    }
    const QList<QWidget *> windows = visibleWindows();
    {
        const TemporaryFiles temporary;
        pressCtrlP();
        QCOMPARE(visibleWindows(), windows);
        QVERIFY(!QApplication::activeModalWidget());
        withPreview([](PreViewDlg &preview) { preview.Command1->click(); });
        QCOMPARE(visibleWindows(), windows);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(temporary.left(), QStringList());
    }

    restoreQueues();
    const qsizetype jobs = m_cups.jobs().size();
    pressCtrlP();
    QCOMPARE(m_cups.jobs().size(), jobs + 1);
}

// A document that does not fit in the temporary folder goes nowhere: a cut-off file would reach
// the queue as a damaged document. Nothing shows, nothing is left there, and the next print with
// room prints.
void tst_Print::fullTemporaryFolder()
{
    REQUIRE_CUPS();
    const QString folder = path(QStringLiteral("small"));
    const fixtures::Tmpfs small(QFile::encodeName(folder), "size=64k");
    if (!small.mounted())
        QSKIP("a small temporary folder needs a tmpfs, which only root can mount");
    // Noise, which the document cannot compress into 64 KiB.
    QImage noise(300, 300, QImage::Format_RGB32);
    std::mt19937 random(1);
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = random() | 0xff000000u;
    }
    QVERIFY(noise.save(path(QStringLiteral("noise.bmp")), "BMP"));
    QCOMPARE(Module1::OpenPictureFile(*m_main, path(QStringLiteral("noise.bmp"))), 0);
    const QList<QWidget *> windows = visibleWindows();
    const qsizetype jobs = m_cups.jobs().size();
    {
        const TemporaryFiles temporary(folder);
        pressCtrlP();
        QCOMPARE(temporary.left(), QStringList());
    }
    QCOMPARE(m_cups.jobs().size(), jobs);
    QCOMPARE(visibleWindows(), windows);
    pressCtrlP();
    QCOMPARE(m_cups.jobs().size(), jobs + 1);
}

void tst_Print::printsThePicturesPixels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("reduced");
    QTest::newRow("photo, 1 megapixel") << "photo.jpg" << QSize(1200, 800) << false;
    QTest::newRow("photo, 6 megapixels") << "photo.jpg" << QSize(3000, 2000) << false;
    // Far wider than the printer's 80 % of the page.
    QTest::newRow("panorama, more pixels than the page has")
        << "panorama.jpg" << QSize(12000, 400) << true;
    QTest::newRow("bitmap") << "pattern.bmp" << QSize(640, 480) << false;
    QTest::newRow("icon with transparent parts") << "icon.ico" << QSize(48, 48) << false;
}

// The job carries the picture's pixels as the picture box shows them (the decode, transparent
// parts over the box's colour), stored without loss: its own where the printer has as many pixels
// for it or more, else averaged down to the device pixels of its place on the page.
void tst_Print::printsThePicturesPixels()
{
    REQUIRE_CUPS();
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(bool, reduced);
    const QString file = path(name);
    if (name.endsWith(QLatin1String(".jpg"))) {
        QImageWriter writer(file, "jpeg");
        writer.setQuality(90);
        QVERIFY(writer.write(fixtures::photo(size)));
    } else if (name.endsWith(QLatin1String(".ico"))) {
        QVERIFY(QImageWriter(file, "ico").write(translucentIcon(size)));
    } else {
        fixtures::writePicture(file, size, "bmp");
    }
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    const platform::PictureBox *box = active()->Picture1;
    const QImage decode = box->picture().toImage();
    QCOMPARE(decode.size(), size);
    QImage shown(size, QImage::Format_RGB32);
    shown.fill(box->BackColor());
    QPainter(&shown).drawImage(0, 0, decode);

    const QList<int> before = m_cups.jobs();
    pressCtrlP();
    const QList<int> after = m_cups.jobs();
    QCOMPARE(after.size(), before.size() + 1);
    QTemporaryDir folder;
    const QList<PageImage> images = pageImages(m_cups.document(after.last()), folder.path());
    QVERIFY(!images.isEmpty());
    for (const PageImage &image : images)
        QCOMPARE(image.encoding, QStringLiteral("image"));
    const QImage printed = stacked(images);

    // The device pixels of the picture's place on the printable area.
    const platform::PrinterObject &printer = m_main->Printer();
    const QRectF place = expectedPlace(QSizeF(printer.ScaleWidth(), printer.ScaleHeight()), size);
    const QSizeF area = place.size() / printer.TwipsPerPixelX();
    QCOMPARE(printed.size() != size, reduced);
    QImage expected = shown;
    if (reduced) {
        QVERIFY2(qAbs(printed.width() - area.width()) <= 1 &&
                qAbs(printed.height() - area.height()) <= 1,
            qPrintable(QStringLiteral("%1 x %2 for %3 x %4")
                           .arg(printed.width())
                           .arg(printed.height())
                           .arg(area.width())
                           .arg(area.height())));
        expected = shown.scaled(printed.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        QVERIFY(area.width() >= size.width() && area.height() >= size.height());
    }
    QCOMPARE(printed.size(), expected.size());
    QCOMPARE(greatestDifference(printed, expected), 0);
}

// The preview's Print gives the very page that File > Print gives.
void tst_Print::previewPrintsWhatPrintPrints()
{
    REQUIRE_CUPS();
    setUp({QStringLiteral("PDF"), QStringLiteral("A4"), true});
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("pic.bmp", QSize(30, 70))), 0);
    const qsizetype before = m_cups.jobs().size();
    pressCtrlP();
    withPreview([](PreViewDlg &preview) { preview.Command1->click(); });
    QVERIFY(!m_main->printPreview()->isVisible());
    const QList<int> jobs = m_cups.jobs();
    QCOMPARE(jobs.size(), before + 2);
    const QString byMenu = m_cups.document(jobs.at(jobs.size() - 2));
    const QString byPreview = m_cups.document(jobs.last());
    QCOMPARE(pageSize(byPreview), pageSize(byMenu));
    QTemporaryDir folder;
    const QImage menuPage = render(byMenu, folder.path());
    QVERIFY(!menuPage.isNull());
    QCOMPARE(render(byPreview, folder.path()), menuPage);
}

void tst_Print::previewShowsThePrintedPage_data()
{
    QTest::addColumn<QString>("paper");
    QTest::addColumn<bool>("landscape");
    // Every paper the queue offers, Ledger among them, which is wider than high as it stands.
    const QList<QPageSize> papers =
        QPrinterInfo::printerInfo(QStringLiteral("PDF")).supportedPageSizes();
    for (const QPageSize &paper : papers) {
        for (const bool landscape : {false, true}) {
            QTest::addRow("%s, %s", qPrintable(paper.name()), landscape ? "landscape" : "portrait")
                << paper.name() << landscape;
        }
    }
    if (papers.isEmpty())
        QTest::newRow("no queue") << QString() << false;
}

// Whatever the paper and the orientation chosen, the preview's page lies exactly when the page
// chosen is less high than wide, and the printed page lies with it, on that paper.
void tst_Print::previewShowsThePrintedPage()
{
    REQUIRE_CUPS();
    QFETCH(QString, paper);
    QFETCH(bool, landscape);
    setUp({QStringLiteral("PDF"), paper, landscape});
    const std::optional<platform::PageSettings> &chosen = m_main->CommonDialog1().hDC;
    QVERIFY(chosen);
    const QRectF area = chosen->layout.paintRect(QPageLayout::Point);
    const bool lying = area.height() < area.width();

    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("pic.bmp", QSize(40, 20))), 0);
    QSizeF preview;
    withPreview([&](PreViewDlg &shown) {
        preview = QSizeF(shown.Picture1->Width(), shown.Picture1->Height());
    });
    QCOMPARE(preview.height() < preview.width(), lying);

    const QList<int> before = m_cups.jobs();
    pressCtrlP();
    const QList<int> after = m_cups.jobs();
    QCOMPARE(after.size(), before.size() + 1);
    const QSizeF printed = pageSize(m_cups.document(after.last()));
    QCOMPARE(printed.height() < printed.width(), lying);
    const QSizeF sheet = chosen->layout.pageSize().size(QPageSize::Point);
    const QSizeF upright = printed.height() < printed.width() ? printed.transposed() : printed;
    const QSizeF paperUpright = sheet.height() < sheet.width() ? sheet.transposed() : sheet;
    QVERIFY2(qAbs(upright.width() - paperUpright.width()) <= 1 &&
            qAbs(upright.height() - paperUpright.height()) <= 1,
        qPrintable(QStringLiteral("%1 x %2 printed").arg(printed.width()).arg(printed.height())));
}

void tst_Print::previewKeys_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("Esc on Print") << "Command1" << int(Qt::Key_Escape) << 0 << true;
    QTest::newRow("Esc on Close") << "Command2" << int(Qt::Key_Escape) << 0 << true;
    QTest::newRow("Esc on the page") << "Picture1" << int(Qt::Key_Escape) << 0 << true;
    QTest::newRow("Shift+Esc on Print")
        << "Command1" << int(Qt::Key_Escape) << int(Qt::ShiftModifier) << true;
    QTest::newRow("Ctrl+Esc on the page")
        << "Picture1" << int(Qt::Key_Escape) << int(Qt::ControlModifier) << true;
    QTest::newRow("Alt+Esc on Close")
        << "Command2" << int(Qt::Key_Escape) << int(Qt::AltModifier) << true;
    // Other keys go to the control that has the focus.
    QTest::newRow("Space on Close") << "Command2" << int(Qt::Key_Space) << 0 << true;
    QTest::newRow("Space on the page") << "Picture1" << int(Qt::Key_Space) << 0 << false;
    QTest::newRow("Enter on Close") << "Command2" << int(Qt::Key_Return) << 0 << true;
    QTest::newRow("Enter on the page") << "Picture1" << int(Qt::Key_Return) << 0 << false;
}

// Esc puts the preview away whatever has the focus and whatever modifiers are held. While it is
// shown the preview is modal over every window of the program.
void tst_Print::previewKeys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, hidden);
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("pic.bmp", QSize(40, 20))), 0);
    bool modal = false;
    bool visibleAfter = true;
    withPreview([&](PreViewDlg &preview) {
        modal = preview.windowModality() == Qt::ApplicationModal &&
            QApplication::activeModalWidget() == &preview;
        auto *control = preview.findChild<QWidget *>(focus);
        QVERIFY(control);
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(preview.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        visibleAfter = preview.isVisible();
    });
    QVERIFY(modal);
    QCOMPARE(!visibleAfter, hidden);
    QVERIFY(m_main->printPreview());
}

// Each showing composes the page afresh: the orientation of the last Print Setup and the active
// picture, placed as it prints.
void tst_Print::previewRecomposes()
{
    REQUIRE_CUPS();
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("wide.bmp", QSize(200, 100))), 0);
    QRectF box;
    QRect drawn;
    QSize bitmap;
    const auto look = [&](PreViewDlg &preview) {
        box = QRectF(preview.Picture1->Left(), preview.Picture1->Top(), preview.Picture1->Width(),
            preview.Picture1->Height());
        bitmap = preview.Picture1->Image().size();
        drawn = colourBox(preview.Picture1->Image(), Magenta);
    };
    withPreview(look);
    PreViewDlg *first = m_main->printPreview();
    QVERIFY2(near(box, QRectF(120, 120, 4009.33, 5670), 0.01), qPrintable(describe(box)));
    const double px = platform::TwipsPerPixelX();
    const double py = platform::TwipsPerPixelY();
    QCOMPARE(bitmap, QSize(qRound(4009.33 / px), qRound(5670 / py)));
    QRectF expected = expectedPlace(QSizeF(4009.33 / px, 5670 / py), QSizeF(200, 100));
    QVERIFY2(
        near(drawn, expected, 1.5), qPrintable(describe(drawn) + " for " + describe(expected)));

    setUp({QStringLiteral("PDF"), QStringLiteral("A4"), true});
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("tall.bmp", QSize(50, 150))), 0);
    withPreview(look);
    QCOMPARE(m_main->printPreview(), first);
    QVERIFY2(near(box, QRectF(120, 120, 6360, 4497.24), 0.01), qPrintable(describe(box)));
    QCOMPARE(bitmap, QSize(qRound(6360 / px), qRound(4497.24 / py)));
    expected = expectedPlace(QSizeF(6360 / px, 4497.24 / py), QSizeF(50, 150));
    QVERIFY2(
        near(drawn, expected, 1.5), qPrintable(describe(drawn) + " for " + describe(expected)));
}

// Close and Esc only hide the preview, which comes back where the user left it; its title bar's
// close button discards it, and the next showing makes a new one.
void tst_Print::previewKeepsItsPlaceUntilClosed()
{
    QCOMPARE(Module1::OpenPictureFile(*m_main, solid("pic.bmp", QSize(40, 20))), 0);
    QPoint moved;
    withPreview([&](PreViewDlg &preview) {
        // As a window manager moves it, without the program's doing.
        moved = preview.pos() + QPoint(37, 23);
        preview.windowHandle()->setFramePosition(moved);
        QTRY_COMPARE(preview.pos(), moved);
        preview.Command2->click();
    });
    PreViewDlg *preview = m_main->printPreview();
    QVERIFY(preview && !preview->isVisible());
    QVERIFY(m_main->loadedWindows().contains(preview));
    QPoint place;
    withPreview([&](PreViewDlg &shown) { place = shown.pos(); });
    QCOMPARE(place, moved);

    withPreview([](PreViewDlg &shown) { shown.close(); });
    QTRY_VERIFY(!m_main->printPreview());
    QVERIFY(!m_main->loadedWindows().contains(preview));
    withPreview([](PreViewDlg &) {});
    QVERIFY(m_main->printPreview());
}

QTEST_MAIN(tst_Print)
#include "tst_print.moc"
