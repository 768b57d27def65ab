// The yardstick of the start-up benchmark: the least a Qt 6 MDI viewer does to show a picture,
// a main window with a blue workspace and one subwindow showing the decoded picture unscaled.
#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow main;
    main.menuBar()->addMenu(QStringLiteral("&File"));
    auto *workspace = new QMdiArea;
    workspace->setBackground(QColor(0, 0, 255));
    main.setCentralWidget(workspace);
    main.resize(498, 273 + main.menuBar()->sizeHint().height()); // Pelorin's main window
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect placed(QPoint(), main.size());
        placed.moveCenter(screen->availableGeometry().center());
        main.move(placed.topLeft());
    }
    main.show();
    if (argc > 1) {
        QImageReader reader(QString::fromLocal8Bit(argv[1]));
        QImage image;
        if (reader.read(&image)) {
            auto *label = new QLabel;
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop); // the top-left in view
            label->setPixmap(QPixmap::fromImage(std::move(image)));
            QMdiSubWindow *window = workspace->addSubWindow(label);
            window->setWindowTitle(QString::fromLocal8Bit(argv[1]));
            window->setGeometry(QRect(QPoint(0, 0), window->sizeHint())); // at the top-left
            window->show();
        }
    }
    return application.exec();
}
