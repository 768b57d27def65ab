// The shared procedures for opening pictures.
#include "Module1.h"

#include <limits>
#include <optional>

#include <QMdiArea>

#include "Form1.h"
#include "MainFrame.h"
#include "WindowFit.h"
#include "platform/DroppedFiles.h"
#include "platform/Modal.h"
#include "platform/PictureBox.h"
#include "platform/PictureFile.h"

namespace Module1 {

namespace {

bool fillWindow(Form1 &form, const QString &path)
{
    form.setCaption(path);
    const platform::LoadedPicture loaded = platform::loadPicture(path);
    if (loaded.error != platform::LoadError::None)
        return false;
    form.Picture1->setPicture(loaded.image); // shared, not copied: the box holds the one copy
    if (!fitWindowToPicture(form))
        return false;
    form.Picture1->setVisible(true);
    form.show();
    form.mdiArea()->setActiveSubWindow(&form);
    return true;
}

} // namespace

qint16 OpenPictureFile(MainFrame &frame, const QString &path)
{
    auto *form = new Form1(frame);
    if (fillWindow(*form, path))
        return 0;
    form->Unload();
    return -1;
}

qint16 OpenDroppedFiles(MainFrame &frame, const QMimeData *data)
{
    const std::optional<QStringList> files = platform::droppedFiles(data);
    if (!files || files->size() > std::numeric_limits<qint16>::max())
        return -1;
    const qint16 count = qint16(files->size());
    for (int i = 1; i <= count; ++i)
        OpenPictureFile(frame, files->at(i - 1));
    return 0;
}

qint16 OpenCommandLineFile(MainFrame &frame, const QString &text)
{
    return OpenPictureFile(frame, text) == 0 ? 0 : -1;
}

qint16 OpenWithDialog(MainFrame &frame)
{
    platform::CommonDialog &dialog = frame.CommonDialog1();
    if (!dialog.ShowOpen(&frame))
        return -1;
    return OpenPictureFile(frame, dialog.FileName) == 0 ? 0 : -1;
}

qint16 ShowMultipleOpen(MainFrame &frame)
{
    FileSelectDlg &dialog = frame.fileSelectDlg().load(
        [&frame](const QString &path) { return OpenPictureFile(frame, path); });
    platform::execModal(dialog);
    return 0;
}

} // namespace Module1
