// The main window: its design, its menus, start-up with the argument text, drops and Exit.
#include <QApplication>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include <sys/stat.h>

#include "app/AboutDlg.h"
#include "app/ArgumentText.h"
#include "app/MDIForm1.h"
#include "platform/Modal.h"
#include "files/NativePath.h"
#include "platform/PictureBox.h"
#include "pictures/Engine.h"
#include "pictures/PictureInAdvance.h"
#include "pictures/PictureFile.h"
#include "platform/StatusBar.h"
#include "platform/WindowGeometry.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ModalScript.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/StatusNotice.h"

// Tests a real MDIForm1 from the outside: its menu items are triggered, events are sent to its
// widgets, and windows, panels and dialogs are then read back. Qt Test finds the private slots
// itself and runs init() and cleanup() round each data row as well as each plain test, so a main
// window never serves two rows. A slot ending in _data fills the table for its namesake before
// init() has run, so it may use the folder but not m_main. The temporary folder, the pictures that
// initTestCase() puts there and the engine are shared by the whole run. Commands that show a modal
// dialog go through triggerLater(), because trigger() does not return until the dialog has gone.
class tst_App : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void design();
    void menus_data();
    void menus();
    void argumentText_data();
    void argumentText();
    void startUp_data();
    void startUpWithPictureInAdvance_data();
    void startUpWithPictureInAdvance();
    void startUp();
    void dropOnWorkspace();
    void statusBarNotice();
    void exitEndsAtOnce_data();
    void exitEndsAtOnce();
    void aboutBoxDesign();
    void aboutFromMainWindowIsModalAndPlaced();
    void aboutFromPictureWindowIsModeless();
    void aboutPutAway_data();
    void aboutPutAway();
    void aboutCloseButtonDiscards();
    void aboutModalWhileModeless();

private:
    // Only joins the folder and the name; the file need not exist, which the rows for missing
    // files count on.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Counts the workspace's subwindows, so the main window itself is not included.
    int windowCount() const { return int(m_main->workspace()->subWindowList().size()); }
    void triggerLater(QAction *action, std::function<void()> whileShown);
    QAction *mainItem(const char *name) const { return fixtures::mainMenuItem(*m_main, name); }
    static QAction *pictureItem(Form1 *form, const char *name)
    {
        return fixtures::pictureMenuItem(form, name);
    }

    // Members are destroyed in reverse order, so the engine has gone before the folder with its
    // pictures is removed.
    QTemporaryDir m_dir;
    pictures::Engine m_engine;
    // Lives from init() to cleanup() and is null in between, as when a _data slot runs.
    MDIForm1 *m_main = nullptr;
};

void tst_App::initTestCase()
{
    // The width of 100 is what later tests look for as "Width : 100" in the first status panel.
    fixtures::writePicture(path("pic.bmp"), QSize(100, 50), "bmp");
    // The blank in the name is deliberate: start-up and dropping must both take it as part of one
    // path.
    fixtures::writePicture(path("my pic.jpg"), QSize(20, 10), "jpeg");
}

void tst_App::init()
{
    m_main = new MDIForm1(m_engine);
    m_main->show();
    m_main->activateWindow();
    // Keys typed in the tests go to the active window, so nothing starts before this one is
    // active. A failure here keeps the test function from running.
    QVERIFY(QTest::qWaitForWindowActive(m_main));
}

// A modal command returns only when its dialog is put away: what happens while it is shown runs
// from the event loop.
void tst_App::triggerLater(QAction *action, std::function<void()> whileShown)
{
    // Has to exist before trigger(), which blocks in the dialog's own event loop: set up
    // afterwards, the function would come too late to put the dialog away.
    const fixtures::ModalScript script(std::move(whileShown));
    action->trigger();
    // Fails when the command showed no modal dialog, as the checks in whileShown would then have
    // been passed over in silence. A failing QVERIFY returns from this helper only; the calling
    // test goes on.
    QVERIFY(script.ran());
    QVERIFY(!script.timedOut());
}

