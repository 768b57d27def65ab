// The volume, folder and file lists of the Multiple File Select dialog.
#include "FolderLists.h"

#include <utility>

#include <QAbstractItemView>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyle>

#include "Volumes.h"
#include "files/FolderPath.h"
#include "files/NativeFile.h"
#include "files/NativePath.h"

namespace fileselect {

// Fills three lists, of volumes, of folders as a tree and of files, through listing functions
// handed in from outside. Volumes are listed directly in the call, while folders and files go
// through a reader whose callback fills the widget and then emits a signal. The folder tree keeps
// its old path and contents until a read succeeds; the file list takes a new path at once and
// stays empty until its read is done. Items show a display form of a name, and the real path or
// name is kept beside it.
FolderAccess systemFolders()
{
    return {mountedVolumes, [](const QString &folder) { return files::listFolders(folder); },
        [](const QString &folder) { return files::listFiles(folder); }};
}

DriveList::DriveList(std::function<QStringList()> volumes, QWidget *parent)
    : QComboBox(parent)
    , m_volumes(std::move(volumes))
{
    fill(m_volumes(), QString());
    connect(this, &QComboBox::currentIndexChanged, this, &DriveList::changed);
}

QString DriveList::drive() const
{
    return currentData().toString();
}

void DriveList::refresh()
{
    // drive() is evaluated before fill clears the list, so the choice survives the rereading.
    fill(m_volumes(), drive());
}

// Looks only among the volumes already listed. Without a match indexOf gives -1, which leaves
// nothing selected. Signals are blocked because the dialog answers changed by setting a folder,
// which would start another read.
void DriveList::showVolumeOf(const QString &folder)
{
    QStringList volumes;
    for (int i = 0; i < count(); ++i)
        volumes.append(itemData(i).toString());
    const QSignalBlocker quiet(this);
    setCurrentIndex(int(volumes.indexOf(volumeOf(folder, volumes))));
}

void DriveList::showPopup()
{
    refresh();
    QComboBox::showPopup();
}

void DriveList::fill(const QStringList &volumes, const QString &chosen)
{
    // Clearing and adding items move the current index, and each move would otherwise be announced
    // as a choice.
    const QSignalBlocker quiet(this);
    clear();
    for (const QString &volume : volumes)
        addItem(files::displayPath(volume), volume);
    // A chosen volume that is no longer mounted stays as an extra last entry: with two volumes
    // listed, it gets index 2.
    if (!chosen.isEmpty() && !volumes.contains(chosen))
        addItem(files::displayPath(chosen), chosen);
    setCurrentIndex(chosen.isEmpty() ? 0 : findData(chosen));
    // The list that drops down shows whole paths, however narrow the box.
    view()->setMinimumWidth(view()->sizeHintForColumn(0));
}

DirList::DirList(ListNames folders, QWidget *parent)
    : QTreeWidget(parent)
    , m_folders(std::move(folders))
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(8);
    setUniformRowHeights(true);
    // Names are shown whole, deep in the tree too; a long one scrolls the list sideways.
    setTextElideMode(Qt::ElideNone);
    // A stretched last section would follow the viewport's width and override the widths set in
    // showCurrent.
    header()->setStretchLastSection(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemClicked, this, &DirList::choose);
}

void DirList::setPath(const QString &folder)
{
    m_reader.start([list = m_folders, folder] { return list(folder); },
        [this, folder](const std::optional<QStringList> &subfolders) {
            if (!subfolders) {
                highlightCurrent();
                emit unreadable(folder);
                return;
            }
            fill(folder, *subfolders);
            // Set before changed is emitted, as listeners ask for the path. After a failed read it
            // still names the folder shown.
            m_path = folder;
            emit changed();
        });
    emit reading();
}

