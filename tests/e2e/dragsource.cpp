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

// Each URL is made from the argument's own bytes, percent-encoded as a file manager sends a
// name, also one that is not valid UTF-8; an argument that begins with "file:" is a URL as it
// stands, to send what no file manager would. Qt gets no arguments, so none is taken for an
// option.
int main(int argc, char *argv[])
{
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        urls.append(argument.startsWith("file:")
                ? QUrl::fromEncoded(argument, QUrl::TolerantMode)
                : QUrl::fromEncoded("file://" + argument.toPercentEncoding("/"), QUrl::StrictMode));
    }
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    Source source(urls);
    source.show();
    return application.exec();
}
