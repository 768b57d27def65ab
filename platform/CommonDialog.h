// The shared common dialog: one object for the whole program that carries its settings and the
// last file name from one use to the next.
#pragma once

#include <QString>

class QWidget;

namespace platform {

class CommonDialog
{
public:
    QString FileName;
    QString DefaultExt;
    QString Filter;
    int FilterIndex = 1;
    int Flags = 0;
    int Copies = 1;
    bool PrinterDefault = true;

    // Shows the Open dialog, modal. False when the user cancels; FileName is then unchanged.
    bool ShowOpen(QWidget *parent);
    // Shows the Save dialog, modal, in the same way. It adds DefaultExt to a name typed without
    // an extension and asks nothing when the chosen file exists.
    bool ShowSave(QWidget *parent);

private:
    bool showFileDialog(bool save, QWidget *parent);
};

} // namespace platform
