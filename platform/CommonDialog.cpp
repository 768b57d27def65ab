// The shared common dialog.
#include "CommonDialog.h"

#include <QDialog>

#include "FileFilter.h"
#include "Modal.h"
#include "PrintSetupDialog.h"
#include "PrinterObject.h"

namespace platform {

// Both file dialogs go through showFileDialog, which builds its request from the public fields and
// writes a confirmed answer back, so the next dialog starts from the last name and filter.
// ShowPrinter starts from hDC in the same way.
bool CommonDialog::ShowOpen(QWidget *parent)
{
    return showFileDialog(false, parent);
}

bool CommonDialog::ShowSave(QWidget *parent)
{
    return showFileDialog(true, parent);
}

bool CommonDialog::showFileDialog(bool save, QWidget *parent)
{
    FileRequest request;
    request.mode = save ? FileRequest::Mode::Save : FileRequest::Mode::Open;
    request.fileName = FileName;
    request.filters = parseFilter(Filter);
    request.filterIndex = FilterIndex;
    request.defaultExt = DefaultExt;
    request.parent = parent;
    const std::optional<FileAnswer> answer = askForFile(request);
    if (!answer)
        return false;
    FileName = answer->fileName;
    FilterIndex = answer->filterIndex;
    return true;
}

bool CommonDialog::ShowPrinter(QWidget *parent, PrinterObject &printer)
{
    PrintSetupChoice initial;
    if (hDC) {
        initial.printerName = hDC->printerName;
        initial.pageSize = hDC->layout.pageSize();
        initial.orientation = hDC->layout.orientation();
    }
    PrintSetupDialog dialog(initial, parent);
    if (execModal(dialog) != QDialog::Accepted)
        return false;
    const PrintSetupChoice chosen = dialog.choice();
    // Built before hDC or printer is touched, so a failure here changes as little as a cancel
    // does.
    const std::optional<PageSettings> settings =
        PrinterObject::pageSettings(chosen.printerName, chosen.pageSize, chosen.orientation);
    if (!settings)
        return false; // the printer went away while the dialog was open
    // Without the flag hDC keeps its earlier value, and the next Print Setup starts from that one.
    if (Flags & PD_RETURNDC)
        hDC = settings;
    // The paper comes from the layout just built, not from the dialog's choice; the orientation is
    // not passed on.
    if (PrinterDefault)
        printer.choose(chosen.printerName, settings->layout.pageSize());
    return true;
}

} // namespace platform