void tst_App::cleanup()
{
    delete m_main;
    // Deleting a null pointer does nothing, but a stale one would be deleted twice if the next
    // init() failed before setting it.
    m_main = nullptr;
    // The about box and other top-level windows must have gone with the main window; one left
    // behind would fail here rather than disturb the next test.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_App::design()
{
    QCOMPARE(m_main->windowTitle(), QStringLiteral("Pelorin"));
    QCOMPARE(m_main->workspace()->background().color(), QColor(0, 0, 255));
    QCOMPARE(m_main->windowIcon().availableSizes(), QList<QSize>({QSize(32, 32), QSize(16, 16)}));
    // Inner size 7470 x 4095 twips below the menu bar: 498 x 273 pixels at 15 twips a pixel.
    QCOMPARE(m_main->width(), 498);
    // The menu bar is part of the window's height, so it is taken off before comparing: 4095 / 15
    // = 273.
    QCOMPARE(m_main->height() - m_main->menuWidget()->height(), 273);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::center() rounds to whole pixels: 498 pixels from 0 have their centre at 248, half of
    // 0 + 497 rounded down. One pixel either way is therefore allowed.
    QVERIFY(qAbs(m_main->frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(m_main->frameGeometry().center().y() - screen.center().y()) <= 1);

    platform::StatusBar &bar = m_main->StatusBar1();
    QVERIFY(bar.isVisible());
    QCOMPARE(bar.panelCount(), 2);
    // Panels are numbered from 1, in panelCount()'s range as in the object names "Panel1" and
    // "Panel2".
    for (int panel : {1, 2}) {
        QCOMPARE(bar.panelText(panel), QString());
        auto *label = bar.findChild<QWidget *>(QStringLiteral("Panel%1").arg(panel));
        QCOMPARE(label->width(), 96);
    }
    platform::CommonDialog &dialog = m_main->CommonDialog1();
    QCOMPARE(dialog.DefaultExt, QStringLiteral("bmp"));
    QCOMPARE(dialog.Filter,
        QStringLiteral("All pictures (*.bmp;*.ico;*.gif;*.jpg:*.jpeg)|*.bmp;*.ico;*.gif;"
                       "*.jpg;*.jpeg|Bmp (*.bmp;*.ico)|*.bmp;*.ico|Gif (*.gif)|*.gif|"
                       "Jpeg (*.jpg *.jpeg)|*.jpg;*.jpeg"));
    QCOMPARE(dialog.FilterIndex, 1);
    QCOMPARE(dialog.FileName, QString());
    QCOMPARE(dialog.Copies, 1);
    QCOMPARE(dialog.Flags, 0);
}

// A notice, however long, leaves both panels where they are, with their texts.
void tst_App::statusBarNotice()
{
    // A loaded picture gives the first panel a text that the notice could wrongly replace.
    m_main->MDIForm1_Load(path("pic.bmp"));
    platform::StatusBar &bar = m_main->StatusBar1();
    QWidget *panel1 = bar.findChild<QWidget *>(QStringLiteral("Panel1"));
    QWidget *panel2 = bar.findChild<QWidget *>(QStringLiteral("Panel2"));
    // Lets the pending layout finish, so that the positions taken next are final ones and a later
    // difference can only come from the notice.
    QApplication::processEvents();
    const QRect before1 = panel1->geometry();
    const QRect before2 = panel2->geometry();

    const QString notice = QStringLiteral("Cannot write %1: Permission denied")
                               .arg(path(QString(400, QLatin1Char('x'))));
    m_main->notice().show(notice);
    // The layout has to run again here too; compared before it, the panels would look unmoved
    // whatever the notice did.
    QApplication::processEvents();
    QCOMPARE(m_main->notice().text(), notice);
    auto *shown = bar.findChild<QWidget *>(QStringLiteral("Notice"));
    QVERIFY(shown && shown->isVisible());
    // right() is the last pixel column inside the second panel, so the notice begins at the
    // panels' end and covers neither of them.
    QVERIFY(shown->x() >= before2.right());
    for (QWidget *panel : {panel1, panel2})
        QVERIFY(panel->isVisible());
    QCOMPARE(panel1->geometry(), before1);
    QCOMPARE(panel2->geometry(), before2);
    QCOMPARE(bar.panelText(1), QStringLiteral("Width : 100"));
    // A label of over 400 characters could demand its full width; the bar must stay as wide as the
    // window instead.
    QCOMPARE(bar.width(), m_main->width());

    // Shown while the first notice still stands: the later one replaces it, in the tooltip as
    // well.
    m_main->notice().show(QStringLiteral("second"));
    QCOMPARE(m_main->notice().text(), QStringLiteral("second"));
    QCOMPARE(shown->toolTip(), QStringLiteral("second"));

    // It goes after a while, and its tooltip with it: the empty bar shows no old notice.
    auto *timer = bar.findChild<QTimer *>(QStringLiteral("NoticeTimer"));
    QVERIFY(timer && timer->isActive());
    // In milliseconds: a notice has to stay for more than 14 seconds.
    QVERIFY(timer->remainingTime() > 14000);
    // Restarts the same timer with 1 ms, so its real timeout handler runs without the test waiting
    // out the full time.
    timer->start(1);
    QTRY_COMPARE(m_main->notice().text(), QString());
    QCOMPARE(shown->toolTip(), QString());
    QCOMPARE(bar.panelText(1), QStringLiteral("Width : 100"));
}

void tst_App::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items"); // name=caption=shortcut
    // The empty menu name stands for the menu bar itself. An item without a shortcut still ends in
    // "=", so "mFile=&File=" has an empty third part.
    QTest::newRow("bar") << "" << QStringList {"mFile=&File=", "mEdit=&Edit=", "mHelp=&Help="};
    QTest::newRow("file") << "mFile"
                          << QStringList {"mFileOpen=&Open..=Ctrl+O",
                                 "mFileMultipleOpen=&Multiple Open...=Ctrl+M",
                                 "mSepa01=-=", "mFilePrinterSetup=Printer Set&up...=", "mSepa02=-=",
                                 "mFileExit=E&xit="};
    QTest::newRow("edit") << "mEdit" << QStringList {"mEditPaste=&Paste=Ctrl+V"};
    QTest::newRow("help") << "mHelp" << QStringList {"mHelpAbout=&About Pelorin...="};
}

void tst_App::menus()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    const QList<QAction *> actions = menu.isEmpty()
        ? m_main->menuWidget()->actions()
        : fixtures::shownMenu(*m_main, qPrintable(menu))->actions();
    QCOMPARE(fixtures::menuTable(actions), items);
    // Checked with no picture open, and for the separators too: the main window's items do not
    // depend on a picture window.
    for (const QAction *action : actions)
        QVERIFY(action->isEnabled() && action->isVisible() && !action->isCheckable());
}

