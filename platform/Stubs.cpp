// TEMPORARY stand-ins until the helpers' branches merge. Not to be committed to main.
#include <atomic>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BitmapRows.h"
#include "JpegFile.h"
#include "MemoryBudget.h"
#include "PictureSource.h"

namespace platform {

qint64 memoryAvailableToProcess() { return qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE); }
static std::atomic<bool> g_set {false};
static PictureBudgets g_budgets;
PictureBudgets pictureBudgets()
{
    if (g_set)
        return g_budgets;
    const qint64 m = memoryAvailableToProcess();
    const QList<QByteArray> parts = qgetenv("PELORIN_PICTURE_BUDGETS").split(',');
    if (parts.size() == 3)
        return PictureBudgets {parts[0].toLongLong(), parts[1].toLongLong(), parts[2].toLongLong()};
    return PictureBudgets {m / 4, m / 8, m / 4};
}
void setPictureBudgets(const PictureBudgets &b) { g_budgets = b; g_set = true; }

static std::atomic<qint64> g_inMemory {0};
std::shared_ptr<const PictureSource> PictureSource::keep(QByteArray bytes)
{
    auto s = std::shared_ptr<PictureSource>(new PictureSource);
    s->m_size = bytes.size();
    s->m_bytes = std::move(bytes);
    g_inMemory += s->m_size;
    return s;
}
PictureSource::~PictureSource() { g_inMemory -= m_size; }
qint64 PictureSource::bytesInMemory() { return g_inMemory; }
PictureSource::View::~View() { }
PictureSource::View::View(View &&o) noexcept : m_bytes(o.m_bytes) { }
PictureSource::View &PictureSource::View::operator=(View &&o) noexcept { m_bytes = o.m_bytes; return *this; }
PictureSource::View PictureSource::view() const { View v; v.m_bytes = m_bytes; return v; }
QString privateCacheFolder() { return QString(); }
void removeLeftOverSources() { }

std::optional<BitmapRows> bitmapRows(QByteArrayView) { return std::nullopt; }
bool readBitmapRows(QByteArrayView, const BitmapRows &, const QRect &,
    const std::function<bool(int, const QRgb *)> &) { return false; }

} // namespace platform
