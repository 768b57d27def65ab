// File names as the system stores them: bytes, not necessarily valid UTF-8.
//
// A name is kept in a QString without loss: valid UTF-8 decodes as usual, and every byte that is
// not part of valid UTF-8 becomes the lone surrogate U+DC00 + byte, which valid text never holds.
// Encoding reverses this exactly, so a picture whose name is not valid UTF-8 still opens, and its
// window's caption names that very file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace files {

QString pathFromNative(QByteArrayView bytes);
QByteArray pathToNative(const QString &path);

// The path as a person reads it, on one line: undecodable bytes and control characters (a
// newline, a tab, an escape) shown as U+FFFD.
QString displayPath(const QString &path);

} // namespace files
