// The picture window: its menus, keyboard map, stepping, size report, closing, arranging, where
// new ones open, and the window list.
#include <cstdio>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "pictures/Engine.h"
#include "app/AboutDlg.h"
#include "app/MDIForm1.h"
#include "platform/Modal.h"
#include "files/NativePath.h"
#include "platform/PictureBox.h"
#include "platform/StatusBar.h"
#include "tests/support/EventCounter.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"

namespace {

// Notes the caption of each picture window as it closes.
class CloseRecorder : public QObject
{
public:
    explicit CloseRecorder(QStringList &closed)
        : m_closed(closed)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            m_closed.append(static_cast<Form1 *>(watched)->Caption());
        return false;
    }

private:
    QStringList &m_closed;
};

} // namespace

class tst_PictureWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void menus_data();
    void menus();
    void menuBarFollowsActiveWindow();
    void keyboardMap_data();
    void keyboardMap();
    void stepping_data();
    void stepping();
    void steppingWhileAnotherWindowIsActive();
    void shortcutsAndAccessKeysStillWork();
    void keysStillArrive_data();
    void keysStillArrive();
    void keyboardMoveAndSize_data();
    void keyboardMoveAndSize();
    void sizeReport();
    void closeAll();
    void oneIconForAllWindows();
    void framesFollowActivation();
    void captionInView_data();
    void captionInView();
    void accessibleNames();
    void menuOfClosedWindow();
    void maximizedKeepsItsTitleBar();
    void statusBarToggle();
    void arrangeIcons();
    void tileAndCascade();
    void tileSpansWorkspace_data();
    void tileSpansWorkspace();
    void cascade_data();
    void cascade();
    void newWindowPlacement_data();
    void newWindowPlacement();
    void newWindowsWrapAround();
    void windowList_data();
    void windowList();
    void windowListShortensLongCaptions();
    void moreWindows_data();
    void moreWindows();
    void dropsOnWindowAndPicture();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString notUtf8Name() const
    {
        return files::pathFromNative(QFile::encodeName(path("caf")) + "\xE9 & co.bmp");
    }
    QStringList numbered(int count) const; // w01.bmp ... of the given count
    QStringList windowListShown() const;
    QAction *windowListEntry(int index) const; // of the active window's Window menu
    QList<Form1 *> windows() const { return fixtures::pictureWindows(*m_main); }
    Form1 *active() const { return qobject_cast<Form1 *>(m_main->ActiveForm()); }
    void openThree(); // a.bmp 10 x 11, b.bmp 20 x 21, c.bmp 30 x 31; c active
    QString report() const
    {
        return m_main->StatusBar1().panelText(1) + '|' + m_main->StatusBar1().panelText(2);
    }
    static QString reportFor(const Form1 *form);
    static QAction *item(Form1 *form, const char *name);
    QStringList menuTitles() const;
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    bool scrollBarsShown() const;
    static int titleBarHeight(const QMdiSubWindow *window);

    QTemporaryDir m_dir;
    pictures::Engine m_engine;
    MDIForm1 *m_main = nullptr;
};

void tst_PictureWindow::initTestCase()
{
    fixtures::writePicture(path("a.bmp"), QSize(10, 11), "bmp");
    fixtures::writePicture(path("b.bmp"), QSize(20, 21), "bmp");
    fixtures::writePicture(path("c.bmp"), QSize(30, 31), "bmp");
    fixtures::writePicture(path("d.bmp"), QSize(40, 41), "bmp");
    fixtures::writePicture(path("pic.bmp"), QSize(100, 50), "bmp");
    fixtures::writePicture(path("large.bmp"), QSize(1200, 900), "bmp"); // beyond the workspace
    fixtures::writePicture(path("wide.bmp"), QSize(3000, 40), "bmp"); // far beyond it
    for (const QString &name : numbered(12))
        fixtures::writePicture(name, QSize(10, 10), "bmp");
    fixtures::writePicture(path("R&D.bmp"), QSize(10, 10), "bmp");
    fixtures::writePicture(path("latin1.bmp"), QSize(10, 10), "bmp");
    ::rename(QFile::encodeName(path("latin1.bmp")).constData(),
        files::pathToNative(notUtf8Name()).constData());
}

// QTemporaryDir cannot remove a name that is not valid UTF-8.
void tst_PictureWindow::cleanupTestCase()
{
    ::unlink(files::pathToNative(notUtf8Name()).constData());
}

void tst_PictureWindow::init()
{
    m_main = new MDIForm1(m_engine);
    m_main->show();
    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main));
}

void tst_PictureWindow::cleanup()
{
    delete m_main;
    m_main = nullptr;
    platform::setFileAnswerer({});
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_PictureWindow::openThree()
{
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"})
        QCOMPARE(Module1::OpenPictureFile(*m_main, path(name)), 0);
}

QStringList tst_PictureWindow::numbered(int count) const
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names.append(path(QStringLiteral("w%1.bmp").arg(i, 2, 10, QLatin1Char('0'))));
    return names;
}

QString tst_PictureWindow::reportFor(const Form1 *form)
{
    const QSize size = form->Picture1->picture().size();
    return QStringLiteral("Width : %1|Height : %2").arg(size.width()).arg(size.height());
}

QAction *tst_PictureWindow::item(Form1 *form, const char *name)
{
    return fixtures::pictureMenuItem(form, name);
}

QStringList tst_PictureWindow::menuTitles() const
{
    QStringList titles;
    for (const QMenu *menu : fixtures::shownMenus(*m_main))
        titles.append(menu->title());
    return titles;
}

// Through the window system, as a keyboard types: shortcuts, focus and key preview all apply.
void tst_PictureWindow::press(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(m_main->windowHandle(), Qt::Key(key), modifiers);
}

bool tst_PictureWindow::scrollBarsShown() const
{
    return m_main->workspace()->horizontalScrollBar()->isVisible() ||
        m_main->workspace()->verticalScrollBar()->isVisible();
}

// One title bar: the step between cascaded windows, right and down alike.
int tst_PictureWindow::titleBarHeight(const QMdiSubWindow *window)
{
    QStyleOptionTitleBar option;
    option.initFrom(window);
    option.titleBarFlags = window->windowFlags();
    option.titleBarState = window->windowState();
    return window->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, window);
}

