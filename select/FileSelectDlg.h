// The Multiple File Select dialog: picks any number of files of one folder and opens each of
// them, in one step.
#pragma once

#include <functional>

#include <QDialog>
#include <QStringList>

#include "FolderLists.h"

class QComboBox;
class QPushButton;

class FileSelectDlg : public QDialog
{
    Q_OBJECT

public:
    // Opens one file by its full path; the dialog does not look at the result.
    using OpenFile = std::function<qint16(const QString &path)>;

    // Loads the dialog: the filter entries, the program's current folder and its files. The
    // dialog reads the volumes and folders through folders.
    explicit FileSelectDlg(
        OpenFile open, fileselect::FolderAccess folders = fileselect::systemFolders());

    // The four entries of Combo1 in their order: a label padded to 8 characters, then the
    // pattern that the entry stands for.
    static QStringList filterEntries();

    // Whether a folder is being read; the lists change once it has been.
    bool isReading() const;

    fileselect::DriveList *const Drive1;
    fileselect::DirList *const Dir1;
    fileselect::FileList *const File1;
    QPushButton *const Command1;
    QPushButton *const Command2;
    QPushButton *const Command3;
    QComboBox *const Combo1;

public slots:
    void reject() override; // Esc

private:
    void FileSelectDlg_Load();
    void Drive1_Change();
    void Dir1_Change();
    void Dir1_ReadFailed(const QString &folder);
    void Combo1_Click();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

    void updateFolder();
    void showWhetherReading();

    OpenFile m_open;
    std::function<QStringList()> m_volumes;
    QString m_startingFolder; // tried at Load, and then each folder above it until one reads
};
