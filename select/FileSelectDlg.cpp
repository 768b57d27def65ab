// The Multiple File Select dialog.
#include "FileSelectDlg.h"

#include <utility>

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>

#include "Volumes.h"
#include "files/FolderPath.h"
#include "platform/BusyCursor.h"
#include "platform/Twips.h"

namespace {

// The pattern File1 has before the dialog loads; loading gives it entry 1's.
const char *const CreatedPattern = "*.bmp;*.gif;*.jpg;*.jpeg";

// Where an entry's pattern begins: after its 8-character label.
constexpr int PatternStart = 8;

} // namespace

FileSelectDlg::FileSelectDlg(OpenFile open, fileselect::FolderAccess folders)
    : QDialog(nullptr,
          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , Drive1(new fileselect::DriveList(folders.volumes, this))
    , Dir1(new fileselect::DirList(std::move(folders.folders), this))
    , File1(new fileselect::FileList(std::move(folders.files), this))
    , Command1(new QPushButton(QStringLiteral("&OK"), this))
    , Command2(new QPushButton(QStringLiteral("&Cancel"), this))
    , Command3(new QPushButton(QStringLiteral("&All files"), this))
    , Combo1(new QComboBox(this))
    , m_open(std::move(open))
    , m_volumes(std::move(folders.volumes))
{
    setObjectName(QStringLiteral("FileSelectDlg"));
    setWindowTitle(QStringLiteral("Multiple File Select"));
    setFixedSize(platform::toLogical(0, 0, 6750, 2940).size());

    Drive1->setObjectName(QStringLiteral("Drive1"));
    Drive1->setGeometry(platform::toLogical(240, 240, 1815, 300));
    Dir1->setObjectName(QStringLiteral("Dir1"));
    Dir1->setGeometry(platform::toLogical(240, 720, 1815, 1980));
    File1->setObjectName(QStringLiteral("File1"));
    File1->setGeometry(platform::toLogical(2280, 240, 2775, 2070));
    File1->setPattern(QString::fromLatin1(CreatedPattern));
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(platform::toLogical(5280, 240, 1215, 375));
    Command1->setDefault(true);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(platform::toLogical(5280, 720, 1215, 375));
    Command3->setObjectName(QStringLiteral("Command3"));
    Command3->setGeometry(platform::toLogical(5280, 2400, 1215, 375));
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(platform::toLogical(2280, 2400, 2775, 300));

    setTabOrder(Drive1, Dir1);
    setTabOrder(Dir1, File1);
    setTabOrder(File1, Command1);
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, Combo1);
    Drive1->setFocus();

    connect(Drive1, &fileselect::DriveList::changed, this, &FileSelectDlg::Drive1_Change);
    connect(Dir1, &fileselect::DirList::reading, this, &FileSelectDlg::showWhetherReading);
    connect(Dir1, &fileselect::DirList::changed, this, &FileSelectDlg::Dir1_Change);
    connect(Dir1, &fileselect::DirList::unreadable, this, &FileSelectDlg::Dir1_ReadFailed);
    connect(File1, &fileselect::FileList::listed, this, &FileSelectDlg::showWhetherReading);
    connect(Command1, &QPushButton::clicked, this, &FileSelectDlg::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &FileSelectDlg::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &FileSelectDlg::Command3_Click);

    FileSelectDlg_Load();
    connect(Combo1, &QComboBox::currentIndexChanged, this, &FileSelectDlg::Combo1_Click);
}

QStringList FileSelectDlg::filterEntries()
{
    return {QStringLiteral("Picture *.bmp;*.ico;*.gif;*.jpg;*.jpeg"),
        QStringLiteral("Bitmap  *.bmp;*.ico"), QStringLiteral("GIF     *.gif"),
        QStringLiteral("JPEG    *.jpg; *.jpeg")};
}

bool FileSelectDlg::isReading() const
{
    return Dir1->isReading() || File1->isReading();
}

void FileSelectDlg::reject()
{
    Command2_Click();
}

void FileSelectDlg::FileSelectDlg_Load()
{
    const QStringList entries = filterEntries();
    Combo1->addItems(entries);
    // The list that drops down shows the entries whole, however narrow the box.
    Combo1->view()->setMinimumWidth(Combo1->view()->sizeHintForColumn(0));
    Combo1->setCurrentIndex(Combo1->findText(entries.constFirst()));
    Combo1_Click();
    // Drive1 follows Dir1 once its folder has been read.
    m_startingFolder = files::currentFolder();
    Dir1->setPath(m_startingFolder);
}

// To the chosen volume's root, or to the program's current folder when that lies on it. A
// volume that has gone since the list was read leaves the drive and folder as they were.
void FileSelectDlg::Drive1_Change()
{
    const QString drive = Drive1->drive();
    const QStringList volumes = m_volumes();
    if (!volumes.contains(drive)) {
        Drive1->showVolumeOf(Dir1->path());
        Drive1->refresh();
        return;
    }
    const QString here = files::currentFolder();
    Dir1->setPath(fileselect::volumeOf(here, volumes) == drive ? here : drive);
}

void FileSelectDlg::Dir1_Change()
{
    Drive1->showVolumeOf(Dir1->path());
    updateFolder();
}

// A folder that cannot be read leaves the drive and folder as they were. At Load, when the
// program's current folder cannot be read, the nearest folder above it that can be is taken.
void FileSelectDlg::Dir1_ReadFailed(const QString &folder)
{
    if (Dir1->path().isEmpty() && folder == m_startingFolder && folder != QLatin1String("/")) {
        m_startingFolder = files::parentFolder(folder);
        Dir1->setPath(m_startingFolder);
        return;
    }
    Drive1->showVolumeOf(Dir1->path());
    showWhetherReading();
}

void FileSelectDlg::Combo1_Click()
{
    updateFolder();
}

void FileSelectDlg::updateFolder()
{
    File1->setPath(Dir1->path());
    File1->setPattern(Combo1->currentText().mid(PatternStart));
    showWhetherReading();
}

void FileSelectDlg::Command3_Click()
{
    const int n = File1->listCount();
    File1->selectEntries(0, n - 1);
}

// Hides first; the modal showing ends once the files have been opened. Each selected entry is
// opened in list order and then no longer selected, whether it opened or not.
void FileSelectDlg::Command1_Click()
{
    done(QDialog::Accepted);
    const int n = File1->listCount();
    const platform::BusyCursor busy;
    for (int i = 0; i < n && i < File1->listCount(); ++i) {
        if (!File1->isEntrySelected(i))
            continue;
        m_open(files::joinPath(File1->path(), File1->entry(i)));
        File1->setEntrySelected(i, false);
    }
}

void FileSelectDlg::Command2_Click()
{
    done(QDialog::Rejected);
}

// The busy cursor says that a folder is being read; the dialog takes input meanwhile.
void FileSelectDlg::showWhetherReading()
{
    if (isReading())
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}