void tst_App::argumentText_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("none") << QByteArrayList {} << QByteArray();
    QTest::newRow("one") << QByteArrayList {"/tmp/a.jpg"} << QByteArray("/tmp/a.jpg");
    QTest::newRow("blank split by the shell")
        << QByteArrayList {"my", "pic.jpg"} << QByteArray("my pic.jpg");
    QTest::newRow("quotes kept") << QByteArrayList {"\"a.jpg\""} << QByteArray("\"a.jpg\"");
    QTest::newRow("leading dash") << QByteArrayList {"-style", "x"} << QByteArray("-style x");
    // Two empty arguments still have one blank between them, so the text is " " and not empty.
    QTest::newRow("empty arguments") << QByteArrayList {"", ""} << QByteArray(" ");
    // The byte 0xFF never occurs in UTF-8, so this row fails if the name is decoded with loss on
    // its way through QString.
    QTest::newRow("not UTF-8") << QByteArrayList {"\xFF.jpg"} << QByteArray("\xFF.jpg");
}

void tst_App::argumentText()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, text);
    // The first entry is the program's name, as main() receives it; none of the expected texts
    // contains it.
    std::vector<const char *> argv {"pelorin"};
    // Only pointers are stored, into the byte arrays of arguments, which stay alive until the test
    // returns. Looping over copies would leave them dangling.
    for (const QByteArray &argument : arguments)
        argv.push_back(argument.constData());
    // The leading :: is needed, as this slot has the same name as the free function and hides it.
    // The comparison is made in bytes, so a name that is not UTF-8 counts exactly.
    QCOMPARE(files::pathToNative(::argumentText(int(argv.size()), argv.data())), text);
}

void tst_App::startUp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");
    QTest::newRow("none") << QString() << false;
    QTest::newRow("a picture") << path("pic.bmp") << true;
    QTest::newRow("a missing file") << path("missing.bmp") << false;
    // The whole text is taken as one path. Two paths with a blank between them name no existing
    // file, so nothing opens.
    QTest::newRow("two paths") << path("pic.bmp") + ' ' + path("my pic.jpg") << false;
    QTest::newRow("a path with a blank") << path("my pic.jpg") << true;
    // The quotes count as characters of the name and are not stripped, so the file is not found.
    QTest::newRow("a name in quotes") << '"' + path("pic.bmp") + '"' << false;
}

