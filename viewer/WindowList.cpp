// The window list, rebuilt each time its menu opens, and the More Windows dialog.
#include "WindowList.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/MdiChild.h"
#include "platform/Modal.h"

namespace {

const char *const ListEntry = "pelorinWindowListEntry";
constexpr int Numbered = 9;
// The widest a caption stands in the menu, in average characters of the menu's font; a longer
// one is shortened in the middle, so that the start of its path and its file name still show.
constexpr int EntryCharacters = 64;

// The caption as the title bar shows it.
QString captionOf(const QMdiSubWindow *child)
{
    if (const auto *mdiChild = dynamic_cast<const platform::MdiChild *>(child))
        return mdiChild->title();
    return child->windowTitle();
}

// The menu entry of the window numbered number: the number as its access key, then the caption,
// shortened first, so that no "&" of it is cut apart from the one that makes it plain text.
QString entryText(const QMenu *menu, qsizetype number, const QMdiSubWindow *child)
{
    const QFontMetrics metrics = menu->fontMetrics();
    QString caption = metrics.elidedText(
        captionOf(child), Qt::ElideMiddle, metrics.averageCharWidth() * EntryCharacters);
    caption.replace(QLatin1Char('&'), QLatin1String("&&"));
    return QStringLiteral("&%1 %2").arg(number).arg(caption);
}

void activate(QMdiArea *workspace, const QPointer<QMdiSubWindow> &child)
{
    if (child)
        workspace->setActiveSubWindow(child);
}

// Every window by its caption in creation order, the active one selected; OK or a double-click
// activates the one chosen.
void chooseFromAll(QMdiArea *workspace)
{
    const QList<QMdiSubWindow *> children = workspace->subWindowList(QMdiArea::CreationOrder);
    QDialog dialog(workspace->window());
    dialog.setObjectName(QStringLiteral("MoreWindowsDlg"));
    dialog.setWindowTitle(QStringLiteral("Select Window"));
    auto *label = new QLabel(QStringLiteral("&Windows:"), &dialog);
    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("List1"));
    label->setBuddy(list);
    QList<QPointer<QMdiSubWindow>> targets;
    for (QMdiSubWindow *child : children) {
        list->addItem(captionOf(child));
        targets.append(child);
        if (child == workspace->currentSubWindow())
            list->setCurrentRow(list->count() - 1);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(list);
    layout->addWidget(buttons);

    // Only a list on screen scrolls to its current row.
    QTimer::singleShot(0, list, [list] { list->scrollToItem(list->currentItem()); });

    if (platform::execModal(dialog) != QDialog::Accepted)
        return;
    const int row = list->currentRow();
    if (row >= 0 && row < targets.size())
        activate(workspace, targets.at(row));
}

} // namespace

void attachWindowList(QMenu *menu, QMdiArea *workspace)
{
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, workspace] {
        for (QAction *action : menu->actions()) {
            if (action->property(ListEntry).toBool())
                delete action;
        }
        const QList<QMdiSubWindow *> children = workspace->subWindowList(QMdiArea::CreationOrder);
        if (children.isEmpty())
            return;
        QList<QMdiSubWindow *> listed = children.mid(0, Numbered);
        QMdiSubWindow *active = workspace->currentSubWindow();
        if (active && children.contains(active) && !listed.contains(active))
            listed.last() = active;

        menu->addSeparator()->setProperty(ListEntry, true);
        for (qsizetype i = 0; i < listed.size(); ++i) {
            QAction *entry = menu->addAction(entryText(menu, i + 1, listed.at(i)));
            entry->setProperty(ListEntry, true);
            // Only the active one carries a mark; the others show no empty box beside them.
            entry->setCheckable(listed.at(i) == active);
            entry->setChecked(listed.at(i) == active);
            QObject::connect(entry, &QAction::triggered, workspace,
                [workspace, target = QPointer<QMdiSubWindow>(listed.at(i))] {
                    activate(workspace, target);
                });
        }
        if (children.size() > Numbered) {
            QAction *more = menu->addAction(QStringLiteral("&More Windows..."));
            more->setProperty(ListEntry, true);
            QObject::connect(
                more, &QAction::triggered, workspace, [workspace] { chooseFromAll(workspace); });
        }
    });
}
