// The system clipboard, for pictures: shared with every other program of the desktop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QObject>

#include "BusyCursor.h"
#include "pictures/Picture.h"
#include "pictures/WorkerThread.h"

namespace platform {

// Whether the clipboard holds a picture in any format Qt reads (PNG, BMP, JPEG, ...), as
// screenshot tools and image editors put there.
bool ClipboardOffersPicture();

// The clipboard's picture, decoded; null when there is none or it cannot be read (or decoding
// it would take more than the picture memory budget).
QImage ClipboardPicture();

bool ClearClipboard();

// Offers picture to every program that asks, in the formats Qt writes (PNG among them), its PNG
// made ahead on encoders. False when the clipboard did not take it.
bool PutPictureOnClipboard(const QImage &picture, pictures::WorkerPool &encoders);

// Copies of pictures that the interface thread never waits for: each picture is decoded on a
// worker thread, one at a time, then put on the clipboard by this object's thread, in a later
// pass of its event loop, as PutPictureOnClipboard puts it; the busy cursor shows meanwhile.
// Until then the clipboard holds what it held, and a copy that fails leaves it so. The latest
// copy wins: one still under way when another is asked for, here or by any program, puts nothing
// there. One still under way when the copier goes puts nothing there and gives no answer.
class ClipboardCopier : public QObject
{
public:
    enum class Result {
        Copied,
        NotDecoded, // the memory for its pixels could not be had
        NotTaken, // the clipboard did not take it
        Overtaken, // a later copy came first
    };
    using Done = std::function<void(Result)>;

    // The decodes run on decoders, which outlives the copier.
    explicit ClipboardCopier(pictures::WorkerPool &decoders, QObject *parent = nullptr);
    ~ClipboardCopier() override;
    ClipboardCopier(const ClipboardCopier &) = delete;
    ClipboardCopier &operator=(const ClipboardCopier &) = delete;

    // Starts the copy of picture; done follows with how it ended, on this object's thread. Asked
    // again for the picture whose copy is under way, that copy goes on and answers both.
    void copy(const pictures::Picture &picture, Done done);
    // A copy of this copier has not yet ended.
    bool copying() const { return !m_copies.empty(); }
    // Calls then once no copy of this copier is under way, after their answers: at once when
    // none is.
    void whenDone(std::function<void()> then);

    // What decodes a picture on the worker: Picture::toImage, unless a test holds some back or
    // watches where it runs.
    using Decoder = std::function<QImage(const pictures::Picture &)>;
    void setDecoder(Decoder decoder) { m_decoder = std::move(decoder); }

private:
    struct Mailbox;
    struct Copy
    {
        pictures::Picture picture;
        std::vector<Done> answers;
    };

    void decode(quint64 ticket);
    void decoded(quint64 ticket, const QImage &image);

    pictures::WorkerPool &m_decoders;
    std::shared_ptr<Mailbox> m_mailbox;
    Decoder m_decoder;
    std::map<quint64, Copy> m_copies; // by their tickets, the latest last
    bool m_decoding = false;
    std::vector<std::function<void()>> m_then;
    std::optional<BusyCursor> m_busy;
};

} // namespace platform
