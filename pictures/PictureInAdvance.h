// The picture named on the command line, opened before the windows are there.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>

#include <QSize>
#include <QString>

#include "Picture.h"
#include "WorkerThread.h"

namespace pictures {

// openPicture(engine, path) on a worker thread, started at once, so that the picture is read and
// checked while the application object and the windows come up. It may be made before the
// application object exists. A JPEG is then checked straight away, and once applicationReady()
// tells the size of the part of a picture that can be in view, a second thread decodes that part
// beside the check, from a read of its own of the file's first bytes, as far as the part needs,
// which must then be the bytes the check kept; for a JPEG of several scans, the check decodes it.
// Other formats need Qt's image plugins and wait until applicationReady(). take() waits for the
// result and gives it once. When the system gives no thread, take() opens the picture itself.
// checked, when given, runs on the worker as soon as the check has ended: for a test to change the
// file then.
class PictureInAdvance
{
public:
    PictureInAdvance(Engine &engine, const QString &path, std::function<void()> checked = {});
    ~PictureInAdvance();
    PictureInAdvance(const PictureInAdvance &) = delete;
    PictureInAdvance &operator=(const PictureInAdvance &) = delete;

    const QString &path() const { return m_path; }
    // The application object exists: Qt's image plugins may be used, and inView is the most of a
    // picture that a window can show, in device pixels.
    void applicationReady(QSize inView);
    OpenedPicture take(QSize inView);

    struct ViewPart;

private:
    void decodeView();

    Engine &m_engine;
    QString m_path;
    std::function<void()> m_checked;
    std::promise<void> m_ready;
    bool m_readySent = false;
    QSize m_inView;
    std::optional<OpenedPicture> m_result;
    std::shared_ptr<ViewPart> m_view;
    bool m_taken = false;
    WorkerThread m_worker;
    WorkerThread m_viewWorker;
};

} // namespace pictures
