// The shared procedures that several windows call. Each returns its result code (0 success,
// -1 failure) and shows nothing: what the user sees is up to the caller.
#pragma once

#include <QString>
#include <QtGlobal>

class QMimeData;

class MainFrame;

namespace Module1 {

// Opens the picture file at path in a new picture window fitted around the picture, shown and
// active. On failure no window remains and the windows that were open are untouched.
qint16 OpenPictureFile(MainFrame &frame, const QString &path);

// Opens each file of a drop in a window of its own, in the drop's order; files that fail are
// skipped. -1 only when the drop's file list cannot be read or is too long.
qint16 OpenDroppedFiles(MainFrame &frame, const QMimeData *data);

// Opens the program's argument text, taken whole as one path.
qint16 OpenCommandLineFile(MainFrame &frame, const QString &text);

// Asks for a file with the shared Open dialog and opens it; -1 on Cancel.
qint16 OpenWithDialog(MainFrame &frame);

// Lets the user choose the printer, its paper and the orientation in the Print Setup dialog.
void SetupPrinter(MainFrame &frame);

// For selector 2 the orientation code of the last confirmed Print Setup's page: 1 portrait
// (also before any), 2 landscape.
qint16 PrinterPageInfo(MainFrame &frame, qint16 &selector);

// Prints the active picture window's picture, once per copy, each copy a job of its own titled
// with the picture's file name. Without a printer, or on one that fails, nothing happens.
void PrintActivePicture(MainFrame &frame);

} // namespace Module1
