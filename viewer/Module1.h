// The shared procedures that several windows call. Each returns its result code (0 success,
// -1 failure) and shows nothing: what the user sees is up to the caller.
#pragma once

#include <functional>
#include <optional>

#include <QRect>
#include <QSize>

#include <QList>
#include <QString>
#include <QtGlobal>

class QMimeData;

class Form1;
class MainFrame;

namespace platform {
class PictureBox;
} // namespace platform

namespace pictures {
class PictureInAdvance;
struct OpenedPicture;
} // namespace pictures

namespace Module1 {

// Opens the picture file at path in a new picture window fitted around the picture, shown and
// active. On failure no window remains and the windows that were open are untouched. With
// opened, the picture is the one already opened from path, not opened again.
qint16 OpenPictureFile(
    MainFrame &frame, const QString &path, pictures::OpenedPicture *opened = nullptr);

// Why a file opened no window, as the status bar tells it ("the cache folder ~/.cache/pelorin is
// full", "not enough memory"); empty for a file that fails without a word, as one that is no
// picture or is damaged.
QString NotOpenedReason(const pictures::OpenedPicture &opened);

// A file that opened no window for a reason worth telling.
struct NotOpened
{
    QString path;
    QString reason; // NotOpenedReason()
};

// The status bar's notice for the files of one opening that failed for a reason: one file named
// with it, or the count with each reason, the most common first; empty for none.
QString NotOpenedNotice(const QList<NotOpened> &failures);

// The part of a picture that can be in view in the frame's workspace, in device pixels.
std::function<QRect(QSize)> inView(MainFrame &frame);

// Opens each file of a drop in a window of its own, in the drop's order, behind any files still
// opening; files that fail are skipped. -1 only when the drop's file list cannot be read or is
// too long.
qint16 OpenDroppedFiles(MainFrame &frame, const QMimeData *data);

// Opens the program's argument text, taken whole as one path; with inAdvance started for that
// path, its picture.
qint16 OpenCommandLineFile(
    MainFrame &frame, const QString &text, pictures::PictureInAdvance *inAdvance = nullptr);

// Asks for a file with the shared Open dialog and opens it; -1 on Cancel.
qint16 OpenWithDialog(MainFrame &frame);

// Shows the Multiple File Select dialog modally, made and loaded on first use, and returns once
// it has been put away; after OK the selected files open in the background, in their order.
// Always 0.
qint16 ShowMultipleOpen(MainFrame &frame);

// What a save, a delete or a copy did to its file, for the caller to tell the user: the path it
// was about and, when it failed, why (the system's reason, as a rule). Empty after a Cancel.
struct FileReport
{
    QString path;
    QString reason;
    bool removedForGood = false; // deleted outright, as its volume has no trash
};

// The extension rule: the path that Save writes for a caption, the caption with its last three
// characters turned into "bmp" unless they are "BMP", "bmp" or "Bmp". nullopt for a caption of
// fewer than three characters.
std::optional<QString> BitmapPath(const QString &caption);

// Writes the Image of the window's picture box as a bitmap to BitmapPath(caption), replacing
// any file there, and makes that path the caption. On failure nothing is written and the
// caption stays.
qint16 SavePictureWindow(Form1 &form, FileReport *report = nullptr);

// The same to a path chosen in the shared Save dialog, taken as it is; -1 on Cancel.
qint16 SavePictureWindowAs(MainFrame &frame, Form1 &form, FileReport *report = nullptr);

// Saves every picture window in the order of the loaded windows, stopping at the first that
// fails: those before it stay saved, it and those after it are left as they were.
qint16 SaveAllPictureWindows(MainFrame &frame, FileReport *report = nullptr);

// Moves the file the caption names (exactly as it stands) to the desktop's trash, or removes it
// where its volume has none, then closes the window. On failure the window stays.
qint16 DeletePictureFile(Form1 &form, FileReport *report = nullptr);

// Puts the picture of the focused picture box on the clipboard. The active picture window's box
// counts as focused while the main window is the active window; with another window of the
// program active nothing does (-1), and the clipboard is left as it was. The picture is decoded
// on a worker thread and lands on the clipboard in a later pass of the event loop, whatever
// becomes of its window meanwhile; until then, and when the copy fails, the clipboard holds
// what it held. Then landed, when given, gets the window's caption and, when the copy failed,
// why; nothing once the frame has gone. A copy that a later one overtook lands nowhere and
// reports no reason.
qint16 CopyActivePicture(
    MainFrame &frame, std::function<void(const FileReport &)> landed = nullptr);

// Opens the clipboard's picture in a new picture window captioned "Clipbord", fitted around it.
// 0 without a window when the clipboard holds no picture. A failure leaves the window as far as
// it got. While a copy of the frame is under way, it pastes once the copy has ended (what the
// clipboard then holds) and returns 0.
qint16 PasteClipboardPicture(MainFrame &frame);

// Lets the user choose the printer, its paper and the orientation in the Print Setup dialog.
void SetupPrinter(MainFrame &frame);

// For selector 2 the orientation code of the last confirmed Print Setup's page: 1 portrait
// (also before any), 2 landscape.
qint16 PrinterPageInfo(MainFrame &frame, qint16 &selector);

// Prints the active picture window's picture, once per copy, each copy a job of its own titled
// with the picture's file name. Without a printer, or on one that fails, nothing happens.
void PrintActivePicture(MainFrame &frame);

// The picture box of the active picture window, whose picture printing and the print preview
// show; none while no picture window is active.
const platform::PictureBox *ActivePicture(MainFrame &frame);

} // namespace Module1