void tst_App::startUp()
{
    QFETCH(QString, text);
    QFETCH(bool, opens);
    m_main->MDIForm1_Load(text);
    QCOMPARE(windowCount(), opens ? 1 : 0);
    // A file that cannot be opened must not take the main window with it.
    QVERIFY(m_main->isVisible());
    if (opens) {
        auto *form = qobject_cast<Form1 *>(m_main->ActiveForm());
        QCOMPARE(form->Caption(), text);
        QVERIFY(m_main->StatusBar1().panelText(1).startsWith(QStringLiteral("Width : ")));
    } else {
        QCOMPARE(m_main->StatusBar1().panelText(1), QString());
        QCOMPARE(m_main->StatusBar1().panelText(2), QString());
    }
}

// Start-up as the program does it: the picture is loaded on a worker thread from the start, and
// the window shows exactly what loading the file shows; a file that fails still leaves no window.
void tst_App::startUpWithPictureInAdvance_data()
{
    QTest::addColumn<QString>("started"); // the path the worker loads
    QTest::addColumn<QString>("text"); // the argument text
    QTest::addColumn<bool>("opens");
    const QString dir = m_dir.path();
    fixtures::writePicture(path("pic.gif"), QSize(30, 20), "gif");
    fixtures::writePicture(path("pic.ico"), QSize(48, 48), "ico");
    // Starts with a JPEG's marker bytes and goes on as plain text, so a look at the first bytes
    // alone would take it for a picture.
    fixtures::writeFile(path("junk.jpg"), QByteArray("\xFF\xD8\xFF\xE0 not a JPEG after all"));
    fixtures::writeFile(path("text.bmp"), QByteArray("hello"));
    // Only the header is written, yet it announces 60000 x 60000 pixels: 3.6 billion, or 14.4 GB
    // at four bytes each. It has to be turned down by its stated size.
    fixtures::writeFile(path("huge.jpg"), fixtures::jpegHeaderOnly(60000, 60000));
    QTest::newRow("a bitmap") << path("pic.bmp") << path("pic.bmp") << true;
    QTest::newRow("a JPEG") << path("my pic.jpg") << path("my pic.jpg") << true;
    // Larger than the window: its part in view decoded beside the check, from the file's start.
    fixtures::writePicture(path("photo.jpg"), QSize(1500, 1100), "jpeg");
    QTest::newRow("a JPEG larger than the window") << path("photo.jpg") << path("photo.jpg") << true;
    QTest::newRow("a GIF") << path("pic.gif") << path("pic.gif") << true;
    QTest::newRow("an icon") << path("pic.ico") << path("pic.ico") << true;
    QTest::newRow("a missing file") << path("missing.jpg") << path("missing.jpg") << false;
    QTest::newRow("a folder") << dir << dir << false;
    // Without a writer: neither the worker nor the loader waits for one.
    if (::mkfifo(files::pathToNative(path("pipe.jpg")).constData(), 0600) == 0)
        QTest::newRow("a FIFO") << path("pipe.jpg") << path("pipe.jpg") << false;
    QTest::newRow("a damaged JPEG") << path("junk.jpg") << path("junk.jpg") << false;
    QTest::newRow("not a picture") << path("text.bmp") << path("text.bmp") << false;
    QTest::newRow("too large") << path("huge.jpg") << path("huge.jpg") << false;
    // Loaded for another path, the picture in advance is not the argument's.
    QTest::newRow("started for another file") << path("pic.gif") << path("pic.bmp") << true;
    // The reverse mix-up: a good picture is ready, but the argument names a missing file, and the
    // argument decides.
    QTest::newRow("started for a good file, the text fails")
        << path("pic.bmp") << path("missing.bmp") << false;
}