void tst_PictureWindow::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items"); // name=caption=shortcut
    QTest::newRow("bar") << ""
                         << QStringList {"mFile=&File=", "mEdit=&Edit=", "mView=&View=",
                                "mWindow=&Window=", "mHelp=&Help="};
    QTest::newRow("file")
        << "mFile"
        << QStringList {"mFileOpen=&Open...=Ctrl+O", "mFileMultipleOpen=&Multiple Open...=Ctrl+M",
               "mSepaA=-=", "mFileSave=&Save=", "mFileSaveAs=Save &As...=",
               "mFileSaveAll=Save All=", "mSepaB=-=", "mFileDelete=&Delete   Del=", "mSepaBB=-=",
               "mFileClose=&Close    Esc=", "mFileCloseAll=Close All=", "mSepaC=-=",
               "mFilePrint=&Print=Ctrl+P", "mPrintPreview=Print Pre&view...=",
               "mFilePrinterSetup=Printer Set&up...=", "mSepaD=-=", "mFileExit=E&xit="};
    QTest::newRow("edit") << "mEdit"
                          << QStringList {"mEditCut=Cu&t=Ctrl+X", "mEditCopy=&Copy=Ctrl+C",
                                 "mEditPaste=&Paste=Ctrl+V"};
    QTest::newRow("view") << "mView"
                          << QStringList {
                                 "mViewNext=&Next    Space=", "mViewBack=&Back    BackSpace=",
                                 "mSepa10=-=", "mViewStatusBar=&Status Bar=checked"};
    QTest::newRow("window") << "mWindow"
                            << QStringList {"mWindowCascade=&Cascade=", "mWindowTile=&Tile=",
                                   "mWindowArrangeIcons=&Arrange Icons="};
    QTest::newRow("help") << "mHelp" << QStringList {"mHelpAbout=&About Pelorin="};
}

void tst_PictureWindow::menus()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    const QList<QAction *> actions = menu.isEmpty()
        ? m_main->menuWidget()->actions()
        : fixtures::shownMenu(*m_main, qPrintable(menu))->actions();
    QCOMPARE(fixtures::menuTable(actions), items);
    for (const QAction *action : actions)
        QVERIFY(action->isEnabled() && action->isVisible());
}

// One menu bar, the frame's own, throughout. The picture windows' menus replace the main window's
// while one is active, the same menus for every picture window; the main window's come back when
// the last one closes, with both panels empty. Only the menus on the bar answer their shortcuts:
// both sets have Ctrl+V.
void tst_PictureWindow::menuBarFollowsActiveWindow()
{
    QWidget *bar = m_main->menuWidget();
    const QStringList own {"&File", "&Edit", "&Help"};
    const QStringList pictures {"&File", "&Edit", "&View", "&Window", "&Help"};
    QCOMPARE(menuTitles(), own);
    QSignalSpy ownPaste(fixtures::shownMenuItem(*m_main, "mEditPaste"), &QAction::triggered);
    QApplication::clipboard()->setText(QStringLiteral("no picture"));

    openThree();
    const QList<Form1 *> forms = windows();
    QCOMPARE(menuTitles(), pictures);
    const QList<QMenu *> menus = fixtures::shownMenus(*m_main);
    QSignalSpy picturePaste(fixtures::shownMenuItem(*m_main, "mEditPaste"), &QAction::triggered);
    m_main->workspace()->setActiveSubWindow(forms.at(0));
    QCOMPARE(fixtures::shownMenus(*m_main), menus);
    QVERIFY(bar->isVisible());
    press(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(picturePaste.count(), 1);
    QCOMPARE(ownPaste.count(), 0);

    for (Form1 *form : forms)
        form->Unload();
    QCOMPARE(m_main->menuWidget(), bar);
    QCOMPARE(menuTitles(), own);
    QVERIFY(bar->isVisible());
    press(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(ownPaste.count(), 1);
    QCOMPARE(picturePaste.count(), 1);
    QCOMPARE(report(), QStringLiteral("|"));

    // The next picture window finds the same menus again.
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    QCOMPARE(fixtures::shownMenus(*m_main), menus);
    QCOMPARE(windows().size(), 1);
}

void tst_PictureWindow::keyboardMap_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("effect"); // from C of A, B, C: the window active after the key

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const struct
    {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char *effect;
    } rows[] = {
        {"Space", Qt::Key_Space, none, "a"},
        {"Shift+Space", Qt::Key_Space, Qt::ShiftModifier, "a"},
        {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, "a"},
        {"Return", Qt::Key_Return, none, "a"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "a"},
        {"Right", Qt::Key_Right, none, "a"},
        {"Shift+Right", Qt::Key_Right, Qt::ShiftModifier, "a"},
        {"Down", Qt::Key_Down, none, "a"},
        {"Backspace", Qt::Key_Backspace, none, "b"},
        {"Left", Qt::Key_Left, none, "b"},
        {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, "b"},
        {"Up", Qt::Key_Up, none, "b"},
        {"Esc", Qt::Key_Escape, none, "closed"},
        {"Shift+Esc", Qt::Key_Escape, Qt::ShiftModifier, "closed"},
        {"letter", Qt::Key_A, none, "c"},
        {"Shift+letter", Qt::Key_Q, Qt::ShiftModifier, "c"},
        {"digit", Qt::Key_5, none, "c"},
        {"F5", Qt::Key_F5, none, "c"},
        {"Tab", Qt::Key_Tab, none, "c"},
        {"Home", Qt::Key_Home, none, "c"},
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, "a"},
        {"Shift+Ctrl+Tab", Qt::Key_Backtab, Qt::ShiftModifier | Qt::ControlModifier, "b"},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.key << row.modifiers << QString::fromLatin1(row.effect);
}

// Every mapped key acts whatever Shift and Ctrl do, every other key is swallowed, and the panels
// follow the window that is active afterwards.
void tst_PictureWindow::keyboardMap()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, effect);
    openThree();
    const QList<Form1 *> forms = windows();
    QCOMPARE(QApplication::focusWidget(), forms.at(2));

    press(key, modifiers);
    if (effect == QLatin1String("closed")) {
        QCOMPARE(windows(), (QList<Form1 *> {forms.at(0), forms.at(1)}));
        QVERIFY(active());
        QCOMPARE(report(), reportFor(active()));
        return;
    }
    QCOMPARE(windows().size(), 3);
    const Form1 *expected = forms.at(effect.at(0).unicode() - 'a');
    QCOMPARE(active()->Caption(), expected->Caption());
    QCOMPARE(report(), reportFor(expected));
    QCOMPARE(forms.at(2)->Caption(), path("c.bmp"));
}

