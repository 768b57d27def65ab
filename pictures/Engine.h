// The picture engine's one owner: the memory shares, the cache of decoded tiles, the kept sources
// and their cache file, and every thread that works on pictures (the checkers of files opening in
// a row, the decoders of parts for drawing, the workers of commands such as Copy, the cache
// file's writer). The application makes one at start and ends it before its application object
// goes; a test makes its own, with shares of its own. Pictures opened through an engine keep
// what they share with it, so one that outlives the engine's end is let go of safely; its
// decodes are then refused.
#pragma once

#include <memory>

#include "MemoryBudget.h"
#include "PictureSource.h"
#include "WorkerThread.h"

namespace pictures {

// What the cache and the kept sources hold now, in bytes.
struct PictureMemoryUse
{
    qint64 pixels = 0;
    qint64 sources = 0;
};

// For tests and benchmarks: the tiles decoded since the engine began, the decodes for drawing
// that are queued or under way, and the parts of JPEGs decoded through their index.
struct PictureDecodes
{
    quint64 tiles = 0;
    int queued = 0;
    quint64 bands = 0;
};

class Engine
{
public:
    // With the shares the process's memory gives (pictureBudgets()), or the ones given.
    Engine();
    explicit Engine(const PictureBudgets &budgets);
    ~Engine(); // end()
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    PictureBudgets budgets() const;
    // Sets other shares for the pictures open and those to come, for tests and benchmarks that
    // look at what a share does to pictures already open. What is held past them goes as it is
    // let go of, or as room is needed.
    void setBudgets(const PictureBudgets &budgets);

    // The threads that read and check files opening in a row. Their number follows from the
    // cores and from the working share: no more checks at once than the share holds.
    WorkerPool &checkers();
    // The threads of commands the user gave (Copy's decode, its PNG), so that the interface
    // thread does not wait for them.
    WorkerPool &commands();

    // Ends every thread of the engine: what is queued is dropped, what waits for working memory
    // is refused, what runs is waited for. Nothing of the engine runs once it returns; work given
    // later runs on the thread that gives it.
    void end();

    PictureMemoryUse memoryUse() const;
    PictureDecodes decodes() const;
    // Lets go of every decoded pixel in the cache, for tests and benchmarks that need a picture's
    // pixels gone.
    void dropDecodedPixels();

    const std::shared_ptr<SourceStore> &sources() const;

    struct State;
    const std::shared_ptr<State> &state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

} // namespace pictures
