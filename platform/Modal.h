// Every modal interaction with the user passes through here. The product shows the real dialog;
// a test installs an answerer instead ("chose this file", "Cancel") and sees what was asked.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include "FileFilter.h"

class QDialog;
class QWidget;

namespace platform {

struct FileRequest
{
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    QString fileName; // offered at the start: the last file chosen
    QList<FilterEntry> filters;
    int filterIndex = 1; // from 1
    QString defaultExt;
    QWidget *parent = nullptr;
};

struct FileAnswer
{
    QString fileName;
    int filterIndex = 1;
};

// nullopt: the user cancelled.
using FileAnswerer = std::function<std::optional<FileAnswer>(const FileRequest &)>;

// Installs an answerer; an empty one brings the real dialog back.
void setFileAnswerer(FileAnswerer answerer);

std::optional<FileAnswer> askForFile(const FileRequest &request);

// Every other modal dialog (a message box, a list to choose from, the printer setup) is built by
// its caller and run here. An installed answerer gets the dialog as built, acts on it as the user
// would, and returns what exec() would have returned; the dialog is then never shown.
using DialogAnswerer = std::function<int(QDialog &)>;

// Installs an answerer; an empty one brings the real dialogs back.
void setDialogAnswerer(DialogAnswerer answerer);

int execModal(QDialog &dialog);

// A modal dialog of the program's is running (shown, or acted on by an installed answerer).
bool modalRunning();

} // namespace platform
