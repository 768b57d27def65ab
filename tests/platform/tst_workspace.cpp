// What Qt's own workspace (a plain QMdiArea) does that the MDI frame answers. Each case shows one
// behaviour the frame works around; when Qt changes it, the case fails, and the frame's answer may
// go or must change with it.
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QTest>

#include "tests/support/EventCounter.h"

namespace {

QString nameOf(const QMdiSubWindow *child)
{
    return child ? child->objectName() : QStringLiteral("none");
}

} // namespace

class tst_Workspace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void activationRepaintsEveryFrame();
    void ownDeactivationComesBetweenConnections();
    void quickCtrlTabGoesBackToPrevious();
    void closingOnlyTheLastActivatedActivatesAnother_data();
    void closingOnlyTheLastActivatedActivatesAnother();

private:
    // a, b and c shown in creation order, activated in that order: c active, b before it.
    void openThree();
    QMdiSubWindow *addChild(const QString &name);

    QMdiArea *m_area = nullptr;
    QList<QMdiSubWindow *> m_children;
};

void tst_Workspace::init()
{
    m_area = new QMdiArea;
    m_area->setActivationOrder(QMdiArea::CreationOrder);
    m_area->resize(600, 400);
    m_area->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_area));
}

void tst_Workspace::cleanup()
{
    delete m_area;
    m_area = nullptr;
    m_children.clear();
}

QMdiSubWindow *tst_Workspace::addChild(const QString &name)
{
    auto *child = new QMdiSubWindow;
    child->setObjectName(name);
    child->setAttribute(Qt::WA_DeleteOnClose);
    child->setWidget(new QWidget);
    child->resize(150, 100);
    m_area->addSubWindow(child);
    return child;
}

void tst_Workspace::openThree()
{
    for (const char *name : {"a", "b", "c"}) {
        QMdiSubWindow *child = addChild(QString::fromLatin1(name));
        m_children.append(child);
        child->show();
        m_area->setActiveSubWindow(child);
    }
    QCOMPARE(m_area->activeSubWindow(), m_children.at(2));
}

// Each activation deactivates every other child and repaints its frame, also one that was
// inactive already and does not change: with hundreds of children every activation costs that
// many repaints. The frame holds the updates of those children while the workspace does it.
void tst_Workspace::activationRepaintsEveryFrame()
{
    openThree();
    fixtures::EventCounter counter(QEvent::Paint);
    m_children.at(0)->installEventFilter(&counter);
    QApplication::processEvents();
    counter.count = 0;
    m_area->setActiveSubWindow(m_children.at(1));
    QApplication::processEvents();
    QVERIFY2(counter.count > 0, "a, inactive throughout, was not repainted");
}

// The workspace connects its own slot to aboutToActivate as the child is added, and that slot
// deactivates the other children: a connection made before addSubWindow runs before it, one made
// after runs after it. The frame holds and releases the frames' updates around it so.
void tst_Workspace::ownDeactivationComesBetweenConnections()
{
    openThree();
    QStringList seen;
    const auto look = [&](const char *when) {
        seen.append(QString::fromLatin1(when) + QLatin1Char(' ') +
            ((m_children.at(2)->windowState() & Qt::WindowActive) ? "c active" : "c inactive"));
    };
    auto *d = new QMdiSubWindow;
    d->setObjectName(QStringLiteral("d"));
    d->setWidget(new QWidget);
    connect(d, &QMdiSubWindow::aboutToActivate, this, [&] { look("before"); });
    m_area->addSubWindow(d);
    connect(d, &QMdiSubWindow::aboutToActivate, this, [&] { look("after"); });
    d->show();
    m_area->setActiveSubWindow(d);
    QCOMPARE(m_area->activeSubWindow(), d);
    QCOMPARE(seen, QStringList({"before c active", "after c inactive"}));
}

// A quick Ctrl+Tab in a child goes back to the child active before, whatever the activation
// order, where the program steps to the next child in creation order. The workspace handles the
// key in its filter on the child; an event filter on the application sees it before that.
void tst_Workspace::quickCtrlTabGoesBackToPrevious()
{
    openThree();
    QTest::keyClick(m_children.at(2), Qt::Key_Tab, Qt::ControlModifier);
    QApplication::processEvents();
    QCOMPARE(nameOf(m_area->activeSubWindow()), QStringLiteral("b"));
}

void tst_Workspace::closingOnlyTheLastActivatedActivatesAnother_data()
{
    QTest::addColumn<bool>("addedLater");
    QTest::addColumn<QString>("closed");
    QTest::addColumn<int>("activations");
    QTest::addColumn<QString>("active");
    // The frame closes a whole turn with its last one activated first: the others go quietly.
    QTest::newRow("inactive child") << false << "a" << 0 << "c";
    QTest::newRow("active child") << false << "c" << 1 << "a";
    // A picture that did not open: its window d was added after c and never shown, yet the
    // workspace counts it as activated last. Closing it moves the activation away from c, and
    // closing c leaves no child active, unannounced. The frame makes c the last activated again.
    QTest::newRow("child added later, never shown") << true << "d" << 1 << "a";
    QTest::newRow("active child, one added later") << true << "c" << 0 << "none";
}

// The workspace activates another child when the child it activated last closes, and only then.
void tst_Workspace::closingOnlyTheLastActivatedActivatesAnother()
{
    QFETCH(bool, addedLater);
    QFETCH(QString, closed);
    QFETCH(int, activations);
    QFETCH(QString, active);
    openThree();
    if (addedLater)
        addChild(QStringLiteral("d"));
    QSignalSpy spy(m_area, &QMdiArea::subWindowActivated);
    QMdiSubWindow *child = m_area->findChild<QMdiSubWindow *>(closed);
    QVERIFY(child);
    child->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    QCOMPARE(nameOf(m_area->activeSubWindow()), active);
    QCOMPARE(int(spy.count()), activations);
}

QTEST_MAIN(tst_Workspace)
#include "tst_workspace.moc"
