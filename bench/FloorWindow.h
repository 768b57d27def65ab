// The yardstick of the benchmarks: the least a Qt 6 MDI viewer does, a main window of Pelorin's
// size with a blue workspace, and each picture decoded by Qt and shown unscaled in a label of a
// subwindow of its own at the workspace's top-left.
#pragma once

#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPixmap>

namespace bench {

struct FloorWindow
{
    FloorWindow()
    {
        main.menuBar()->addMenu(QStringLiteral("&File"));
        workspace->setBackground(QColor(0, 0, 255));
        main.setCentralWidget(workspace);
        main.resize(498, 273 + main.menuBar()->sizeHint().height()); // Pelorin's main window
    }

    // Shows the picture of the file; false when Qt cannot decode it.
    bool open(const QString &file)
    {
        QImageReader reader(file);
        QImage image;
        if (!reader.read(&image))
            return false;
        auto *label = new QLabel;
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop); // the top-left in view
        label->setPixmap(QPixmap::fromImage(std::move(image)));
        QMdiSubWindow *window = workspace->addSubWindow(label);
        window->setWindowTitle(file);
        window->setGeometry(QRect(QPoint(0, 0), window->sizeHint())); // at the top-left
        window->show();
        return true;
    }

    QMainWindow main;
    QMdiArea *workspace = new QMdiArea;
};

} // namespace bench
