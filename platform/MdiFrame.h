// The MDI frame: a main window whose workspace holds child windows, with the status bar and the
// common dialog that the whole program shares.
//
// Ctrl+Tab and Shift+Ctrl+Tab, typed or sent, step through the children in the order of their
// creation, wrapping.
#pragma once

#include <memory>

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include "CommonDialog.h"

class QMdiArea;
class QMdiSubWindow;

namespace platform {

class MdiChild;
class PrinterObject;
class StatusBar;

class MdiFrame : public QMainWindow
{
public:
    ~MdiFrame() override;

    QMdiArea *workspace() const { return m_workspace; }
    StatusBar &StatusBar1() const { return *m_statusBar; }
    CommonDialog &CommonDialog1() { return m_commonDialog; }
    PrinterObject &Printer() { return *m_printer; }

    // The active child window, also while another program has the focus; none when no child
    // window is open.
    QMdiSubWindow *ActiveForm() const;

    // Prepares the children to close in the given turn, one after another, without activating
    // one another on the way: each activation costs the workspace a pass over all its children.
    void prepareToCloseInTurn(const QList<QMdiSubWindow *> &turn);

    // Makes the active child again the one the workspace activated last, before a child added
    // after it and never shown (a picture that did not open) closes: closing that one would
    // otherwise activate another child in its place.
    void reassertActiveChild();

    // Gives the focus to the frame: it lands on the active child, or on the workspace while no
    // child is open, so the keys a child maps keep arriving.
    void SetFocus();

    // The program's loaded windows in the order of loading: the frame first, then every child
    // window and dialog that has been loaded and not yet unloaded.
    void registerLoaded(QWidget *window);
    // A window leaves the list as it closes, not only when its deferred deletion comes.
    void unregisterLoaded(QWidget *window);
    QList<QWidget *> loadedWindows() const;

protected:
    explicit MdiFrame(QWidget *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Adds a new child window to the workspace, where the workspace places it; the frame that
    // decides where a child goes moves it there after.
    void addChild(QMdiSubWindow *child);
    // Another child, or none, has become the active one; tells the child.
    virtual void childActivated(QMdiSubWindow *child);

private:
    void childGone();
    void holdInactiveFrames(QMdiSubWindow *becomingActive);
    void releaseInactiveFrames();

    QMdiArea *m_workspace;
    StatusBar *m_statusBar;
    CommonDialog m_commonDialog;
    std::unique_ptr<PrinterObject> m_printer;
    QList<QPointer<QWidget>> m_loaded;
    bool m_releaseDue = false;
    QList<QPointer<QMdiSubWindow>> m_heldFrames;
    QStyle *m_titleBarStyle;
};

} // namespace platform
