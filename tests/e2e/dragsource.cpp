// A drag source for the end-to-end test: a small window that, when pressed, drags the files
// named on its command line, as a file manager does. It runs until it is killed.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

class Source : public QWidget
{
public:
    explicit Source(QList<QUrl> urls)
        : m_urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("dragsource"));
        setGeometry(0, 0, 100, 100);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        data->setUrls(m_urls);
        drag->setMimeData(data);
        // It stays: the target fetches the file list from it after the drop.
        drag->exec(Qt::CopyAction);
    }

private:
    QList<QUrl> m_urls;
};

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (const QString &path : QApplication::arguments().mid(1))
        urls.append(QUrl::fromLocalFile(path));
    Source source(urls);
    source.show();
    return application.exec();
}