void tst_PictureWindow::stepping_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("keys") << "keys";
    QTest::newRow("menu") << "menu";
    QTest::newRow("real Ctrl+Tab") << "ctrl-tab";
}

// With A, B and C, three steps forward come back to the start, and so do three back; each step
// has activated its window and filled the panels when it returns.
void tst_PictureWindow::stepping()
{
    QFETCH(QString, how);
    openThree();
    const QList<Form1 *> forms = windows();
    const auto step = [&](bool forward) {
        if (how == QLatin1String("keys"))
            press(forward ? Qt::Key_Space : Qt::Key_Backspace);
        else if (how == QLatin1String("menu"))
            item(active(), forward ? "mViewNext" : "mViewBack")->trigger();
        else if (forward)
            press(Qt::Key_Tab, Qt::ControlModifier);
        else
            press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    };
    for (int i : {0, 1, 2}) {
        step(true);
        QCOMPARE(active(), forms.at(i));
        QCOMPARE(report(), reportFor(forms.at(i)));
    }
    for (int i : {1, 0, 2}) {
        step(false);
        QCOMPARE(active(), forms.at(i));
        QCOMPARE(report(), reportFor(forms.at(i)));
    }
    // Back leaves the focus where a picture window's keys arrive again.
    press(Qt::Key_Space);
    QCOMPARE(active(), forms.at(0));
}

// The keystrokes go to the program's own window, not to whichever window has the focus.
void tst_PictureWindow::steppingWhileAnotherWindowIsActive()
{
    openThree();
    const QList<Form1 *> forms = windows();
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    item(active(), "mViewNext")->trigger();
    QCOMPARE(active(), forms.at(0));
    item(active(), "mViewBack")->trigger();
    QCOMPARE(active(), forms.at(2));
    QCOMPARE(report(), reportFor(forms.at(2)));
}

// Keys are swallowed, but the menus' shortcuts and access keys are not keys of the window.
void tst_PictureWindow::shortcutsAndAccessKeysStillWork()
{
    openThree();
    int asked = 0;
    platform::setFileAnswerer([&](const platform::FileRequest &) {
        ++asked;
        return std::optional<platform::FileAnswer>(platform::FileAnswer {path("d.bmp"), 1});
    });
    press(Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    QCOMPARE(windows().size(), 4);
    QCOMPARE(active()->Caption(), path("d.bmp"));

    auto *view = fixtures::shownMenu(*m_main, "mView");
    press(Qt::Key_V, Qt::AltModifier);
    QTRY_VERIFY(view->isVisible());
    press(Qt::Key_Escape);
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(windows().size(), 4);
}

void tst_PictureWindow::keysStillArrive_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Back with one window") << "back";
    QTest::newRow("Back from the menu") << "back-menu";
    QTest::newRow("About box put away") << "about";
    QTest::newRow("workspace given the focus") << "workspace";
    QTest::newRow("drop of nothing that opens") << "drop";
}

// Whatever takes the focus to the main window, the keys of the active picture window still act.
void tst_PictureWindow::keysStillArrive()
{
    QFETCH(QString, how);
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    Form1 *form = active();
    if (how == QLatin1String("back")) {
        press(Qt::Key_Backspace);
    } else if (how == QLatin1String("back-menu")) {
        item(form, "mViewBack")->trigger();
    } else if (how == QLatin1String("about")) {
        item(form, "mHelpAbout")->trigger();
        QVERIFY(QTest::qWaitForWindowActive(m_main->aboutBox()));
        m_main->aboutBox()->Command1->click();
        QVERIFY(QTest::qWaitForWindowActive(m_main));
    } else if (how == QLatin1String("workspace")) {
        m_main->workspace()->setFocus();
    } else {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path("missing.bmp"))});
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_main->workspace()->viewport(), &drop);
        QCoreApplication::sendPostedEvents(); // the open that follows the drop
        m_main->workspace()->viewport()->setFocus();
    }
    QCOMPARE(windows(), QList<Form1 *> {form});
    QCOMPARE(active(), form);
    QCOMPARE(QApplication::focusWidget(), form);
    press(Qt::Key_Escape);
    QVERIFY(windows().isEmpty());
}

void tst_PictureWindow::keyboardMoveAndSize_data()
{
    QTest::addColumn<QString>("command"); // of the system menu
    QTest::addColumn<int>("end"); // the key that ends it
    QTest::newRow("Move, Return") << "Move" << int(Qt::Key_Return);
    QTest::newRow("Size, Return") << "Size" << int(Qt::Key_Return);
    QTest::newRow("Move, Esc") << "Move" << int(Qt::Key_Escape);
    QTest::newRow("Size, keypad Enter") << "Size" << int(Qt::Key_Enter);
}

