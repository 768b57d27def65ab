// The shared procedures for opening, saving and deleting pictures and for the clipboard.
#include "Module1.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <QApplication>
#include <QFileInfo>
#include <QMdiArea>

#include "Form1.h"
#include "MainFrame.h"
#include "OpeningQueue.h"
#include "StatusNotice.h"
#include "WindowFit.h"
#include "platform/BusyCursor.h"
#include "pictures/BitmapFile.h"
#include "platform/Clipboard.h"
#include "platform/DropFileList.h"
#include "files/NativeFile.h"
#include "files/NativePath.h"
#include "platform/Modal.h"
#include "platform/PictureBox.h"
#include "pictures/Engine.h"
#include "pictures/Picture.h"
#include "pictures/PictureInAdvance.h"
#include "pictures/PictureSource.h"
#include "files/Trash.h"
#include "print/Printing.h"

namespace Module1 {

namespace {

bool fillWindow(
    MainFrame &frame, Form1 &form, const QString &path, pictures::OpenedPicture *opened)
{
    form.setCaption(path);
    pictures::OpenedPicture here;
    if (!opened) {
        here = pictures::openPicture(frame.engine(), path, inView(frame));
        opened = &here;
    }
    if (opened->error != pictures::LoadError::None) {
        const QString reason = NotOpenedReason(*opened);
        if (!reason.isEmpty())
            frame.notice().show(NotOpenedNotice({NotOpened {path, reason}}));
        return false;
    }
    form.Picture1->setPicture(opened->picture);
    if (!fitWindowToPicture(form))
        return false;
    form.Picture1->setVisible(true);
    form.show();
    form.mdiArea()->setActiveSubWindow(&form);
    return true;
}

constexpr QLatin1String NotEnoughMemory("not enough memory");

} // namespace

QString NotOpenedReason(const pictures::OpenedPicture &opened)
{
    using pictures::CacheFailure;
    if (opened.error == pictures::LoadError::OutOfMemory ||
        (opened.error == pictures::LoadError::NotKept &&
            opened.cacheFailure == CacheFailure::InMemory))
        return QString(NotEnoughMemory);
    if (opened.error != pictures::LoadError::NotKept)
        return QString();
    const QString folder = files::displayPath(pictures::privateCacheFolder());
    switch (opened.cacheFailure) {
    case CacheFailure::NoCacheFolder:
        return QStringLiteral("there is no cache folder, as there is no home folder");
    case CacheFailure::NotAFolder:
        return QStringLiteral("a file stands where the cache folder %1 should be").arg(folder);
    case CacheFailure::SymbolicLink:
        return QStringLiteral("the cache folder %1 is a symbolic link").arg(folder);
    case CacheFailure::OtherUsers:
        return QStringLiteral("the cache folder %1 is another user's").arg(folder);
    case CacheFailure::NotWritable:
        return QStringLiteral("the cache folder %1 cannot be written").arg(folder);
    case CacheFailure::Full:
        return QStringLiteral("the cache folder %1 is full").arg(folder);
    case CacheFailure::None: // not told: the disk's fault, as far as is known
    case CacheFailure::WriteFailed:
    case CacheFailure::InMemory: // said above
        break;
    }
    return QStringLiteral("writing to the cache folder %1 failed").arg(folder);
}

QString NotOpenedNotice(const QList<NotOpened> &failures)
{
    if (failures.isEmpty())
        return QString();
    if (failures.size() == 1) {
        const NotOpened &one = failures.first();
        const QString path = files::displayPath(one.path);
        return one.reason == NotEnoughMemory
            ? QStringLiteral("Not enough memory to open %1").arg(path)
            : QStringLiteral("%1 not opened: %2").arg(path, one.reason);
    }
    // Each reason with its count, the most common first, ties in the order met.
    QList<std::pair<QString, int>> counts;
    for (const NotOpened &failure : failures) {
        const auto found = std::find_if(counts.begin(), counts.end(),
            [&failure](const auto &count) { return count.first == failure.reason; });
        if (found == counts.end())
            counts.append({failure.reason, 1});
        else
            ++found->second;
    }
    std::stable_sort(counts.begin(), counts.end(),
        [](const auto &a, const auto &b) { return a.second > b.second; });
    QStringList reasons;
    for (const auto &[reason, count] : std::as_const(counts))
        reasons.append(counts.size() == 1
                ? reason
                : QStringLiteral("%1 (%2)").arg(reason, QString::number(count)));
    // One arg() of strings: a reason's path may hold a "%1" of its own.
    return QStringLiteral("%1 files not opened: %2")
        .arg(QString::number(failures.size()), reasons.join(", "));
}

std::function<QRect(QSize)> inView(MainFrame &frame)
{
    const QWidget *viewport = frame.workspace()->viewport();
    const QSize size = (QSizeF(viewport->size()) * viewport->devicePixelRatioF()).toSize();
    return [size](QSize picture) {
        return QRect(QPoint(0, 0), size).intersected(QRect(QPoint(0, 0), picture));
    };
}

qint16 OpenPictureFile(MainFrame &frame, const QString &path, pictures::OpenedPicture *opened)
{
    auto *form = new Form1(frame);
    if (fillWindow(frame, *form, path, opened))
        return 0;
    frame.reassertActiveChild();
    form->Unload();
    return -1;
}

qint16 OpenDroppedFiles(MainFrame &frame, const QMimeData *data)
{
    const std::optional<QStringList> files = platform::droppedFiles(data);
    if (!files || files->size() > std::numeric_limits<qint16>::max())
        return -1;
    const qint16 count = qint16(files->size());
    QStringList paths;
    for (int i = 1; i <= count; ++i)
        paths.append(files->at(i - 1));
    // Behind any files still opening, each in a window of its own in the drop's order.
    frame.openingQueue().add(paths);
    return 0;
}

qint16 OpenCommandLineFile(
    MainFrame &frame, const QString &text, pictures::PictureInAdvance *inAdvance)
{
    // A picture loaded in advance counts only for the text it was started with.
    if (inAdvance && inAdvance->path() == text) {
        const QWidget *viewport = frame.workspace()->viewport();
        pictures::OpenedPicture opened =
            inAdvance->take((QSizeF(viewport->size()) * viewport->devicePixelRatioF()).toSize());
        return OpenPictureFile(frame, text, &opened) == 0 ? 0 : -1;
    }
    return OpenPictureFile(frame, text) == 0 ? 0 : -1;
}

qint16 OpenWithDialog(MainFrame &frame)
{
    platform::CommonDialog &dialog = frame.CommonDialog1();
    if (!dialog.ShowOpen(&frame))
        return -1;
    return OpenPictureFile(frame, dialog.FileName) == 0 ? 0 : -1;
}

namespace {

void note(FileReport *report, const QString &path, const QString &reason)
{
    if (report)
        *report = FileReport {path, reason};
}

// Writes the window's Image to path and makes path its caption.
bool writeWindow(Form1 &form, const QString &path, FileReport *report)
{
    platform::BusyCursor busy;
    QString reason;
    const bool saved = pictures::SavePicture(form.Picture1->Image(), path, &reason);
    if (!saved && reason.isEmpty())
        reason = QStringLiteral("Not enough memory");
    note(report, path, saved ? QString() : reason);
    if (saved)
        form.setCaption(path);
    return saved;
}

} // namespace

qint16 SavePictureWindow(Form1 &form, FileReport *report)
{
    const std::optional<QString> path = BitmapPath(form.Caption());
    if (!path) {
        note(report, form.Caption(), QStringLiteral("Fewer than three characters in the name"));
        return -1;
    }
    return writeWindow(form, *path, report) ? 0 : -1;
}

qint16 SavePictureWindowAs(MainFrame &frame, Form1 &form, FileReport *report)
{
    note(report, QString(), QString());
    platform::CommonDialog &dialog = frame.CommonDialog1();
    if (!dialog.ShowSave(&frame))
        return -1;
    return writeWindow(form, dialog.FileName, report) ? 0 : -1;
}

qint16 SaveAllPictureWindows(MainFrame &frame, FileReport *report)
{
    platform::BusyCursor busy;
    note(report, QString(), QString());
    const QList<QWidget *> loaded = frame.loadedWindows();
    const qint16 n =
        qint16(std::min<qsizetype>(loaded.size(), std::numeric_limits<qint16>::max()) - 1);
    for (int i = 0; i <= n; ++i) {
        auto *form = qobject_cast<Form1 *>(loaded.at(i));
        if (form && SavePictureWindow(*form, report) != 0)
            return -1;
    }
    return 0;
}

qint16 DeletePictureFile(Form1 &form, FileReport *report)
{
    const QString path = form.Caption();
    QString reason;
    const files::Disposal disposal = files::moveToTrash(path, &reason);
    if (disposal == files::Disposal::Failed) {
        note(report, path, reason);
        return -1;
    }
    note(report, path, QString());
    if (report)
        report->removedForGood = disposal == files::Disposal::Removed;
    form.Unload();
    return 0;
}

qint16 CopyActivePicture(MainFrame &frame, std::function<void(const FileReport &)> landed)
{
    // The focused control: none while no window of the program, or another one than the main
    // window, is active.
    if (QApplication::activeWindow() != &frame)
        return -1;
    auto *form = qobject_cast<Form1 *>(frame.ActiveForm());
    if (!form)
        return 0; // the workspace itself, no picture box
    // The picture as it was assigned, transparency and all; not the Image that Save writes. It
    // is decoded for the clipboard, which holds it until something else is copied.
    const pictures::Picture picture = form->Picture1->picture();
    if (picture.isNull())
        return -1;
    frame.clipboardCopier().copy(picture,
        [caption = form->Caption(), landed = std::move(landed)](
            platform::ClipboardCopier::Result result) {
            using Result = platform::ClipboardCopier::Result;
            if (!landed)
                return;
            QString reason;
            if (result == Result::NotDecoded)
                reason = QStringLiteral("Not enough memory");
            else if (result == Result::NotTaken)
                reason = QStringLiteral("The clipboard did not take it");
            landed(FileReport {caption, reason});
        });
    return 0;
}

qint16 PasteClipboardPicture(MainFrame &frame)
{
    // Right after a Copy, the copy is what is pasted.
    platform::ClipboardCopier &copier = frame.clipboardCopier();
    if (copier.copying()) {
        copier.whenDone([&frame] { PasteClipboardPicture(frame); });
        return 0;
    }
    if (!platform::ClipboardOffersPicture())
        return 0;
    auto *form = new Form1(frame);
    form->show();
    form->mdiArea()->setActiveSubWindow(form);
    form->setCaption(QStringLiteral("Clipbord"));
    QImage picture;
    {
        // Another program hands the picture over and it is decoded here, which for a large
        // one takes a moment, as opening a large file does.
        platform::BusyCursor busy;
        picture = platform::ClipboardPicture();
    }
    if (picture.isNull())
        return -1;
    // The pasted picture is its own source.
    const pictures::Picture pasted = pictures::pictureFromImage(frame.engine(), picture);
    if (pasted.isNull())
        return -1;
    form->Picture1->setPicture(pasted);
    if (!fitWindowToPicture(*form))
        return -1;
    // The window became active before it had its picture; the status bar shows the picture's
    // size, not that of the empty box.
    form->RenewSizeReport();
    return 0;
}

void SetupPrinter(MainFrame &frame)
{
    print::SetupPrinter(frame);
}

qint16 PrinterPageInfo(MainFrame &frame, qint16 &selector)
{
    return print::PrinterPageInfo(frame.CommonDialog1(), selector);
}

void PrintActivePicture(MainFrame &frame)
{
    // The queue shows a job by the name of the picture's file ("Clipbord" for a pasted one).
    QString title;
    const auto *form = qobject_cast<const Form1 *>(frame.ActiveForm());
    if (form)
        title = QFileInfo(files::displayPath(form->Caption())).fileName();
    print::PrintActivePicture(frame, form ? form->Picture1 : nullptr, title);
}

const platform::PictureBox *ActivePicture(MainFrame &frame)
{
    const auto *form = qobject_cast<const Form1 *>(frame.ActiveForm());
    return form ? form->Picture1 : nullptr;
}

qint16 ShowMultipleOpen(MainFrame &frame)
{
    // Each selected file queues behind those still opening; the dialog goes at once.
    FileSelectDlg &dialog = frame.fileSelectDlg().load([&frame](const QString &path) {
        frame.openingQueue().add({path});
        return qint16(0);
    });
    platform::execModal(dialog);
    return 0;
}

} // namespace Module1
