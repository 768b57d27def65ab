// What the program sets up on the application object before its main window.
#include "Application.h"

#include <QApplication>

#include "platform/ApplicationStyle.h"
#include "pictures/PictureFile.h"

void setUpApplication()
{
    QApplication::setStyle(new platform::ApplicationStyle);
    QApplication::setApplicationName(QStringLiteral("Pelorin"));
    QApplication::setDesktopFileName(QStringLiteral("pelorin"));
    pictures::usePictureMemoryBudget();
}
