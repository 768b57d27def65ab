// A Pelorin that saves one picture, for tst_savesafety to kill at any point of the save. It opens
// the picture in a picture window as File > Open does, says "ready" on its standard output, runs
// File > Save, and then says "saved" or "failed" with the reason.
#include <cstdio>

#include <unistd.h>

#include <QApplication>

#include "pictures/Engine.h"
#include "app/MDIForm1.h"
#include "files/NativeFile.h"
#include "files/NativePath.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"

namespace {

// Straight to the descriptor, unbuffered: the test reads each line the moment it is written.
void say(const QByteArray &line)
{
    files::writeAll(STDOUT_FILENO, line + '\n');
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: saver picture\n");
        return 2;
    }
    const QString picture = files::pathFromNative(argv[1]);
    static int qtArgc = 1;
    static char *qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    if (Module1::OpenPictureFile(main, picture) != 0) {
        say("failed to open");
        return 1;
    }
    Form1 *form = fixtures::pictureWindows(main).value(0);
    say("ready");
    Module1::FileReport report;
    if (Module1::SavePictureWindow(*form, &report) != 0) {
        say("failed " + report.reason.toUtf8());
        return 1;
    }
    say("saved");
    return 0;
}
