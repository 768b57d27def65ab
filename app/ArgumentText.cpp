// The argument text.
#include "ArgumentText.h"

#include <QByteArray>

#include "files/NativePath.h"

// Collects raw bytes and converts them once at the end; with no arguments the text is empty.
QString argumentText(int argc, const char *const *argv)
{
    QByteArray text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return files::pathFromNative(text);
}
