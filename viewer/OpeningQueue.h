// Files opened in a row (Multiple Open, a drop): read and checked several at once on worker
// threads, their windows made in the list's order as each passes, one each pass of the event
// loop, so that the program keeps answering meanwhile. Files added while others open queue
// behind them. Meanwhile the busy cursor shows and the status bar says how far it is.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QStringList>

#include "Module1.h"
#include "platform/BusyCursor.h"
#include "pictures/Picture.h"

class MainFrame;

class OpeningQueue : public QObject
{
public:
    explicit OpeningQueue(MainFrame &frame);
    ~OpeningQueue() override;
    OpeningQueue(const OpeningQueue &) = delete;
    OpeningQueue &operator=(const OpeningQueue &) = delete;

    // Queues the files for opening, each in a new window, in their order.
    void add(const QStringList &paths);
    // No file waits to be opened.
    bool isIdle() const { return m_jobs.empty(); }

    // What reads and checks a file on a worker thread: pictures::openPicture with the frame's
    // engine, unless a test holds some files back with one of its own.
    using Opener = std::function<pictures::OpenedPicture(
        const QString &path, const std::function<QRect(QSize)> &inView)>;
    void setOpener(Opener opener) { m_opener = std::move(opener); }

private:
    struct Job;
    struct Channel;

    void startChecks();
    void checked();
    void makeNextWindow();
    void showProgress();

    MainFrame &m_frame;
    Opener m_opener;
    std::deque<std::shared_ptr<Job>> m_jobs; // in the order the files were added
    std::shared_ptr<Channel> m_channel;
    int m_checking = 0;
    int m_total = 0; // files of this run of openings
    int m_done = 0; // of them, opened or failed
    bool m_passAsked = false;
    QList<Module1::NotOpened> m_failures; // of this run, told when it ends
    std::optional<platform::BusyCursor> m_busy;
};
