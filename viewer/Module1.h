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

// Shows the Multiple File Select dialog modally, made and loaded on first use, and returns once
// it has been put away: after OK, once the selected files have been opened. Always 0.
qint16 ShowMultipleOpen(MainFrame &frame);

} // namespace Module1
