// The engine's owner: its shares, its cache and its threads, ended in one place.
#include "Engine.h"

#include <algorithm>

#include "PictureData.h"

namespace pictures {

namespace {

// What one check of a photo takes at once, for the number of checkers a working share holds:
// the file's bytes, libjpeg's strips and the tiles in view of a photo of some 24 megapixels.
constexpr qint64 CheckBytes = qint64(16) * 1024 * 1024;

// Two a core, so that while one waits for the disk (reading a file, or writing its bytes to the
// cache file) the other has the core; but no more than the working share holds checks of a
// photo, and at least one.
int checkerThreads(const PictureBudgets &budgets)
{
    const qint64 held = std::max<qint64>(1, budgets.working / CheckBytes);
    return int(std::min<qint64>(2 * usableCores(), held));
}

} // namespace

Engine::State::State(const PictureBudgets &shares)
    : budgets(shares)
    , working(shares.working)
    , pixels(shares.pixels)
    , sources(std::make_shared<SourceStore>(shares.sources))
    , decoders(std::max(2, usableCores()))
    , checkers(checkerThreads(shares))
    , commands(std::max(2, usableCores()))
{
}

Engine::Engine()
    : Engine(pictureBudgets())
{
}

Engine::Engine(const PictureBudgets &budgets)
    : m_state(std::make_shared<State>(budgets))
{
}

Engine::~Engine()
{
    end();
}

void Engine::end()
{
    // Checks and decodes waiting for memory end first, so that the threads are free to be joined.
    m_state->working.end();
    m_state->checkers.end();
    m_state->decoders.end();
    m_state->commands.end();
    m_state->sources->end();
}

PictureBudgets Engine::budgets() const
{
    std::lock_guard lock(m_state->budgetsLock);
    return m_state->budgets;
}

void Engine::setBudgets(const PictureBudgets &budgets)
{
    {
        std::lock_guard lock(m_state->budgetsLock);
        m_state->budgets = budgets;
    }
    m_state->working.setShare(budgets.working);
    {
        std::lock_guard lock(m_state->pixels.lock);
        m_state->pixels.setShare(budgets.pixels);
    }
    m_state->sources->setShare(budgets.sources);
}

WorkerPool &Engine::checkers()
{
    return m_state->checkers;
}

WorkerPool &Engine::commands()
{
    return m_state->commands;
}

PictureMemoryUse Engine::memoryUse() const
{
    PictureMemoryUse use;
    {
        std::lock_guard lock(m_state->pixels.lock);
        use.pixels = m_state->pixels.used();
    }
    use.sources = m_state->sources->bytesInMemory();
    return use;
}

PictureDecodes Engine::decodes() const
{
    return PictureDecodes {
        m_state->tilesDecoded.load(), m_state->decodesQueued.load(), m_state->bandDecodes.load()};
}

void Engine::dropDecodedPixels()
{
    std::lock_guard lock(m_state->pixels.lock);
    m_state->pixels.dropAll();
}

const std::shared_ptr<SourceStore> &Engine::sources() const
{
    return m_state->sources;
}

} // namespace pictures
