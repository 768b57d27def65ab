// Reading the file list out of a drop.
#include "DropFileList.h"

#include <QMimeData>
#include <QUrl>

#include "files/NativePath.h"

namespace platform {

namespace {

bool isLocalFile(const QUrl &url)
{
    return url.scheme() == QLatin1String("file") &&
        (url.host().isEmpty() || url.host() == QLatin1String("localhost"));
}

} // namespace

bool carriesFiles(const QMimeData *data)
{
    return data && data->hasUrls();
}

std::optional<QStringList> droppedFiles(const QMimeData *data)
{
    if (!carriesFiles(data))
        return std::nullopt;
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        if (!isLocalFile(url))
            continue;
        // The percent-encoded path decodes to the name's own bytes, also when they are not
        // valid UTF-8; QUrl::toLocalFile() would replace those.
        const QByteArray bytes =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        // No name holds a NUL byte ("%00"): the system would read the path only up to it, and
        // the window would stand for, save over and delete another file.
        if (!bytes.isEmpty() && !bytes.contains('\0'))
            paths.append(files::pathFromNative(bytes));
    }
    return paths;
}

} // namespace platform
