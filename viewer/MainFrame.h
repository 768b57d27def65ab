// The main window as the picture windows see it: the MDI frame, the commands of a picture
// window's menus that the main window carries out, and where the picture windows go, as each
// new one opens and as the Window menu arranges them.
//
// The frame has one menu bar. It shows the main window's own menus while no picture window is
// active, and the picture windows' menus while one is: one set of them for all the windows, each
// command going to the active one.
#pragma once

#include <memory>

#include <QList>

#include "Arrangement.h"
#include "OpeningQueue.h"
#include "platform/MdiFrame.h"
#include "platform/OnDemandDialog.h"
#include "select/FileSelectDlg.h"

class QAction;
class QMenu;

class StatusNotice;

namespace pictures {
class Engine;
}

namespace platform {
class ClipboardCopier;
} // namespace platform

class MainFrame : public platform::MdiFrame
{
public:
    // Shows the About box where it stands, without waiting for it.
    virtual void ShowAboutModeless() = 0;
    // Shows the print preview, modal, and returns once it is put away.
    virtual void ShowPrintPreview() = 0;

    // The Multiple File Select dialog, made on first use and kept while it is only hidden. It has
    // no owner window, so nothing else would take it along when the frame goes.
    platform::OnDemandDialog<FileSelectDlg> &fileSelectDlg() { return m_fileSelectDlg; }
    ~MainFrame() override;

    // The files opening in a row, from Multiple Open and drops.
    OpeningQueue &openingQueue()
    {
        if (!m_openingQueue)
            m_openingQueue = std::make_unique<OpeningQueue>(*this);
        return *m_openingQueue;
    }

    // Copy and Cut's copies to the clipboard, made on first use; their answers go with the frame.
    platform::ClipboardCopier &clipboardCopier();

    // Adds a new picture window to the workspace at the next cascade position: one title bar right
    // and down from the newest child still open, or at the top-left corner when there is none or
    // when that would start outside the visible workspace.
    void addPictureWindow(QMdiSubWindow *child);

    // Cascade and tile leave minimized children as they are and restore a maximized one.
    void Arrange(Arrangement arrangement);

    // The children in the turn in which the workspace makes them active as each active one
    // closes: the active child, then those created after it, then those created before it.
    // Close All closes them in this turn.
    QList<QMdiSubWindow *> childrenInTurn() const;

    // What opens, keeps and decodes the pictures of its windows.
    pictures::Engine &engine() const { return m_engine; }

    // The notice on the status bar, beside its panels.
    StatusNotice &notice() const { return *m_notice; }

    // The picture windows' Status Bar item, which shows the active window's own mark; none until
    // a picture window has first been active.
    QAction *statusBarItem() const { return m_statusBarItem; }

protected:
    explicit MainFrame(pictures::Engine &engine, QWidget *parent = nullptr);

    // The main window's own menus, made on the bar and shown now.
    void setOwnMenus(const QList<QMenu *> &menus);
    void childActivated(QMdiSubWindow *child) override;

private:
    pictures::Engine &m_engine;

    void showMenus(const QList<QMenu *> &menus);
    void cascade();
    void tileHorizontally();
    void arrangeIcons();
    QList<QMdiSubWindow *> arrangedChildren();
    QSize arrangementArea() const;
    QSize visibleArea() const;
    void scrollToOrigin();

    platform::OnDemandDialog<FileSelectDlg> m_fileSelectDlg {*this};
    std::unique_ptr<OpeningQueue> m_openingQueue;
    std::unique_ptr<platform::ClipboardCopier> m_clipboardCopier;
    // Owned by the status bar, so that it is there for as long as the child windows are.
    StatusNotice *m_notice;
    QList<QMenu *> m_ownMenus;
    // Made when a picture window is first active: a start without a picture never needs them.
    QList<QMenu *> m_pictureMenus;
    QAction *m_statusBarItem = nullptr;
    bool m_showingPictureMenus = false;
};