// Move and Size from a picture window's system menu take the arrow keys until the key that ends
// them, as in a plain sub-window: the window moves or grows as that one does, stays open and
// active, and then the keyboard map acts again.
void tst_PictureWindow::keyboardMoveAndSize()
{
    QFETCH(QString, command);
    QFETCH(int, end);
    // How the window moved and grew: left, top, width and height.
    const auto moveOrSize = [&](QMdiSubWindow *window) {
        QAction *start = nullptr;
        for (QAction *action : window->systemMenu()->actions()) {
            if (action->text().remove(QLatin1Char('&')) == command)
                start = action;
        }
        const QRect before = window->geometry();
        if (!start)
            return QList<int>();
        start->trigger();
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down})
            QTest::keyClick(window->window()->windowHandle(), key);
        QTest::keyClick(window->window()->windowHandle(), Qt::Key(end));
        const QRect after = window->geometry();
        return QList<int> {after.left() - before.left(), after.top() - before.top(),
            after.width() - before.width(), after.height() - before.height()};
    };

    QList<int> expected;
    {
        // Gone before the picture windows come: a workspace of Qt's own takes every quick Ctrl+Tab
        // of the program back to the window active before, the picture windows' Next included.
        QMdiArea workspace;
        workspace.resize(m_main->workspace()->size());
        QMdiSubWindow *plain = workspace.addSubWindow(new QWidget);
        plain->setGeometry(40, 40, 200, 120);
        workspace.show();
        QVERIFY(QTest::qWaitForWindowExposed(&workspace));
        expected = moveOrSize(plain);
        QVERIFY(expected.size() == 4 && expected != QList<int>({0, 0, 0, 0}));
    }

    openThree();
    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main));
    const QList<Form1 *> forms = windows();
    QCOMPARE(moveOrSize(forms.at(2)), expected);
    QCOMPARE(windows(), forms);
    QCOMPARE(active(), forms.at(2));

    press(Qt::Key_Right);
    QCOMPARE(active(), forms.at(0));
}

// The picture's own size, also on a scaled screen, where it covers as many device pixels.
void tst_PictureWindow::sizeReport()
{
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("pic.bmp")), 0);
    QCOMPARE(report(), QStringLiteral("Width : 100|Height : 50"));

    const qreal ratio = m_main->devicePixelRatioF();
    QImage shown = active()->Picture1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.devicePixelRatio(), ratio);
    shown.setDevicePixelRatio(1); // compare device pixels
    QCOMPARE(shown.copy(2, 2, 100, 50), fixtures::pattern(QSize(100, 50)));
    QCOMPARE(shown.width(), qCeil(104 / ratio) * ratio);

    // The panels are written while the bar is hidden too.
    m_main->StatusBar1().hide();
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    QCOMPARE(report(), QStringLiteral("Width : 10|Height : 11"));
}

void tst_PictureWindow::closeAll()
{
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
        QCOMPARE(Module1::OpenPictureFile(*m_main, path(name)), 0);
    // A hidden About box counts as a loaded window too.
    m_main->ShowAboutModeless();
    QVERIFY(m_main->aboutBox());
    m_main->aboutBox()->hide();
    QCOMPARE(m_main->loadedWindows().size(), 6);

    // The window whose menu was used closes first, then each one the workspace activates in
    // turn: those created after it, then those before it.
    QStringList closed;
    CloseRecorder recorder(closed);
    for (Form1 *form : windows())
        form->installEventFilter(&recorder);
    QMdiSubWindow *lastInTurn = windows().at(0);
    m_main->workspace()->setActiveSubWindow(windows().at(1));
    // Only the last of the turn is activated, before the first closes, and none on the way,
    // which would cost a pass over all the windows each time.
    QAction *closeAll = item(windows().at(1), "mFileCloseAll");
    QSignalSpy activations(m_main->workspace(), &QMdiArea::subWindowActivated);
    closeAll->trigger();
    QCOMPARE(activations.count(), 2);
    QCOMPARE(activations.at(0).at(0).value<QMdiSubWindow *>(), lastInTurn);
    QCOMPARE(activations.at(1).at(0).value<QMdiSubWindow *>(), nullptr);
    QCOMPARE(closed, QStringList({path("b.bmp"), path("c.bmp"), path("d.bmp"), path("a.bmp")}));
    QVERIFY(windows().isEmpty());
    QCOMPARE(m_main->loadedWindows().size(), 2);
    QCOMPARE(report(), QStringLiteral("|"));
    QCOMPARE(menuTitles(), QStringList({"&File", "&Edit", "&Help"}));
    QVERIFY(m_main->aboutBox());
}

// Every picture window shows one and the same icon. A title bar leaves a scaled copy of its
// icon in Qt's pixmap cache under that icon's own key, so an icon made for each window would fill
// the cache as windows come and go.
void tst_PictureWindow::oneIconForAllWindows()
{
    openThree();
    const qint64 key = windows().first()->windowIcon().cacheKey();
    QCOMPARE(windows().first()->windowIcon().availableSizes(),
        QList<QSize>({QSize(32, 32), QSize(16, 16)}));
    for (Form1 *form : windows())
        QCOMPARE(form->windowIcon().cacheKey(), key);
    item(active(), "mFileCloseAll")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    QCOMPARE(active()->windowIcon().cacheKey(), key);
}

// What is on screen after each change of the active window is what the windows draw afresh: the
// title bar of the window active until then is redrawn as inactive, also with a minimized window
// and one hidden among the others.
void tst_PictureWindow::framesFollowActivation()
{
    openThree();
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("d.bmp")), 0);
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("pic.bmp")), 0);
    const QList<Form1 *> forms = windows();
    forms.at(3)->showMinimized();
    QScreen *screen = m_main->screen();
    const auto onScreen = [&] { return screen->grabWindow(m_main->winId()).toImage(); };
    const auto drawnAfresh = [&] { return m_main->grab().toImage(); };
    for (const int index : {0, 2, 1, 4, 3, 0, 4}) {
        m_main->workspace()->setActiveSubWindow(forms.at(index));
        QApplication::processEvents();
        QCOMPARE(active(), forms.at(index));
        const QImage shown = onScreen();
        QVERIFY(!shown.isNull());
        QVERIFY2(shown == drawnAfresh(), qPrintable(QStringLiteral("after %1").arg(index)));
    }
    // Only the windows whose frames change are drawn again: the inactive ones cost nothing.
    fixtures::EventCounter counter(QEvent::Paint);
    for (const int index : {1, 2})
        forms.at(index)->installEventFilter(&counter);
    QApplication::processEvents();
    counter.count = 0;
    m_main->workspace()->setActiveSubWindow(forms.at(0));
    m_main->workspace()->setActiveSubWindow(forms.at(4));
    QApplication::processEvents();
    QCOMPARE(counter.count, 0);
}

