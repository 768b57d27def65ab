// The three lists of the Multiple File Select dialog: the mounted volumes, the folder tree and
// the files of one folder. The folder tree and the file list read their folders on a worker
// thread (FolderReader.h) and change once the folder has been read.
#pragma once

#include <functional>
#include <optional>

#include <QComboBox>
#include <QListWidget>
#include <QTreeWidget>

#include "FolderReader.h"
#include "platform/FileFilter.h"

namespace fileselect {

// The names in a folder, as the system gives them; nullopt when it cannot be read.
using ListNames = std::function<std::optional<QStringList>(const QString &folder)>;

// What the lists read: the mounted volumes, and a folder's subfolders and files.
struct FolderAccess
{
    std::function<QStringList()> volumes;
    ListNames folders;
    ListNames files;
};

// mountedVolumes(), files::listFolders() and files::listFiles().
FolderAccess systemFolders();

// A drop-down list of the mounted volumes' roots. The list is read again each time it drops
// down, so a volume mounted meanwhile is there to choose and one that has gone is not.
class DriveList : public QComboBox
{
    Q_OBJECT

public:
    explicit DriveList(std::function<QStringList()> volumes, QWidget *parent = nullptr);

    // The root of the chosen volume.
    QString drive() const;
    // Reads the volumes again; the chosen one stays chosen, even when it has gone.
    void refresh();
    // Makes the volume that folder lies on the chosen one, without a change.
    void showVolumeOf(const QString &folder);

    void showPopup() override;

signals:
    // The user chose another volume.
    void changed();

private:
    void fill(const QStringList &volumes, const QString &chosen);

    std::function<QStringList()> m_volumes;
};

// The current folder's ancestors, from the root down, with its subfolders below it. A click on
// a folder (or Space on the highlighted one) makes it the current folder.
class DirList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit DirList(ListNames folders, QWidget *parent = nullptr);

    // The current folder; empty until a first folder has been read.
    QString path() const { return m_path; }
    // Reads folder. Once read it becomes the current folder and changed() follows; one that
    // cannot be read leaves the current folder as it was, and unreadable() follows.
    void setPath(const QString &folder);
    bool isReading() const { return m_reader.isReading(); }

signals:
    void reading();
    void changed();
    void unreadable(const QString &folder);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The indentation alone shows the depth: no branch lines or expand arrows, as nothing here
    // folds.
    void drawBranches(QPainter *, const QRect &, const QModelIndex &) const override { }

private:
    void fill(const QString &folder, const QStringList &subfolders);
    void showCurrent();
    void highlightCurrent();
    void choose(QTreeWidgetItem *item);

    ListNames m_folders;
    FolderReader m_reader;
    QString m_path;
    QTreeWidgetItem *m_current = nullptr; // the current folder's item
    bool m_showCurrentOnShow = false;
};

// The files of one folder whose names match a pattern, sorted by name, with extended multiple
// selection. Its entries are the plain file names, indexed from 0; an entry shows a name that is
// not valid UTF-8 with a replacement character and keeps its exact bytes.
class FileList : public QListWidget
{
    Q_OBJECT

public:
    explicit FileList(ListNames files, QWidget *parent = nullptr);

    QString path() const { return m_path; }
    QString pattern() const { return m_pattern; }
    // Either change empties the list at once; the folder is read once the caller has returned
    // to the event loop, so setting both reads it once, and the matching files come in when
    // it has been read. A folder that cannot be read lists nothing.
    void setPath(const QString &folder);
    void setPattern(const QString &pattern);
    bool isReading() const { return m_readQueued || m_reader.isReading(); }

    int listCount() const { return int(m_names.size()); }
    QString entry(int index) const { return m_names.at(index); }
    bool isEntrySelected(int index) const;
    void setEntrySelected(int index, bool selected);
    // Selects entries first to last in one step: one at a time, each would cost a pass over
    // the selection so far.
    void selectEntries(int first, int last);

signals:
    // The list holds what the folder's last read found.
    void listed();

private:
    void queueRead();
    void read();
    void fill(const QStringList &names);

    ListNames m_files;
    FolderReader m_reader;
    QString m_path;
    QString m_pattern;
    platform::FilePattern m_compiled;
    QStringList m_names;
    bool m_readQueued = false;
};

} // namespace fileselect
