// Paths as "/"-separated names: joining, the folder and the last name, the folders on the way
// down, and the program's current folder. Paths keep the bytes of their names (NativePath.h);
// the functions that file operations use take those bytes as well as the QString.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace files {

// The folder, "/" and the name; in the root folder "/" that is "/name", never "//name".
QString joinPath(const QString &folder, const QString &name);
QByteArray joinPath(const QByteArray &folder, const QByteArray &name);

// The folder that holds path; the root is its own parent, and a bare name's folder is ".".
QString parentFolder(const QString &path);
QByteArray parentFolder(const QByteArray &path);

// The last name of path; "/" for the root.
QString lastName(const QString &path);
QByteArray lastName(const QByteArray &path);

// The root, each folder on the way down, and folder itself: "/", "/home", "/home/ann".
QStringList ancestry(const QString &folder);

// Whether path is folder itself or lies somewhere below it.
bool liesIn(const QString &path, const QString &folder);

// The program's current folder as the system has it, or "/" when it has none (it was removed).
QString currentFolder();

} // namespace files
