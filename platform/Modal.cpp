// The real dialogs behind the modal seam, and the answerer a test may put in their place.
#include "Modal.h"

#include <algorithm>

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

namespace platform {

namespace {

FileAnswerer &installedFileAnswerer()
{
    static FileAnswerer answerer;
    return answerer;
}

DialogAnswerer &installedDialogAnswerer()
{
    static DialogAnswerer answerer;
    return answerer;
}

// The modal dialogs running now, one inside another included. Only the interface thread runs them.
int modalsRunning = 0;

struct ModalRunning
{
    ModalRunning() { ++modalsRunning; }
    ~ModalRunning() { --modalsRunning; }
    ModalRunning(const ModalRunning &) = delete;
    ModalRunning &operator=(const ModalRunning &) = delete;
};

// Lists the folders and the files that the chosen entry's own patterns match. QFileDialog would
// read its patterns out of the parentheses of the description, and the descriptions here hold
// ";" and ":" there, so the description is only shown and the patterns are applied here.
class PatternProxy : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setPatterns(const QStringList &patterns)
    {
        m_pattern = FilePattern(patterns);
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        if (!files || files->isDir(index))
            return true;
        return m_pattern.matches(files->fileName(index));
    }

private:
    FilePattern m_pattern;
};

// The detail view's columns as wide as what they show, and the dialog wide enough for all of
// them: QFileDialog opens at a size of its own, where the size, the type and the date come out
// cut short ("12....KiB"). At the show, before the folder is read, the widths come from texts such
// a column shows; once it is read, from what it does show. The dialog only grows, within the
// screen.
class ColumnFit : public QObject
{
public:
    ColumnFit(QFileDialog &dialog, QFileSystemModel *files)
        : QObject(&dialog)
        , m_dialog(dialog)
    {
        dialog.installEventFilter(this);
        if (files)
            connect(files, &QFileSystemModel::directoryLoaded, this, [this] { fit(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Laid out by now, and not yet on the screen.
        if (watched == &m_dialog && event->type() == QEvent::Show)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    // A text of each column as wide as it usually gets: a size of four digits, the types of the
    // files the dialog lists, the date and time with wide digits.
    static QStandardItemModel *samples(QObject *parent)
    {
        auto *model = new QStandardItemModel(1, 4, parent);
        const QLocale locale = QLocale::system();
        model->setData(model->index(0, 1), locale.formattedDataSize(qint64(1023.9 * 1024 * 1024)));
        QString type;
        const QMimeDatabase types;
        for (const char *name : {"image/bmp", "image/vnd.microsoft.icon", "image/gif", "image/jpeg",
                 "inode/directory"}) {
            const QString comment = types.mimeTypeForName(QLatin1String(name)).comment();
            if (comment.size() > type.size())
                type = comment;
        }
        model->setData(model->index(0, 2), type);
        model->setData(model->index(0, 3),
            locale.toString(
                QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat));
        return model;
    }

    void fit()
    {
        // QFileDialog offers its detail view only by the object name it gives it ("treeView");
        // should that change, the dialog keeps Qt's own widths (tst_platform:
        // fileDialogShowsWholeColumns fails).
        auto *view = m_dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
        if (!view)
            return;
        QHeaderView *header = view->header();
        if (!m_samples)
            m_samples = samples(this);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.widget = view;
        int wanted = 0;
        for (int column = 0; column < header->count(); ++column) {
            int width = std::max(header->sectionSizeHint(column),
                static_cast<QAbstractItemView *>(view)->sizeHintForColumn(column));
            if (column > 0 && column < m_samples->columnCount()) {
                width = std::max(width,
                    view->itemDelegate()->sizeHint(option, m_samples->index(0, column)).width());
            }
            if (header->sectionSize(column) < width)
                header->resizeSection(column, width);
            // The last column stretches over what is left: only its own need counts.
            wanted += column + 1 < header->count() ? header->sectionSize(column) : width;
        }
        wanted += view->verticalScrollBar()->sizeHint().width();
        const int missing = wanted - view->viewport()->width();
        if (missing <= 0)
            return;
        int width = m_dialog.width() + missing;
        if (const QScreen *screen = m_dialog.screen())
            width = std::min(width, screen->availableGeometry().width());
        if (width > m_dialog.width())
            m_dialog.resize(width, m_dialog.height());
    }

    QFileDialog &m_dialog;
    QStandardItemModel *m_samples = nullptr;
};

// The file dialog keeps its history, its last folder and its layout in the user's settings, which
// would be settings kept between runs: they go to a folder of this run instead, removed at exit.
void keepDialogSettingsForThisRun()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pelorin-XXXXXX"));
    static const bool done = [] {
        if (folder.isValid()) {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
        }
        return true;
    }();
    Q_UNUSED(done);
}

// A file dialog that puts away the list of completions under its name box before it goes itself.
// Return typed while that list shows ends the dialog with the list still open and holding the
// keyboard. The window system hands the focus back to the main window as the dialog goes; Qt
// ignores that activation while a popup is open, and once the list closes no window of the
// program is the active one: the main window's focus widget gets no focus back, a screen reader
// hears of none, and the menus' shortcuts no longer act (tst_e2e: windowsToScreenReader).
class FileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    void done(int result) override
    {
        // While the dialog is the modal one, an open popup can only be one of its own.
        for (QWidget *popup = QApplication::activePopupWidget(); popup && popup->close();
             popup = QApplication::activePopupWidget()) { }
        QFileDialog::done(result);
    }
};

std::optional<FileAnswer> runFileDialog(const FileRequest &request)
{
    keepDialogSettingsForThisRun();
    const bool open = request.mode == FileRequest::Mode::Open;
    FileDialog dialog(request.parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!open)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);

    QStringList descriptions;
    for (const FilterEntry &entry : request.filters)
        descriptions.append(entry.description);
    dialog.setNameFilters(descriptions);
    auto *proxy = new PatternProxy(&dialog);
    dialog.setProxyModel(proxy);
    auto *files = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
    const auto useEntry = [&](const QString &description) {
        const qsizetype i = descriptions.indexOf(description);
        proxy->setPatterns(i >= 0 ? request.filters.at(i).patterns : QStringList());
        if (files)
            files->setNameFilters({});
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, useEntry);
    new ColumnFit(dialog, files);
    if (!descriptions.isEmpty()) {
        const qsizetype first =
            std::clamp<qsizetype>(request.filterIndex - 1, 0, descriptions.size() - 1);
        dialog.selectNameFilter(descriptions.at(first));
        useEntry(descriptions.at(first));
    }
    if (!request.defaultExt.isEmpty())
        dialog.setDefaultSuffix(request.defaultExt);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);