void DirList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        choose(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// Builds a single chain of open folders down to the current one, with its subfolders as leaves. An
// ancestry of /, /usr and /usr/share gives three nested rows, and the subfolders go below the
// third. The ancestry must hold at least one folder.
void DirList::fill(const QString &folder, const QStringList &subfolders)
{
    // clear() deletes the items, so the pointer to one of them is dropped first.
    m_current = nullptr;
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const auto item = [](const QString &path, const QIcon &icon) {
        auto *made = new QTreeWidgetItem({files::displayPath(files::lastName(path))});
        made->setData(0, Qt::UserRole, path);
        made->setIcon(0, icon);
        return made;
    };
    QTreeWidgetItem *current = nullptr;
    for (const QString &ancestor : files::ancestry(folder)) {
        QTreeWidgetItem *next = item(ancestor, open);
        if (current)
            current->addChild(next);
        else
            addTopLevelItem(next);
        current = next;
    }
    QList<QTreeWidgetItem *> children;
    children.reserve(subfolders.size());
    for (const QString &name : subfolders)
        children.append(item(files::joinPath(folder, name), closed));
    current->addChildren(children);
    expandAll();
    setCurrentItem(current);
    m_current = current;
    // A list not yet shown has no size of its own to go by.
    if (isVisible())
        showCurrent();
    else
        m_showCurrentOnShow = true;
}

void DirList::showEvent(QShowEvent *event)
{
    QTreeWidget::showEvent(event);
    if (m_showCurrentOnShow && m_current) {
        // Once per filling, so that showing the same tree again keeps its scroll position.
        m_showCurrentOnShow = false;
        showCurrent();
    }
}

// The current folder near the top, below its parent, with as many of its subfolders as fit.
void DirList::showCurrent()
{
    // The names' width first, then the scrolling, each once the scroll bars that the one before
    // calls for have taken their room.
    setColumnWidth(0, sizeHintForColumn(0));
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_current)
                return;
            // At least the viewport's width: in a viewport of 200, names 150 wide give 200, names
            // 320 wide give 320 and scroll.
            setColumnWidth(0, qMax(viewport()->width(), sizeHintForColumn(0)));
            QTreeWidgetItem *parent = m_current->parent();
            scrollToItem(parent ? parent : m_current, QAbstractItemView::PositionAtTop);
        },
        Qt::QueuedConnection);
}

// After a folder that could not be read, the highlight goes back to the current folder.
void DirList::highlightCurrent()
{
    // Goes down from the root, at each level into the first child that m_path lies in. If none
    // fits, or the tree is still empty, the highlight is left alone.
    QTreeWidgetItem *item = topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
    while (item && item->data(0, Qt::UserRole).toString() != m_path) {
        QTreeWidgetItem *below = nullptr;
        for (int i = 0; i < item->childCount() && !below; ++i) {
            if (files::liesIn(m_path, item->child(i)->data(0, Qt::UserRole).toString()))
                below = item->child(i);
        }
        item = below;
    }
    if (item)
        setCurrentItem(item);
}

void DirList::choose(QTreeWidgetItem *item)
{
    if (!item)
        return;
    const QString folder = item->data(0, Qt::UserRole).toString();
    // The current folder is not read again, except during a read: m_path then still names the old
    // folder, and picking it must count as a new choice.
    if (folder != m_path || isReading())
        setPath(folder);
}

FileList::FileList(ListNames files, QWidget *parent)
    : QListWidget(parent)
    , m_files(std::move(files))
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
}

void FileList::setPath(const QString &folder)
{
    m_path = folder;
    queueRead();
}

void FileList::setPattern(const QString &pattern)
{
    if (pattern != m_pattern) {
        m_pattern = pattern;
        m_compiled = platform::FilePattern(pattern);
    }
    // The same pattern is not compiled again, but the folder is still reread.
    queueRead();
}

bool FileList::isEntrySelected(int index) const
{
    // The index must be that of an existing row, as item() gives null for others.
    return item(index)->isSelected();
}

void FileList::setEntrySelected(int index, bool selected)
{
    item(index)->setSelected(selected);
}

void FileList::selectEntries(int first, int last)
{
    // An empty list arrives here as 0 to -1.
    if (first > last)
        return;
    selectionModel()->select(QItemSelection(model()->index(first, 0), model()->index(last, 0)),
        QItemSelectionModel::Select);
}

// Empties the list at once, so no old name can be joined to the new path. A setPath followed
// directly by setPattern leads to one read: the second call finds m_readQueued set, and read()
// later sees both values.
void FileList::queueRead()
{
    fill({});
    m_reader.cancel();
    if (m_readQueued)
        return;
    m_readQueued = true;
    QMetaObject::invokeMethod(this, &FileList::read, Qt::QueuedConnection);
}

void FileList::read()
{
    m_readQueued = false;
    if (m_path.isEmpty()) {
        emit listed();
        return;
    }
    // The job holds copies of the function, folder and pattern and does not touch the widget.
    m_reader.start(
        [list = m_files, folder = m_path, pattern = m_compiled]() -> std::optional<QStringList> {
            const std::optional<QStringList> names = list(folder);
            if (!names)
                return std::nullopt;
            return pattern.filtered(*names);
        },
        [this](const std::optional<QStringList> &names) {
            // An unreadable folder shows as an empty list.
            fill(names.value_or(QStringList()));
            emit listed();
        });
}

void FileList::fill(const QStringList &names)
{
    clear();
    // Same order as the rows, so a row's index also finds its real name.
    m_names = names;
    QStringList shown;
    shown.reserve(names.size());
    for (const QString &name : names)
        shown.append(files::displayPath(name));
    addItems(shown);
}

} // namespace fileselect
