// The main window.
#include "MDIForm1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMdiArea>
#include <QMenuBar>
#include <QScreen>

#include "AboutDlg.h"
#include "platform/ApplicationStyle.h"
#include "platform/DropTarget.h"
#include "platform/MenuTable.h"
#include "platform/StatusBar.h"
#include "platform/Twips.h"
#include "platform/WindowGeometry.h"
#include "print/PreViewDlg.h"
#include "viewer/Module1.h"

namespace {

// At 15 twips to a logical pixel these come to 498 x 273.
constexpr double InnerWidth = 7470;
constexpr double InnerHeight = 4095;
constexpr double PanelWidth = 1440;

// Labels and pattern lists alternate between the bars, and FilterIndex counts the pairs from 1.
const char *const OpenFilter = "All pictures (*.bmp;*.ico;*.gif;*.jpg:*.jpeg)|"
                               "*.bmp;*.ico;*.gif;*.jpg;*.jpeg|"
                               "Bmp (*.bmp;*.ico)|*.bmp;*.ico|"
                               "Gif (*.gif)|*.gif|"
                               "Jpeg (*.jpg *.jpeg)|*.jpg;*.jpeg";

} // namespace

MDIForm1::MDIForm1(pictures::Engine &engine)
    : MainFrame(engine)
    , m_about(*this)
    , m_preview(*this)
{
    setObjectName(QStringLiteral("MDIForm1"));
    setWindowTitle(QStringLiteral("Pelorin"));
    const QIcon icon = platform::xpmIcon(
        {QStringLiteral(":/icons/pelorin-32.xpm"), QStringLiteral(":/icons/pelorin-16.xpm")});
    // main() takes the application's icon from this window, so it has to be set by the time the
    // constructor returns.
    setWindowIcon(icon);

    workspace()->setBackground(QColor(0, 0, 255));
    // Drags over a scroll area reach its viewport, so that is the widget that has to take the
    // drops.
    platform::acceptFileDrops(
        workspace()->viewport(), [this](const QMimeData *data) { MDIForm1_OLEDragDrop(data); });

    StatusBar1().addPanel(PanelWidth, PanelWidth);
    StatusBar1().addPanel(PanelWidth, PanelWidth);

    platform::CommonDialog &dialog = CommonDialog1();
    dialog.DefaultExt = QStringLiteral("bmp");
    dialog.Filter = QString::fromLatin1(OpenFilter);
    dialog.FilterIndex = 1;
    dialog.Copies = 1;

    // The menus come first because placeAtStart() adds the menu bar's height, which depends on
    // what the bar holds.
    createMenus();
    placeAtStart();
}

void MDIForm1::createMenus()
{
    using platform::MenuRow;
    // Turns a member function into the plain callable a menu row takes. The inner lambda keeps its
    // own copy of the pointer, since the parameter is gone by the time an item is chosen.
    const auto on = [this](void (MDIForm1::*handler)()) {
        return [this, handler] { (this->*handler)(); };
    };
    // clang-format off
    setOwnMenus(platform::buildMenus(menuBar(), {
        {MenuRow::Menu, "mFile",             "&File"},
        {MenuRow::Item, "mFileOpen",         "&Open..",            QKeySequence(Qt::CTRL | Qt::Key_O), on(&MDIForm1::mFileOpen_Click)},
        {MenuRow::Item, "mFileMultipleOpen", "&Multiple Open...",  QKeySequence(Qt::CTRL | Qt::Key_M), on(&MDIForm1::mFileMultipleOpen_Click)},
        {MenuRow::Item, "mSepa01",           "-"},
        {MenuRow::Item, "mFilePrinterSetup", "Printer Set&up...",  {}, on(&MDIForm1::mFilePrinterSetup_Click)},
        {MenuRow::Item, "mSepa02",           "-"},
        {MenuRow::Item, "mFileExit",         "E&xit",              {}, on(&MDIForm1::mFileExit_Click)},
        {MenuRow::Menu, "mEdit",             "&Edit"},
        {MenuRow::Item, "mEditPaste",        "&Paste",             QKeySequence(Qt::CTRL | Qt::Key_V), on(&MDIForm1::mEditPaste_Click)},
        {MenuRow::Menu, "mHelp",             "&Help"},
        {MenuRow::Item, "mHelpAbout",        "&About Pelorin...",  {}, on(&MDIForm1::mHelpAbout_Click)},
    }, this));
    // clang-format on
}

