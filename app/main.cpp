// Start-up: the argument text is taken from the raw arguments before Qt sees them, then the main
// window comes up and loads.
#include <QApplication>

#include "ArgumentText.h"
#include "MDIForm1.h"
#include "platform/PictureFile.h"

int main(int argc, char *argv[])
{
    const QString text = argumentText(argc, argv);
    // Qt gets no arguments of ours, so a name such as "-style" is a path like any other.
    static int qtArgc = 1;
    static char *qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Pelorin"));
    QApplication::setDesktopFileName(QStringLiteral("pelorin"));
    platform::usePictureMemoryBudget();

    MDIForm1 main;
    QApplication::setWindowIcon(main.windowIcon());
    main.show();
    main.MDIForm1_Load(text);
    return application.exec();
}
