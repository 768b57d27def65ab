// The picture window.
#include "Form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>

#include "MainFrame.h"
#include "Module1.h"
#include "StatusNotice.h"
#include "WindowList.h"
#include "platform/ApplicationStyle.h"
#include "platform/DropTarget.h"
#include "platform/KeyCodes.h"
#include "platform/MenuTable.h"
#include "platform/MessageBox.h"
#include "files/NativePath.h"
#include "platform/NumberFormat.h"
#include "platform/PictureBox.h"
#include "platform/SendKeys.h"
#include "platform/StatusBar.h"
#include "platform/Twips.h"
#include "platform/WindowGeometry.h"

namespace {

// Inner size at creation, before the window is fitted to its picture.
constexpr double DesignInnerWidth = 3105;
constexpr double DesignInnerHeight = 735;
constexpr double DesignPictureWidth = 3015;
constexpr double DesignPictureHeight = 735;

// One icon for every picture window. An icon made afresh for each window would read its files
// again and leave a title-bar-sized copy of its own in Qt's pixmap cache, which keeps it long
// after the window has gone: thousands of windows opened and closed would fill that cache.
// Released as the application goes, while Qt can still free pixmaps.
const QIcon &pictureWindowIcon()
{
    static QIcon icon;
    if (icon.isNull()) {
        icon = platform::xpmIcon(
            {QStringLiteral(":/icons/form-32.xpm"), QStringLiteral(":/icons/form-16.xpm")});
        qAddPostRoutine([] { icon = QIcon(); });
    }
    return icon;
}

} // namespace

Form1::Form1(MainFrame &frame)
    : Picture1(new platform::PictureBox)
    , m_frame(frame)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("Form1"));
    setCaption(QStringLiteral("Pelorin"));
    setWindowIcon(pictureWindowIcon());

    // Keys come to the window itself, which sees every one of them first.
    auto *client = new QWidget;
    client->setObjectName(QStringLiteral("Form1Client"));
    client->setFocusPolicy(Qt::NoFocus);
    Picture1->setParent(client);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->Move(0, 0, DesignPictureWidth, DesignPictureHeight);
    Picture1->setAutoSize(true);
    // Disabled: the box takes neither the focus nor mouse input. Files dropped on it fall
    // through to the window, as Qt hands drops to enabled widgets only.
    Picture1->setEnabled(false);
    setWidget(client);
    setFocusPolicy(Qt::StrongFocus);

    platform::acceptFileDrops(client, [this](const QMimeData *data) { Form1_OLEDragDrop(data); });

    // Created at its design size where the workspace places a new child.
    platform::resizeInnerTwips(this, QSizeF(DesignInnerWidth, DesignInnerHeight));
    frame.addPictureWindow(this);
    // No narrower than the title bar's buttons need, as on every desktop: a narrower picture
    // leaves the rest of the inner area empty.
    ensurePolished();
    setMinimumWidth(minimumSizeHint().width());

    frame.registerLoaded(this);
}

