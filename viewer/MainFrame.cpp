// The main window as the picture windows see it.
#include "MainFrame.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "Form1.h"

MainFrame::~MainFrame()
{
    delete m_fileSelectDlg.loaded();
}

void MainFrame::setOwnMenus(const QList<QMenu *> &menus)
{
    m_ownMenus = menus;
    showMenus(m_ownMenus);
}

// The bar changes only when a picture window becomes active with none before it, or the last one
// goes: from one picture window to another, only the Status Bar mark changes.
void MainFrame::childActivated(QMdiSubWindow *child)
{
    const bool picture = qobject_cast<Form1 *>(ActiveForm()) != nullptr;
    if (picture != m_showingPictureMenus) {
        if (picture && m_pictureMenus.isEmpty()) {
            m_pictureMenus = Form1::createMenus(*this);
            for (QMenu *menu : std::as_const(m_pictureMenus)) {
                if (auto *item = menu->findChild<QAction *>(QStringLiteral("mViewStatusBar")))
                    m_statusBarItem = item;
            }
        }
        showMenus(picture ? m_pictureMenus : m_ownMenus);
        m_showingPictureMenus = picture;
    }
    platform::MdiFrame::childActivated(child);
}

// The menus taken off the bar stay made, owned by the bar; their shortcuts count only while they
// are on it.
void MainFrame::showMenus(const QList<QMenu *> &menus)
{
    QMenuBar *bar = menuBar();
    for (QAction *action : bar->actions())
        bar->removeAction(action);
    for (QMenu *menu : menus)
        bar->addAction(menu->menuAction());
}