void tst_App::startUpWithPictureInAdvance()
{
    QFETCH(QString, started);
    QFETCH(QString, text);
    QFETCH(bool, opens);
    // Declared before the load and alive until the test returns, as MDIForm1_Load() is handed only
    // its address.
    pictures::PictureInAdvance inAdvance(m_engine, started);
    m_main->MDIForm1_Load(text, &inAdvance);
    QCOMPARE(windowCount(), opens ? 1 : 0);
    if (!opens) {
        QCOMPARE(m_main->StatusBar1().panelText(1), QString());
        return;
    }
    auto *form = qobject_cast<Form1 *>(m_main->ActiveForm());
    QVERIFY(form);
    QCOMPARE(form->Caption(), text);
    // Loaded a second time by the plain route, as the reference for what the window must hold.
    const QImage expected = pictures::loadPicture(text).image;
    QVERIFY(!expected.isNull());
    QCOMPARE(form->Picture1->picture().toImage(), expected);
    QCOMPARE(form->Picture1->picture().toImage().format(), expected.format());
    // The part in view is there at once, and exactly the picture's.
    const QWidget *viewport = m_main->workspace()->viewport();
    // Takes the smaller value in each direction: the 1500 x 1100 photo is cut to the viewport,
    // while the 30 x 20 GIF stays whole.
    const QSize inView = expected.size().boundedTo(viewport->size());
    const QPoint border(platform::PictureBox::BorderPixels, platform::PictureBox::BorderPixels);
    // The grab starts inside the box's border, so only picture pixels are compared. Both sides are
    // brought to RGB32, as a grabbed pixmap need not have the picture's own format.
    const QImage shown = form->Picture1->grab(QRect(border, inView))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    QVERIFY(form->Picture1->drewWhole());
    // The copy is cut from the picture's top left corner, so this also shows that a fresh window
    // is neither scrolled nor scaled.
    QCOMPARE(shown, expected.convertToFormat(QImage::Format_RGB32).copy(QRect(QPoint(0, 0), inView)));
}

// A real drop on the blue workspace, through Qt's drag-and-drop events.
void tst_App::dropOnWorkspace()
{
    QWidget *viewport = m_main->workspace()->viewport();
    QVERIFY(viewport->acceptDrops());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path("pic.bmp")), QUrl::fromLocalFile(path("my pic.jpg"))});
    const QPoint at = viewport->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() returns after the handlers have run, so the event's accepted state can be read
    // right away. The events refer to data without owning it, so it has to outlive them.
    QApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
    // The files open once the drop event has returned to the dragging program.
    QCOMPARE(windowCount(), 0);
    QTRY_COMPARE(windowCount(), 2);
    // Files open in the order of the list, which leaves the last one active.
    QCOMPARE(qobject_cast<Form1 *>(m_main->ActiveForm())->Caption(), path("my pic.jpg"));

    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Plain text carries no file URLs, so the drag is refused on entering.
    QApplication::sendEvent(viewport, &refused);
    QVERIFY(!refused.isAccepted());
}

void tst_App::exitEndsAtOnce_data()
{
    QTest::addColumn<bool>("fromPictureWindow");
    QTest::newRow("main window's Exit") << false;
    QTest::newRow("picture window's Exit") << true;
}

// Exit leaves the event loop at once; no picture window's unload runs.
void tst_App::exitEndsAtOnce()
{
    QFETCH(bool, fromPictureWindow);
    m_main->MDIForm1_Load(path("pic.bmp"));
    QCOMPARE(m_main->StatusBar1().panelText(1), QStringLiteral("Width : 100"));
    QAction *exit = fromPictureWindow
        ? pictureItem(qobject_cast<Form1 *>(m_main->ActiveForm()), "mFileExit")
        : mainItem("mFileExit");
    // Fires only once exec() is running. Triggered directly, Exit would find no event loop to
    // leave, and the exec() below would go on until the watchdog.
    QTimer::singleShot(0, exit, &QAction::trigger);
    QTimer watchdog;
    // Turns a hang into a failure: if Exit does nothing, the loop ends after 10 seconds with 1,
    // where 0 is expected.
    watchdog.callOnTimeout([] { QCoreApplication::exit(1); });
    watchdog.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(windowCount(), 1);
    QCOMPARE(m_main->StatusBar1().panelText(1), QStringLiteral("Width : 100"));
}

