// Start-up: the argument text is taken from the raw arguments before Qt sees them, then the main
// window comes up and loads.
#include <QApplication>
#include <QByteArray>

#include "MDIForm1.h"
#include "platform/NativePath.h"

int main(int argc, char *argv[])
{
    // Everything after the program's name, joined with single blanks, is one path. Qt gets no
    // arguments of ours, so a name such as "-style" is a path like any other.
    QByteArray argumentText;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            argumentText += ' ';
        argumentText += argv[i];
    }
    static int qtArgc = 1;
    static char *qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Pelorin"));
    QApplication::setDesktopFileName(QStringLiteral("pelorin"));

    MDIForm1 main;
    application.setWindowIcon(main.windowIcon());
    main.show();
    main.MDIForm1_Load(platform::pathFromNative(argumentText));
    return application.exec();
}
