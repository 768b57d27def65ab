// Start-up: the environment is set while this is the only thread; the argument text is taken from
// the raw arguments before Qt sees them; its picture starts loading, the font configuration is
// read and the session bus connected on worker threads; then the main window comes up and loads.
// At the end the windows go, then the picture engine's threads, then the application object.
#include <csignal>
#include <memory>

#include <QApplication>
#include <QScreen>

#include "Application.h"
#include "ArgumentText.h"
#include "MDIForm1.h"
#include "pictures/CacheFile.h"
#include "pictures/Engine.h"
#include "pictures/PictureFile.h"
#include "pictures/PictureInAdvance.h"
#include "platform/StartUpInAdvance.h"

int main(int argc, char *argv[])
{
    // Past a file-size limit (ulimit -f) a write is to fail with EFBIG, as on a full disk, and the
    // save to say so; the signal's default would end the program, and its windows with it.
    std::signal(SIGXFSZ, SIG_IGN);
    // Changes the environment, which the workers and Qt's own threads read.
    pictures::usePictureMemoryBudget();
    const platform::StartUpInAdvance startUp;
    // What a run that was killed kept of its pictures' files goes.
    pictures::removeLeftOverSources();
    pictures::Engine engine;
    const QString text = argumentText(argc, argv);
    std::unique_ptr<pictures::PictureInAdvance> inAdvance;
    if (!text.isEmpty())
        inAdvance = std::make_unique<pictures::PictureInAdvance>(engine, text);
    // Qt gets no arguments of ours, so a name such as "-style" is a path like any other.
    static int qtArgc = 1;
    static char *qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    setUpApplication();
    if (inAdvance) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        inAdvance->applicationReady(screen
                ? (QSizeF(screen->availableSize()) * screen->devicePixelRatio()).toSize()
                : QSize());
    }

    int status = 0;
    {
        MDIForm1 main(engine);
        QApplication::setWindowIcon(main.windowIcon());
        main.show();
        main.MDIForm1_Load(text, inAdvance.get());
        inAdvance.reset();
        status = application.exec();
    }
    // Nothing of the engine runs on once the application object has gone.
    engine.end();
    return status;
}