void tst_PictureWindow::captionInView_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("narrower than the workspace") << "pic.bmp";
    QTest::newRow("far wider than the workspace") << "wide.bmp";
}

// The caption shows in the part of the title bar that is in view, also for a picture wider than
// the workspace, whose bar reaches far beyond it.
void tst_PictureWindow::captionInView()
{
    QFETCH(QString, name);
    QCOMPARE(Module1::OpenPictureFile(*m_main, path(name)), 0);
    Form1 *form = active();
    QWidget *viewport = m_main->workspace()->viewport();
    const QRect bar =
        QRect(form->pos(), QSize(form->width(), titleBarHeight(form))) & viewport->rect();
    QVERIFY(!bar.isEmpty());
    const QImage captioned = viewport->grab(bar).toImage();
    form->setCaption(QString());
    QVERIFY(viewport->grab(bar).toImage() != captioned);
}

// For a screen reader each picture window is a window named by its caption as its title bar
// shows it, and the active one is marked so; a new caption, as Save As gives, is a new name.
void tst_PictureWindow::accessibleNames()
{
    const QStringList pictures {path("a.bmp"), path("R&D.bmp"), notUtf8Name()};
    for (const QString &picture : pictures)
        QCOMPARE(Module1::OpenPictureFile(*m_main, picture), 0);
    const QList<Form1 *> forms = windows();
    m_main->workspace()->setActiveSubWindow(forms.at(1));
    const auto accessible = &QAccessible::queryAccessibleInterface;
    for (int i = 0; i < forms.size(); ++i) {
        QAccessibleInterface *window = accessible(forms.at(i));
        QVERIFY(window);
        QCOMPARE(window->object(), forms.at(i));
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), files::displayPath(pictures.at(i)));
        QCOMPARE(bool(window->state().active), i == 1);
        QVERIFY(window->state().movable && window->state().sizeable);
        QVERIFY(window->childCount() > 0);
        QCOMPARE(window->parent()->object(), m_main->workspace()->viewport());
    }

    const QString renamed = path("saved as.bmp");
    platform::setFileAnswerer([&](const platform::FileRequest &) {
        return std::optional<platform::FileAnswer>(platform::FileAnswer {renamed, 1});
    });
    item(forms.at(1), "mFileSaveAs")->trigger();
    QCOMPARE(forms.at(1)->Caption(), renamed);
    QCOMPARE(accessible(forms.at(1))->text(QAccessible::Name), renamed);

    m_main->workspace()->setActiveSubWindow(forms.at(2));
    for (int i = 0; i < forms.size(); ++i)
        QCOMPARE(bool(accessible(forms.at(i))->state().active), i == 2);
}

// The picture windows' items, reached while none is active, act on no window. Qt triggers an
// item after its menu has closed, and the window may be gone by then.
void tst_PictureWindow::menuOfClosedWindow()
{
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    QPointer<Form1> form = active();
    QPointer<QAction> close = item(form, "mFileClose");
    QPointer<QAction> statusBar = item(form, "mViewStatusBar");
    QPointer<QAction> closeAll = item(form, "mFileCloseAll");
    form->Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!form);
    QVERIFY(close && statusBar && closeAll);
    for (QAction *action : {close.data(), statusBar.data(), closeAll.data()})
        action->trigger();
    QVERIFY(windows().isEmpty());
    QVERIFY(m_main->StatusBar1().isVisible());
    QCOMPARE(menuTitles(), QStringList({"&File", "&Edit", "&Help"}));
}

// A maximized picture window keeps its title bar with its caption, and the menu bar keeps only
// the menus: Qt would otherwise hide the title bar and move its buttons to the menu bar's corners.
void tst_PictureWindow::maximizedKeepsItsTitleBar()
{
    openThree();
    Form1 *form = active();
    const int titleBar = form->widget()->geometry().top();
    QVERIFY(titleBar > 0);
    form->showMaximized();
    QVERIFY(form->isMaximized());
    QCOMPARE(form->widget()->geometry().top(), titleBar);
    QCOMPARE(form->geometry(), m_main->workspace()->viewport()->rect());
    auto *bar = qobject_cast<QMenuBar *>(m_main->menuWidget());
    QVERIFY(bar);
    QCOMPARE(bar->cornerWidget(Qt::TopLeftCorner), nullptr);
    QCOMPARE(bar->cornerWidget(Qt::TopRightCorner), nullptr);
    QCOMPARE(m_main->windowTitle(), QStringLiteral("Pelorin"));
    // Still maximized as another window becomes active and comes back.
    press(Qt::Key_Space);
    press(Qt::Key_Backspace);
    QCOMPARE(active(), form);
    QCOMPARE(form->widget()->geometry().top(), titleBar);
    QCOMPARE(bar->cornerWidget(Qt::TopRightCorner), nullptr);
}

// Each window's mark is its own, shown while the window is active, and the command follows the
// bar, not the mark.
void tst_PictureWindow::statusBarToggle()
{
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("b.bmp")), 0);
    Form1 *a = windows().at(0);
    Form1 *b = windows().at(1);
    platform::StatusBar &bar = m_main->StatusBar1();

    item(a, "mViewStatusBar")->trigger();
    QVERIFY(bar.isHidden());
    QVERIFY(!item(a, "mViewStatusBar")->isChecked());
    QVERIFY(item(b, "mViewStatusBar")->isChecked());
    QVERIFY(!item(a, "mViewStatusBar")->isChecked());

    item(b, "mViewStatusBar")->trigger();
    QVERIFY(bar.isVisible());
    QVERIFY(item(b, "mViewStatusBar")->isChecked());
    QVERIFY(!item(a, "mViewStatusBar")->isChecked());

    // A new window starts with its mark set, whatever the bar shows.
    item(b, "mViewStatusBar")->trigger();
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("c.bmp")), 0);
    QVERIFY(item(active(), "mViewStatusBar")->isChecked());
    QVERIFY(bar.isHidden());
    // Brought back with the keyboard, as by the window list, a window shows its own mark.
    press(Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(active(), a);
    QVERIFY(!fixtures::shownMenuItem(*m_main, "mViewStatusBar")->isChecked());
}