// Inner size 7470 x 4095 twips below the menu bar.
void MDIForm1::placeAtStart()
{
    const QRect inner = platform::toLogical(QRectF(0, 0, InnerWidth, InnerHeight));
    resize(inner.width(), inner.height() + menuBar()->sizeHint().height());
}

// Centred on the screen, frame included, which is known only once the window is shown.
void MDIForm1::showEvent(QShowEvent *event)
{
    platform::MdiFrame::showEvent(event);
    // A window hidden and shown again gets another show event; without the flag it would jump back
    // from where the user had moved it.
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // move() takes the frame's position, so the frame's rectangle is the one to centre. In an
        // available area of 1920 x 1040 at the origin, whose centre is 959,519, a frame of 500 x
        // 320 goes to 710,360.
        QRect placed = frameGeometry();
        placed.moveCenter(screen->availableGeometry().center());
        move(placed.topLeft());
    }
}

// main() destroys the picture loaded in advance as soon as this returns, so the pointer is good
// only during the call.
void MDIForm1::MDIForm1_Load(const QString &argumentText, pictures::PictureInAdvance *inAdvance)
{
    if (argumentText.isEmpty())
        return;
    Module1::OpenCommandLineFile(*this, argumentText, inAdvance);
}

void MDIForm1::closeEvent(QCloseEvent *event)
{
    // Every picture window closes first, with its own closing steps.
    workspace()->closeAllSubWindows();
    // Accepted whatever the picture windows answered: one that stays open does not hold the main
    // window back.
    event->accept();
}

void MDIForm1::MDIForm1_OLEDragDrop(const QMimeData *data)
{
    Module1::OpenDroppedFiles(*this, data);
}

void MDIForm1::mFileOpen_Click()
{
    Module1::OpenWithDialog(*this);
}

void MDIForm1::mFileMultipleOpen_Click()
{
    Module1::ShowMultipleOpen(*this);
}

void MDIForm1::mFilePrinterSetup_Click()
{
    Module1::SetupPrinter(*this);
}

// Only the event loop is told to leave: exec() in main() returns 0 and this window is destroyed at
// the end of its block, without passing through closeEvent().
void MDIForm1::mFileExit_Click()
{
    // At once: no window is asked or closed first.
    QCoreApplication::exit(0);
}

void MDIForm1::mEditPaste_Click()
{
    Module1::PasteClipboardPicture(*this);
}

AboutDlg *MDIForm1::aboutBox() const
{
    return m_about.loaded();
}

// Placed beside the main window, whatever its previous place, and modal.
void MDIForm1::mHelpAbout_Click()
{
    // The offset of 960 twips is 64 logical pixels each way. The box is moved before ShowModal(),
    // which returns only once it has been put away.
    const QRectF outer = platform::outerTwips(this);
    AboutDlg &about = m_about.load(this);
    about.Move(outer.left() + 960, outer.top() + 960);
    about.ShowModal();
}

void MDIForm1::ShowAboutModeless()
{
    m_about.load(this).ShowModeless();
}

PreViewDlg *MDIForm1::printPreview() const
{
    return m_preview.loaded();
}

// One preview for the program, which Print of any showing prints from.
void MDIForm1::ShowPrintPreview()
{
    // Both look up the active picture when they are called, so they are not tied to the window
    // that is active now.
    const auto activePicture = [this] { return Module1::ActivePicture(*this); };
    const auto printActivePicture = [this] { Module1::PrintActivePicture(*this); };
    m_preview.load(*this, activePicture, printActivePicture, this).ShowModal();
}
