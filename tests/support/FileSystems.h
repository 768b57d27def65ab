// What a file test needs from the system: another user's rights, a small file system of its own.
#pragma once

#include <QByteArray>
#include <QList>

namespace fixtures {

// Every entry of a folder, hidden ones included, sorted by their bytes.
QList<QByteArray> entriesOf(const QByteArray &folder);

// Removes a folder and everything in it. QTemporaryDir cannot: Qt loses the names that are not
// valid UTF-8.
void removeTree(const QByteArray &folder);

// Runs as an ordinary user while it lives: root passes every permission check, so a test of a
// folder that refuses writing takes root's rights away for a while. As any other user the
// checks already hold.
class AsOtherUser
{
public:
    static constexpr unsigned Uid = 65534; // nobody

    AsOtherUser();
    ~AsOtherUser();
    AsOtherUser(const AsOtherUser &) = delete;
    AsOtherUser &operator=(const AsOtherUser &) = delete;

    bool ok() const;

private:
    bool m_switched = false;
};

// A small file system of its own, mounted while it lives; only root can mount one. It stands in
// for a small disk (DiskStandIn.cpp), in a program linked with the stand-in, unless it is to be
// what it is, memory.
class Tmpfs
{
public:
    enum Kind { SmallDisk, Memory };

    Tmpfs(const QByteArray &where, const char *options, Kind kind = SmallDisk);
    ~Tmpfs();
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;

    bool mounted() const { return m_mounted; }
    bool makeReadOnly();

private:
    QByteArray m_where;
    bool m_mounted = false;
};

// A folder shown at a second place by a bind mount while it lives: the same device at both, but
// another mount, which no rename crosses. Only root can mount one.
class BindMount
{
public:
    BindMount(const QByteArray &folder, const QByteArray &where);
    ~BindMount();
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;

    bool mounted() const { return m_mounted; }

private:
    QByteArray m_where;
    bool m_mounted = false;
};

} // namespace fixtures