QList<QMenu *> Form1::createMenus(MainFrame &frame)
{
    using platform::MenuRow;
    const auto on = [&frame](void (Form1::*handler)()) {
        return [&frame, handler] {
            if (auto *form = qobject_cast<Form1 *>(frame.ActiveForm()))
                (form->*handler)();
        };
    };
    // clang-format off
    const QList<QMenu *> menus = platform::buildMenus(frame.menuBar(), {
        {MenuRow::Menu, "mFile",               "&File"},
        {MenuRow::Item, "mFileOpen",           "&Open...",           QKeySequence(Qt::CTRL | Qt::Key_O), on(&Form1::mFileOpen_Click)},
        {MenuRow::Item, "mFileMultipleOpen",   "&Multiple Open...",  QKeySequence(Qt::CTRL | Qt::Key_M), on(&Form1::mFileMultipleOpen_Click)},
        {MenuRow::Item, "mSepaA",              "-"},
        {MenuRow::Item, "mFileSave",           "&Save",              {}, on(&Form1::mFileSave_Click)},
        {MenuRow::Item, "mFileSaveAs",         "Save &As...",        {}, on(&Form1::mFileSaveAs_Click)},
        {MenuRow::Item, "mFileSaveAll",        "Save All",           {}, on(&Form1::mFileSaveAll_Click)},
        {MenuRow::Item, "mSepaB",              "-"},
        {MenuRow::Item, "mFileDelete",         "&Delete   Del",      {}, on(&Form1::mFileDelete_Click)},
        {MenuRow::Item, "mSepaBB",             "-"},
        {MenuRow::Item, "mFileClose",          "&Close    Esc",      {}, on(&Form1::mFileClose_Click)},
        {MenuRow::Item, "mFileCloseAll",       "Close All",          {}, on(&Form1::mFileCloseAll_Click)},
        {MenuRow::Item, "mSepaC",              "-"},
        {MenuRow::Item, "mFilePrint",          "&Print",             QKeySequence(Qt::CTRL | Qt::Key_P), on(&Form1::mFilePrint_Click)},
        {MenuRow::Item, "mPrintPreview",       "Print Pre&view...",  {}, on(&Form1::mPrintPreview_Click)},
        {MenuRow::Item, "mFilePrinterSetup",   "Printer Set&up...",  {}, on(&Form1::mFilePrinterSetup_Click)},
        {MenuRow::Item, "mSepaD",              "-"},
        {MenuRow::Item, "mFileExit",           "E&xit",              {}, on(&Form1::mFileExit_Click)},
        {MenuRow::Menu, "mEdit",               "&Edit"},
        {MenuRow::Item, "mEditCut",            "Cu&t",               QKeySequence(Qt::CTRL | Qt::Key_X), on(&Form1::mEditCut_Click)},
        {MenuRow::Item, "mEditCopy",           "&Copy",              QKeySequence(Qt::CTRL | Qt::Key_C), on(&Form1::mEditCopy_Click)},
        {MenuRow::Item, "mEditPaste",          "&Paste",             QKeySequence(Qt::CTRL | Qt::Key_V), on(&Form1::mEditPaste_Click)},
        {MenuRow::Menu, "mView",               "&View"},
        {MenuRow::Item, "mViewNext",           "&Next    Space",     {}, on(&Form1::mViewNext_Click)},
        {MenuRow::Item, "mViewBack",           "&Back    BackSpace", {}, on(&Form1::mViewBack_Click)},
        {MenuRow::Item, "mSepa10",             "-"},
        {MenuRow::Item, "mViewStatusBar",      "&Status Bar",        {}, on(&Form1::mViewStatusBar_Click), true},
        {MenuRow::Menu, "mWindow",             "&Window"},
        {MenuRow::Item, "mWindowCascade",      "&Cascade",           {}, on(&Form1::mWindowCascade_Click)},
        {MenuRow::Item, "mWindowTile",         "&Tile",              {}, on(&Form1::mWindowTile_Click)},
        {MenuRow::Item, "mWindowArrangeIcons", "&Arrange Icons",     {}, on(&Form1::mWindowArrangeIcons_Click)},
        {MenuRow::Menu, "mHelp",               "&Help"},
        {MenuRow::Item, "mHelpAbout",          "&About Pelorin",     {}, on(&Form1::mHelpAbout_Click)},
    }, &frame);
    // clang-format on
    for (QMenu *menu : menus) {
        if (menu->objectName() == QLatin1String("mWindow"))
            attachWindowList(menu, frame.workspace());
    }
    return menus;
}

void Form1::setCaption(const QString &caption)
{
    m_caption = caption;
    setTitle(files::displayPath(caption));
}

void Form1::Unload()
{
    close();
}

void Form1::RenewSizeReport()
{
    if (m_frame.ActiveForm() == this)
        Form1_Activate();
}

// Key preview: every key pressed while the window is active comes here before any control sees
// it, Tab included. Menu shortcuts and access keys are handled before keys arrive at all, and
// the keys of the window system's own keyboard move and size go to it, as its close key does.
bool Form1::event(QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (movingOrSizingByKeys()) {
            keyPressEvent(key);
            key->accept(); // a key the mode does not take goes no further either
            return true;
        }
        int keyCode = platform::KeyCode(key->key());
        Form1_KeyDown(keyCode);
        return true; // the key code is 0 now: no key goes on
    }
    if (event->type() == QEvent::KeyRelease)
        return true;
    return QMdiSubWindow::event(event);
}

void Form1::closeEvent(QCloseEvent *event)
{
    Form1_Unload();
    QMdiSubWindow::closeEvent(event);
    event->accept();
    m_frame.unregisterLoaded(this);
}

void Form1::activated()
{
    if (QAction *item = m_frame.statusBarItem())
        item->setChecked(m_statusBarMarked);
    Form1_Activate();
}

void Form1::Form1_Activate()
{
    // The picture's size in screen pixels.
    const float w = float(Picture1->ScaleWidth()) / float(platform::TwipsPerPixelX());
    m_frame.StatusBar1().setPanelText(
        1, QStringLiteral("Width : ") + platform::formatWholeNumber(w));
    const float h = float(Picture1->ScaleHeight()) / float(platform::TwipsPerPixelY());
    m_frame.StatusBar1().setPanelText(
        2, QStringLiteral("Height : ") + platform::formatWholeNumber(h));
}

void Form1::Form1_Unload()
{
    m_frame.StatusBar1().setPanelText(1, QString());
    m_frame.StatusBar1().setPanelText(2, QString());
}

void Form1::Form1_KeyDown(int &keyCode)
{
    namespace KeyCodes = platform::KeyCodes;
    switch (keyCode) {
    case KeyCodes::Backspace:
    case KeyCodes::Left:
    case KeyCodes::Up:
        mViewBack_Click();
        break;
    case KeyCodes::Return:
    case KeyCodes::Space:
    case KeyCodes::Right:
    case KeyCodes::Down:
        mViewNext_Click();
        break;
    case KeyCodes::Escape:
        mFileClose_Click();
        break;
    case KeyCodes::Delete:
        mFileDelete_Click();
        break;
    default:
        break;
    }
    keyCode = 0;
}