// The window whose menu was used is minimized even when it is the only one still open normally,
// and then every minimized window stands along the bottom, left to right.
void tst_PictureWindow::arrangeIcons()
{
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("b.bmp")), 0);
    const QList<Form1 *> forms = windows();
    forms.at(0)->showMinimized();
    m_main->workspace()->setActiveSubWindow(forms.at(1));
    item(forms.at(1), "mWindowArrangeIcons")->trigger();

    const int bottom = m_main->workspace()->viewport()->height();
    QVERIFY(forms.at(0)->isMinimized() && forms.at(1)->isMinimized());
    QCOMPARE(forms.at(0)->pos(), QPoint(0, bottom - forms.at(0)->height()));
    QCOMPARE(forms.at(1)->pos(), QPoint(forms.at(0)->width(), bottom - forms.at(1)->height()));
}

void tst_PictureWindow::tileAndCascade()
{
    openThree();
    item(active(), "mWindowTile")->trigger();
    const QSize area = m_main->workspace()->viewport()->size();
    int top = 0;
    for (Form1 *form : windows()) {
        QCOMPARE(form->x(), 0);
        QCOMPARE(form->y(), top);
        QCOMPARE(form->width(), area.width());
        top += form->height();
    }
    QCOMPARE(top, area.height());

    item(active(), "mWindowCascade")->trigger();
    const QList<Form1 *> forms = windows();
    QVERIFY(forms.at(1)->x() > forms.at(0)->x() && forms.at(1)->y() > forms.at(0)->y());
}

void tst_PictureWindow::tileSpansWorkspace_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("large"); // the last picture reaches beyond the workspace
    QTest::addColumn<bool>("scrolled"); // and the workspace is scrolled to its far corner
    QTest::newRow("one") << 1 << false << false;
    QTest::newRow("one beyond") << 1 << true << false;
    QTest::newRow("three, one beyond") << 3 << true << false;
    QTest::newRow("three, one beyond, scrolled") << 3 << true << true;
    QTest::newRow("twelve") << 12 << false << false;
    QTest::newRow("twelve, one beyond, scrolled") << 12 << true << true;
}

// The tiles cover the whole visible workspace, in creation order row by row, each tall enough for
// its title bar; no window reaches beyond, so the scroll bars go, leaving no strip where they were.
void tst_PictureWindow::tileSpansWorkspace()
{
    QFETCH(int, count);
    QFETCH(bool, large);
    QFETCH(bool, scrolled);
    for (int i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        QCOMPARE(Module1::OpenPictureFile(*m_main, path(last && large ? "large.bmp" : "a.bmp")), 0);
    }
    QMdiArea *workspace = m_main->workspace();
    if (large)
        QTRY_VERIFY(scrollBarsShown());
    if (scrolled) {
        workspace->horizontalScrollBar()->setValue(workspace->horizontalScrollBar()->maximum());
        workspace->verticalScrollBar()->setValue(workspace->verticalScrollBar()->maximum());
    }

    item(active(), "mWindowTile")->trigger();
    QTRY_VERIFY(!scrollBarsShown());
    const QRect area = workspace->viewport()->rect();
    QRect covered;
    qint64 tiled = 0;
    QPoint previous(-1, -1);
    for (Form1 *form : windows()) {
        const QRect tile = form->geometry();
        QVERIFY(area.contains(tile));
        // A whole title bar, its buttons within reach.
        QVERIFY(tile.height() >= form->minimumSizeHint().height());
        QVERIFY(tile.y() > previous.y() || (tile.y() == previous.y() && tile.x() > previous.x()));
        previous = tile.topLeft();
        covered |= tile;
        tiled += qint64(tile.width()) * tile.height();
    }
    QCOMPARE(covered, area);
    QCOMPARE(tiled, qint64(area.width()) * area.height()); // no tile covers another
}

void tst_PictureWindow::cascade_data()
{
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<int>("top"); // the window made active
    QTest::addColumn<QString>("before"); // what happens to the second window first
    const QStringList small {"a.bmp", "b.bmp", "c.bmp"};
    QTest::newRow("fitted sizes") << small << 2 << "";
    QTest::newRow("fitted sizes again after a tile") << small << 2 << "tile";
    QTest::newRow("active on top, not the last") << small << 0 << "";
    QTest::newRow("larger than the workspace")
        << QStringList {"a.bmp", "large.bmp", "b.bmp"} << 2 << "";
    QTest::newRow("maximized") << small << 1 << "maximize";
    QTest::newRow("minimized") << small << 2 << "minimize";
}

// From the top-left corner down the diagonal one title bar at a time, in creation order, the
// active window on top; each window keeps its fitted size unless it would reach beyond the
// workspace, and then it just fits. A minimized window stays as it was and takes no place.
void tst_PictureWindow::cascade()
{
    QFETCH(QStringList, pictures);
    QFETCH(int, top);
    QFETCH(QString, before);
    for (const QString &name : pictures)
        QCOMPARE(Module1::OpenPictureFile(*m_main, path(name)), 0);
    const QList<Form1 *> forms = windows();
    QList<QSize> fitted;
    for (Form1 *form : forms)
        fitted.append(form->size());
    if (before == QLatin1String("tile"))
        item(forms.last(), "mWindowTile")->trigger();
    else if (before == QLatin1String("maximize"))
        forms.at(1)->showMaximized();
    else if (before == QLatin1String("minimize"))
        forms.at(1)->showMinimized();
    const QRect second = forms.at(1)->geometry();
    m_main->workspace()->setActiveSubWindow(forms.at(top));

    item(forms.at(top), "mWindowCascade")->trigger();
    QTRY_VERIFY(!scrollBarsShown());
    const QRect area = m_main->workspace()->viewport()->rect();
    QPoint at;
    for (int i = 0; i < forms.size(); ++i) {
        if (before == QLatin1String("minimize") && i == 1) {
            QVERIFY(forms.at(i)->isMinimized());
            QCOMPARE(forms.at(i)->geometry(), second);
            continue;
        }
        QVERIFY(!forms.at(i)->isMaximized());
        const QSize room(area.width() - at.x(), area.height() - at.y());
        QCOMPARE(forms.at(i)->geometry(), QRect(at, fitted.at(i).boundedTo(room)));
        at += QPoint(titleBarHeight(forms.at(i)), titleBarHeight(forms.at(i)));
    }
    QList<QMdiSubWindow *> stacked;
    for (QMdiSubWindow *window : m_main->workspace()->subWindowList(QMdiArea::StackingOrder)) {
        if (!window->isMinimized())
            stacked.append(window);
    }
    QCOMPARE(stacked.last(), forms.at(top));
    QCOMPARE(active(), forms.at(top));
}