void tst_App::aboutBoxDesign()
{
    m_main->ShowAboutModeless();
    AboutDlg *about = m_main->aboutBox();
    QVERIFY(about && about->isVisible());
    QCOMPARE(about->windowTitle(), QStringLiteral("About "));
    QCOMPARE(about->size(), QSize(386, 94));
    // Equal minimum and maximum sizes mean that the user cannot resize the box.
    QCOMPARE(about->minimumSize(), about->maximumSize());
    QCOMPARE(about->geometry().topLeft(), QPoint(46, 65));
    QCOMPARE(about->palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(
        !(about->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    QCOMPARE(about->Image1->geometry(), QRect(16, 16, 32, 32));
    QCOMPARE(about->Image1->pixmap().size(), QSize(32, 32));
    QCOMPARE(about->Label1->text(), QStringLiteral("Pelorin Ver 1.1.1"));
    QCOMPARE(about->Label1->geometry(), QRect(64, 16, 209, 25));
    QCOMPARE(about->Label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // family() returns the family asked for, not the one found, so this holds on a system without
    // that font.
    QCOMPARE(about->Label1->font().family(), QStringLiteral("Times New Roman"));
    QCOMPARE(about->Label1->font().pointSize(), 18);
    QVERIFY(about->Label1->font().bold() && about->Label1->font().italic());
    QCOMPARE(about->Label2->geometry(), QRect(64, 56, 209, 25));
    QCOMPARE(about->Label2->palette().color(QPalette::WindowText), QColor(255, 0, 255));
    QCOMPARE(about->Label2->font().pointSize(), 12);
    QVERIFY(about->Label2->font().bold() && !about->Label2->font().italic());
    QCOMPARE(about->Command1->text(), QStringLiteral("OK"));
    QCOMPARE(about->Command1->geometry(), QRect(288, 16, 81, 25));
    QVERIFY(about->Command1->isDefault());
    // The only control that takes the focus.
    QList<QWidget *> focusable;
    for (QWidget *child : about->findChildren<QWidget *>()) {
        if (child->focusPolicy() != Qt::NoFocus)
            focusable.append(child);
    }
    QCOMPARE(focusable, QList<QWidget *> {about->Command1});
}

// Beside the main window wherever it stands, and nothing else takes input meanwhile.
void tst_App::aboutFromMainWindowIsModalAndPlaced()
{
    m_main->MDIForm1_Load(path("pic.bmp"));
    // The box from the first round is only hidden, so the second corner shows that it is placed
    // anew at each modal showing.
    for (const QPoint corner : {QPoint(100, 80), QPoint(10, 200)}) {
        m_main->move(corner);
        m_main->workspace()->setActiveSubWindow(nullptr);
        triggerLater(mainItem("mHelpAbout"), [&] {
            AboutDlg *about = m_main->aboutBox();
            QVERIFY(about && about->isVisible());
            QCOMPARE(QApplication::activeModalWidget(), about);
            QCOMPARE(about->frameGeometry().topLeft(),
                m_main->frameGeometry().topLeft() + QPoint(64, 64));
            // Esc typed at the main window would close the picture window if it got there.
            QTest::keyClick(m_main->windowHandle(), Qt::Key_Escape);
            // A count still at 1 means that the modal box kept the key from the picture window.
            QCOMPARE(windowCount(), 1);
            // Lets the blocked trigger() return. A failing check above leaves the lambda early,
            // before this click.
            about->Command1->click();
        });
        QVERIFY(m_main->aboutBox() && !m_main->aboutBox()->isVisible());
    }
    // Shown through the seam every modal dialog goes through, which a test can answer.
    QStringList answered;
    platform::setDialogAnswerer([&](QDialog &dialog) {
        answered.append(dialog.objectName());
        return int(QDialog::Rejected);
    });
    // Also runs when a check below returns early. The answerer refers to the local list answered
    // and must not stay installed once that has gone.
    const auto realDialogs = qScopeGuard([] { platform::setDialogAnswerer({}); });
    // Set up in order not to run: it would do so only if a real modal dialog came up in spite of
    // the answerer.
    const fixtures::ModalScript putAway([] {});
    mainItem("mHelpAbout")->trigger();
    QCOMPARE(answered, QStringList({"AboutDlg"}));
    QVERIFY(!putAway.ran());
}

// Where it stands, and the picture windows go on taking input.
void tst_App::aboutFromPictureWindowIsModeless()
{
    m_main->MDIForm1_Load(path("pic.bmp"));
    auto *form = qobject_cast<Form1 *>(m_main->ActiveForm());
    pictureItem(form, "mHelpAbout")->trigger();
    AboutDlg *about = m_main->aboutBox();
    QVERIFY(about && about->isVisible());
    QVERIFY(!about->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The design position, untouched by the main window's place: only a showing from the main
    // window moves the box beside it.
    QCOMPARE(about->geometry().topLeft(), QPoint(46, 65));

    // Once the main window has placed it, it comes back at that place.
    about->hide();
    m_main->move(200, 150);
    triggerLater(mainItem("mHelpAbout"), [&] { about->Command1->click(); });
    const QPoint placed = about->pos();
    m_main->MDIForm1_Load(path("pic.bmp"));
    // The second load made another window the active one, so the form is fetched again.
    form = qobject_cast<Form1 *>(m_main->ActiveForm());
    pictureItem(form, "mHelpAbout")->trigger();
    // The modeless showing keeps the place from the modal one and does not fall back to (46, 65).
    QCOMPARE(about->pos(), placed);

    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main));
    QTest::keyClick(m_main->windowHandle(), Qt::Key_Escape);
    // The picture was loaded twice in this test and one window is left: with the box modeless, Esc
    // got through to a picture window.
    QCOMPARE(windowCount(), 1);
}

void tst_App::aboutPutAway_data()
{
    QTest::addColumn<int>("key");
    // 0 is no key here but stands for a mouse click on the OK button.
    QTest::newRow("OK") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void tst_App::aboutPutAway()
{
    QFETCH(int, key);
    m_main->ShowAboutModeless();
    AboutDlg *about = m_main->aboutBox();
    // The Enter and Esc rows need the box to have the keyboard before they type.
    QVERIFY(QTest::qWaitForWindowActive(about));
    if (key == 0)
        QTest::mouseClick(about->Command1, Qt::LeftButton);
    else
        QTest::keyClick(about->windowHandle(), Qt::Key(key));
    QVERIFY(!about->isVisible());
    QCOMPARE(m_main->aboutBox(), about); // only hidden
}

void tst_App::aboutCloseButtonDiscards()
{
    m_main->ShowAboutModeless();
    // Turns null by itself when the box is deleted; a plain pointer would dangle and could not
    // show it.
    QPointer<AboutDlg> about = m_main->aboutBox();
    // Moves the box off its design position, so that finding the next one at (46, 65) shows a new
    // box and not the old one again.
    about->move(300, 300);
    QVERIFY(about->close());
    // The box is deleted from the event loop after close() has returned, so the check has to let
    // events run.
    QTRY_VERIFY(!about);
    QCOMPARE(m_main->aboutBox(), nullptr);
    QCOMPARE(m_main->loadedWindows().size(), 1);

    // Created afresh at its design position; a modal showing ends when the box is discarded.
    triggerLater(mainItem("mHelpAbout"), [&] { m_main->aboutBox()->close(); });
    QTRY_VERIFY(!m_main->aboutBox());
    m_main->ShowAboutModeless();
    QCOMPARE(m_main->aboutBox()->geometry().topLeft(), QPoint(46, 65));
}

// Opened modeless from a picture window, then asked for by the main window: it becomes modal
// beside the main window, and the program goes on.
void tst_App::aboutModalWhileModeless()
{
    m_main->MDIForm1_Load(path("pic.bmp"));
    pictureItem(qobject_cast<Form1 *>(m_main->ActiveForm()), "mHelpAbout")->trigger();
    AboutDlg *about = m_main->aboutBox();
    QVERIFY(about->isVisible() && !about->isModal());
    // Closes the picture window that the box was opened from; the box has to stay usable without
    // it.
    qobject_cast<Form1 *>(m_main->ActiveForm())->Unload();
    triggerLater(mainItem("mHelpAbout"), [&] {
        // Compared with the pointer taken before: the very same box turns modal, and no second one
        // is made.
        QCOMPARE(QApplication::activeModalWidget(), about);
        QCOMPARE(
            about->frameGeometry().topLeft(), m_main->frameGeometry().topLeft() + QPoint(64, 64));
        QTest::keyClick(about->windowHandle(), Qt::Key_Escape);
    });
    QVERIFY(!about->isVisible());
    m_main->MDIForm1_Load(path("pic.bmp"));
    // The first picture window was unloaded, so this one is new: the main window takes commands
    // again after the modal showing.
    QCOMPARE(windowCount(), 1);
}

// Supplies main() with a QApplication, which widgets need, and runs the slots. The include after
// it brings in the meta-object code, as the Q_OBJECT class stands in a source file and not in a
// header.
QTEST_MAIN(tst_App)
#include "tst_app.moc"
