// The shared common dialog.
#include "CommonDialog.h"

#include "FileFilter.h"
#include "Modal.h"

namespace platform {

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

} // namespace platform