void tst_PictureWindow::newWindowPlacement_data()
{
    QTest::addColumn<QStringList>("steps"); // a picture to open, "bad" to fail, "close" the last
    QTest::addColumn<QList<int>>("places"); // of the windows left, in cascade steps from the corner
    QTest::newRow("one after another")
        << QStringList {"a.bmp", "pic.bmp", "large.bmp", "b.bmp"} << QList<int> {0, 1, 2, 3};
    QTest::newRow("a picture that does not open takes no place")
        << QStringList {"a.bmp", "bad", "b.bmp"} << QList<int> {0, 1};
    QTest::newRow("after the last one closed, in its place")
        << QStringList {"a.bmp", "b.bmp", "close", "c.bmp"} << QList<int> {0, 1};
    QTest::newRow("after all closed, at the corner")
        << QStringList {"a.bmp", "close", "b.bmp"} << QList<int> {0};
}

// Each new window one title bar right and down from the previous one, whatever its picture, and
// shown where it was put: the workspace does not place it again.
void tst_PictureWindow::newWindowPlacement()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, places);
    for (const QString &step : steps) {
        if (step == QLatin1String("close")) {
            windows().last()->Unload();
            QCoreApplication::processEvents(); // gone, as after a click
        } else if (step == QLatin1String("bad")) {
            // Not gone yet when the next one opens, as with files dropped together.
            QCOMPARE(Module1::OpenPictureFile(*m_main, path("missing.bmp")), -1);
        } else {
            QCOMPARE(Module1::OpenPictureFile(*m_main, path(step)), 0);
        }
    }
    QCoreApplication::processEvents();
    const QList<Form1 *> forms = windows();
    QCOMPARE(forms.size(), places.size());
    for (int i = 0; i < forms.size(); ++i) {
        const int step = titleBarHeight(forms.at(i));
        QCOMPARE(forms.at(i)->pos(), QPoint(step, step) * places.at(i));
    }
}

// Back at the corner when the next place would start outside the visible workspace, also when
// the pictures open together, as dropped files do, and the scroll bars come up only after them.
void tst_PictureWindow::newWindowsWrapAround()
{
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("large.bmp")), 0);
    for (int i = 0; i < 15; ++i)
        QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    QMdiArea *workspace = m_main->workspace();
    QTRY_VERIFY(workspace->horizontalScrollBar()->isVisible() &&
        workspace->verticalScrollBar()->isVisible());
    const QRect visible = workspace->viewport()->rect();
    QList<QPoint> expected {QPoint()};
    QList<QPoint> placed;
    for (Form1 *form : windows()) {
        const int step = titleBarHeight(form);
        const QPoint next = expected.last() + QPoint(step, step);
        expected.append(visible.contains(next) ? next : QPoint());
        placed.append(form->pos());
    }
    expected.removeLast();
    QCOMPARE(placed, expected);
    QVERIFY(expected.count(QPoint()) > 1);
}

void tst_PictureWindow::windowList_data()
{
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<int>("top"); // the window made active
    QTest::addColumn<QStringList>("entries"); // "*" marks the checked one
    const auto entries = [](const QStringList &names, QList<int> shown, int checked) {
        QStringList list;
        for (int i = 0; i < shown.size(); ++i) {
            QString caption = names.at(shown.at(i));
            caption.replace(QLatin1Char('&'), QLatin1String("&&"));
            list.append(QStringLiteral("&%1 %2%3")
                            .arg(i + 1)
                            .arg(caption)
                            .arg(shown.at(i) == checked ? QStringLiteral(" *") : QString()));
        }
        return list;
    };
    const QList<int> nine {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const QStringList abc {path("a.bmp"), path("b.bmp"), path("c.bmp")};
    QTest::newRow("three") << abc << 2 << entries(abc, {0, 1, 2}, 2);
    QTest::newRow("nine: no more") << numbered(9) << 8 << entries(numbered(9), nine, 8);
    QTest::newRow("ten") << numbered(10) << 3
                         << entries(numbered(10), nine, 3) + QStringList {"&More Windows..."};
    QTest::newRow("twelve, the active one beyond the first nine, in the ninth place")
        << numbered(12) << 10
        << entries(numbered(12), {0, 1, 2, 3, 4, 5, 6, 7, 10}, 10) +
            QStringList {"&More Windows..."};
    const QStringList odd {path("R&D.bmp"), files::displayPath(notUtf8Name())};
    QTest::newRow("an ampersand and a name not UTF-8 as they read")
        << QStringList {path("R&D.bmp"), notUtf8Name()} << 1 << entries(odd, {0, 1}, 1);
}

// The first nine windows in creation order, numbered for their access keys, the active one
// checked and, when it is not among them, in the ninth place; then More Windows only when there
// are more. Picking an entry activates its window.
void tst_PictureWindow::windowList()
{
    QFETCH(QStringList, pictures);
    QFETCH(int, top);
    QFETCH(QStringList, entries);
    for (const QString &picture : pictures)
        QCOMPARE(Module1::OpenPictureFile(*m_main, picture), 0);
    const QList<Form1 *> forms = windows();
    m_main->workspace()->setActiveSubWindow(forms.at(top));
    QCOMPARE(windowListShown(), entries);

    QAction *first = windowListEntry(0);
    QVERIFY(first);
    first->trigger();
    QCOMPARE(active(), forms.at(0));
    QCOMPARE(report(), reportFor(forms.at(0)));
    // Built afresh each time the menu opens.
    QVERIFY(windowListShown().constFirst().endsWith(QLatin1String(" *")));
}

// A caption far wider than the screen stands in the Window menu shortened in the middle: the menu
// stays well within the screen, and the entry keeps its number, the start of the path and the
// file name, its "&" shown as such. A caption that fits stands whole.
void tst_PictureWindow::windowListShortensLongCaptions()
{
    const QString name = QStringLiteral("holiday ") + QString(200, QLatin1Char('x')) +
        QStringLiteral(" & the end.bmp");
    fixtures::writePicture(path(name), QSize(10, 10), "bmp");
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    QCOMPARE(Module1::OpenPictureFile(*m_main, path(name)), 0);

    const QStringList entries = windowListShown();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0), QStringLiteral("&1 ") + path("a.bmp"));
    const QString entry = entries.at(1);
    QVERIFY2(entry.startsWith(QStringLiteral("&2 ") + path(name).left(12)), qPrintable(entry));
    QVERIFY2(entry.endsWith(QStringLiteral(" && the end.bmp *")), qPrintable(entry));
    QVERIFY2(entry.contains(QChar(0x2026)), qPrintable(entry));
    auto *menu = fixtures::shownMenu(*m_main, "mWindow");
    const int screenWidth = m_main->screen()->availableGeometry().width();
    QVERIFY2(menu->sizeHint().width() < screenWidth * 2 / 3,
        qPrintable(QStringLiteral("%1 of %2").arg(menu->sizeHint().width()).arg(screenWidth)));
}