void Form1::Form1_OLEDragDrop(const QMimeData *data)
{
    Module1::OpenDroppedFiles(m_frame, data);
}

void Form1::mFileOpen_Click()
{
    Module1::OpenWithDialog(m_frame);
}

void Form1::mFileMultipleOpen_Click()
{
    Module1::ShowMultipleOpen(m_frame);
}

namespace {

// A save or a delete that failed, told in a short notice: the reason first, where a narrow
// status bar still shows it, then the path. A Cancel has no reason and no notice.
void showFailure(MainFrame &frame, const char *command, const Module1::FileReport &report)
{
    if (report.reason.isEmpty())
        return;
    frame.notice().show(
        QStringLiteral("%1: could not %2 %3")
            .arg(report.reason, QLatin1String(command), files::displayPath(report.path)));
}

// Copy and Cut: a copy that fails says why once it has ended, also when its window has gone.
void copyActivePicture(MainFrame &frame)
{
    Module1::CopyActivePicture(
        frame, [&frame](const Module1::FileReport &report) { showFailure(frame, "copy", report); });
}

} // namespace

void Form1::mFileSave_Click()
{
    Module1::FileReport report;
    if (Module1::SavePictureWindow(*this, &report) != 0)
        showFailure(m_frame, "save", report);
}

void Form1::mFileSaveAs_Click()
{
    Module1::FileReport report;
    if (Module1::SavePictureWindowAs(m_frame, *this, &report) != 0)
        showFailure(m_frame, "save", report);
}

void Form1::mFileSaveAll_Click()
{
    Module1::FileReport report;
    if (Module1::SaveAllPictureWindows(m_frame, &report) != 0)
        showFailure(m_frame, "save", report);
}

void Form1::mFileDelete_Click()
{
    const QString text =
        QStringLiteral("Delete File [") + files::displayPath(Caption()) + QStringLiteral("]...");
    if (platform::MsgBox(&m_frame, text, platform::MsgBoxStyle::CriticalOkCancel,
            QStringLiteral("Warning")) != platform::MsgBoxResult::Ok)
        return;
    Module1::FileReport report;
    if (Module1::DeletePictureFile(*this, &report) != 0) {
        showFailure(m_frame, "delete", report);
    } else if (report.removedForGood) {
        m_frame.notice().show(
            QStringLiteral("No trash on its volume: deleted for good ") +
            files::displayPath(report.path));
    }
}

void Form1::mFileClose_Click()
{
    Unload();
}

// One pass for each loaded window but the frame, each closing the child that would be active
// then: this one first, then each one the workspace would activate in turn. They close in that
// turn without being activated on the way, which would cost a pass over all the windows each
// time for a size report that the next close empties. The passes left over find none.
void Form1::mFileCloseAll_Click()
{
    const qint16 n = qint16(m_frame.loadedWindows().size() - 1);
    const QList<QMdiSubWindow *> turn = m_frame.childrenInTurn();
    m_frame.prepareToCloseInTurn(turn);
    for (int i = 0; i <= n && i < turn.size(); ++i) {
        if (auto *form = qobject_cast<Form1 *>(turn.at(i)))
            form->Unload();
    }
}

void Form1::mFilePrint_Click()
{
    Module1::PrintActivePicture(m_frame);
}

void Form1::mPrintPreview_Click()
{
    m_frame.ShowPrintPreview();
}

void Form1::mFilePrinterSetup_Click()
{
    Module1::SetupPrinter(m_frame);
}

void Form1::mFileExit_Click()
{
    // At once: no window is asked or closed first.
    QCoreApplication::exit(0);
}

// The window closes at once, whether or not anything is copied.
void Form1::mEditCut_Click()
{
    copyActivePicture(m_frame);
    Unload();
}

void Form1::mEditCopy_Click()
{
    copyActivePicture(m_frame);
}

void Form1::mEditPaste_Click()
{
    Module1::PasteClipboardPicture(m_frame);
}

void Form1::mViewNext_Click()
{
    platform::SendKeys(&m_frame, QStringLiteral("^{TAB}"));
}

void Form1::mViewBack_Click()
{
    m_frame.SetFocus();
    platform::SendKeys(&m_frame, QStringLiteral("+^{TAB}"));
}

// Follows the bar's real visibility, not the check mark; only this window's mark changes.
void Form1::mViewStatusBar_Click()
{
    const bool shown = !m_frame.StatusBar1().isHidden();
    m_statusBarMarked = !shown;
    if (QAction *item = m_frame.statusBarItem())
        item->setChecked(m_statusBarMarked);
    m_frame.StatusBar1().setVisible(!shown);
}

void Form1::mWindowCascade_Click()
{
    m_frame.Arrange(Arrangement::Cascade);
}

void Form1::mWindowTile_Click()
{
    m_frame.Arrange(Arrangement::TileHorizontal);
}

void Form1::mWindowArrangeIcons_Click()
{
    showMinimized();
    m_frame.Arrange(Arrangement::ArrangeIcons);
}

void Form1::mHelpAbout_Click()
{
    m_frame.ShowAboutModeless();
}
