// The file list of a drop, from any text/uri-list: each entry it gives is a name a file can have,
// and no more entries than the list holds.
#include <cstddef>
#include <cstdint>

#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>

#include "Check.h"
#include "platform/DropFileList.h"
#include "files/NativePath.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_drop";
    static char *argv[] = {name, nullptr};
    // Made once and kept to the end: destroyed among the static objects, it would outlive Qt's.
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"),
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const std::optional<QStringList> files = platform::droppedFiles(&mime);
    FUZZ_CHECK(files.has_value() == platform::carriesFiles(&mime));
    if (!files)
        return 0;
    FUZZ_CHECK(files->size() <= mime.urls().size());
    for (const QString &file : *files) {
        const QByteArray bytes = files::pathToNative(file);
        FUZZ_CHECK(!bytes.isEmpty());
        // The system ends a name at its first zero byte: such a name would open another file.
        FUZZ_CHECK(!bytes.contains('\0'));
        FUZZ_CHECK(files::pathFromNative(bytes) == file);
    }
    return 0;
}