// Opens the active window's Window menu: its window list, "*" marking the checked entry.
QStringList tst_PictureWindow::windowListShown() const
{
    auto *menu = fixtures::shownMenu(*m_main, "mWindow");
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QStringList listed;
    for (int i = 0; QAction *action = windowListEntry(i); ++i)
        listed.append(action->text() + (action->isChecked() ? QStringLiteral(" *") : QString()));
    return listed;
}

QAction *tst_PictureWindow::windowListEntry(int index) const
{
    auto *menu = fixtures::shownMenu(*m_main, "mWindow");
    int found = 0;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || action->objectName().startsWith(QLatin1String("mWindow")))
            continue;
        if (found++ == index)
            return action;
    }
    return nullptr;
}

void tst_PictureWindow::moreWindows_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("activeAfter");
    QTest::newRow("OK") << "ok" << 10 << 10;
    QTest::newRow("double-click") << "double-click" << 11 << 11;
    QTest::newRow("Cancel") << "cancel" << 10 << 4;
}

// More Windows lists every window by caption in creation order, as it reads, the active one
// selected; the window chosen with OK or a double-click becomes active, Cancel changes nothing.
void tst_PictureWindow::moreWindows()
{
    QFETCH(QString, answer);
    QFETCH(int, chosen);
    QFETCH(int, activeAfter);
    QStringList pictures = numbered(10) + QStringList {path("R&D.bmp"), notUtf8Name()};
    for (const QString &picture : pictures)
        QCOMPARE(Module1::OpenPictureFile(*m_main, picture), 0);
    const QList<Form1 *> forms = windows();
    m_main->workspace()->setActiveSubWindow(forms.at(4));

    int asked = 0;
    QStringList listed;
    QList<int> selected;
    platform::setDialogAnswerer([&](QDialog &dialog) {
        ++asked;
        auto *list = dialog.findChild<QListWidget *>();
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        if (!list || !buttons)
            return int(QDialog::Rejected);
        for (int row = 0; row < list->count(); ++row)
            listed.append(list->item(row)->text());
        for (const QModelIndex &index : list->selectionModel()->selectedRows())
            selected.append(index.row());
        list->setCurrentRow(chosen);
        if (answer == QLatin1String("double-click")) {
            dialog.show();
            if (!QTest::qWaitForWindowExposed(&dialog))
                return int(QDialog::Rejected);
            list->scrollToItem(list->item(chosen));
            const QPoint at = list->visualItemRect(list->item(chosen)).center();
            // As the window system sends it: a click, then the second press as a double-click.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        } else {
            buttons
                ->button(
                    answer == QLatin1String("ok") ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
        }
        return dialog.result();
    });
    const auto restore = qScopeGuard([] { platform::setDialogAnswerer({}); });
    QCOMPARE(windowListShown().size(), 10);
    QAction *more = windowListEntry(9);
    QVERIFY(more && more->text() == QLatin1String("&More Windows..."));
    more->trigger();

    QCOMPARE(asked, 1);
    pictures.last() = files::displayPath(pictures.last());
    QCOMPARE(listed, pictures);
    QCOMPARE(selected, QList<int> {4});
    QCOMPARE(active(), forms.at(activeAfter));
}

// A drop on the picture lands on the window around it, the disabled box taking no input; either
// way each file opens in a new window, once the drop is over, and the target keeps its picture.
void tst_PictureWindow::dropsOnWindowAndPicture()
{
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("pic.bmp")), 0);
    Form1 *target = active();
    QVERIFY(!target->Picture1->isEnabled());
    QCOMPARE(target->Picture1->focusPolicy(), Qt::NoFocus);
    QVERIFY(!target->Picture1->acceptDrops());

    QWidget *client = target->widget();
    const QPoint overPicture = target->Picture1->geometry().center();
    QCOMPARE(client->childAt(overPicture), target->Picture1);
    {
        // The drop's data lives only as long as the drop event.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path("a.bmp")), QUrl::fromLocalFile(path("b.bmp"))});
        QDragEnterEvent enter(overPicture, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(client, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(overPicture, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(client, &drop);
        QVERIFY(drop.isAccepted());
    }
    // The dragging program waits for the drop event, which returns before any file is opened.
    QCOMPARE(windows(), QList<Form1 *> {target});

    QTRY_COMPARE(windows().size(), 3);
    QCOMPARE(windows().at(0), target);
    QCOMPARE(target->Caption(), path("pic.bmp"));
    QCOMPARE(target->Picture1->picture().size(), QSize(100, 50));
    QCOMPARE(windows().at(1)->Caption(), path("a.bmp"));
    QCOMPARE(windows().at(2)->Caption(), path("b.bmp"));
}

QTEST_MAIN(tst_PictureWindow)
#include "tst_picturewindow.moc"