    if (execModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return FileAnswer {dialog.selectedFiles().constFirst(),
        int(descriptions.indexOf(dialog.selectedNameFilter()) + 1)};
}

// While a modal dialog runs, a window of the program that it blocks and that becomes active brings
// the dialog back, restored and on top. Some window managers (openbox) let a modal dialog be
// minimized, whatever its hints say: the window it blocks then takes no input, and no taskbar
// entry shows the dialog again.
class BringBackWhileModal : public QAbstractNativeEventFilter
{
public:
    explicit BringBackWhileModal(QDialog &dialog)
        : m_dialog(&dialog)
        , m_connection(QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &dialog,
              [&dialog](QWindow *window) { bringBack(&dialog, window); }))
    {
        qApp->installNativeEventFilter(this);
    }
    ~BringBackWhileModal() override
    {
        qApp->removeNativeEventFilter(this);
        QObject::disconnect(m_connection);
    }
    BringBackWhileModal(const BringBackWhileModal &) = delete;
    BringBackWhileModal &operator=(const BringBackWhileModal &) = delete;

    // On X, Qt hands the focus that a blocked window gets straight on to the modal dialog, and
    // never reports the blocked window active; a minimized dialog is not mapped and ignores that.
    // So the window's own focus event from the X server tells (tst_e2e:
    // minimizedModalDialogComesBack).
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) != XCB_FOCUS_IN)
            return false;
        const auto *focus = reinterpret_cast<const xcb_focus_in_event_t *>(event);
        if (focus->detail == XCB_NOTIFY_DETAIL_POINTER)
            return false;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->handle() && window->winId() == focus->event) {
                // After Qt's own handling of the event; by then the dialog may have ended.
                QTimer::singleShot(
                    0, m_dialog, [dialog = m_dialog, window = QPointer<QWindow>(window)] {
                        bringBack(dialog, window);
                    });
                break;
            }
        }
        return false;
    }

private:
    // The dialog, while it is the modal one, back on top once another of the program's windows
    // became active.
    static void bringBack(QDialog *dialog, QWindow *window)
    {
        if (!window || !dialog || !dialog->isVisible() ||
            QApplication::activeModalWidget() != dialog)
            return;
        // The dialog itself, or a window of its own (a list that drops down).
        for (const QWindow *own = window; own; own = own->transientParent()) {
            if (own == dialog->windowHandle())
                return;
        }
        dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }

    QPointer<QDialog> m_dialog;
    QMetaObject::Connection m_connection;
};

} // namespace

void setFileAnswerer(FileAnswerer answerer)
{
    installedFileAnswerer() = std::move(answerer);
}

std::optional<FileAnswer> askForFile(const FileRequest &request)
{
    const ModalRunning running;
    if (const FileAnswerer &answerer = installedFileAnswerer())
        return answerer(request);
    return runFileDialog(request);
}

void setDialogAnswerer(DialogAnswerer answerer)
{
    installedDialogAnswerer() = std::move(answerer);
}

int execModal(QDialog &dialog)
{
    const ModalRunning running;
    if (const DialogAnswerer &answerer = installedDialogAnswerer())
        return answerer(dialog);
    const BringBackWhileModal bringBack(dialog);
    return dialog.exec();
}

bool modalRunning()
{
    return modalsRunning > 0;
}

} // namespace platform
