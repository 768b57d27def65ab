// A global menu's registrar for the end-to-end test, as a desktop's global menu runs one: while
// it owns com.canonical.AppMenu.Registrar on the session bus, Qt exports each window's menu bar
// over D-Bus and registers it here instead of showing it. It prints "owned" once it has the name
// and "registered WINDOW SERVICE PATH" or "unregistered WINDOW" for each call; it runs until it
// is killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QPair>

#include <cstdio>

class Registrar : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.AppMenu.Registrar")

public slots:
    void RegisterWindow(uint windowId, const QDBusObjectPath &menuObjectPath)
    {
        m_menus.insert(windowId, {message().service(), menuObjectPath});
        say(QStringLiteral("registered %1 %2 %3")
                .arg(windowId)
                .arg(message().service(), menuObjectPath.path()));
    }

    void UnregisterWindow(uint windowId)
    {
        m_menus.remove(windowId);
        say(QStringLiteral("unregistered %1").arg(windowId));
    }

    // The service and path last registered for the window; an empty service and "/" for one
    // that has none.
    QString GetMenuForWindow(uint windowId, QDBusObjectPath &menuObjectPath)
    {
        const QPair<QString, QDBusObjectPath> menu =
            m_menus.value(windowId, {QString(), QDBusObjectPath(QStringLiteral("/"))});
        menuObjectPath = menu.second;
        return menu.first;
    }

public:
    static void say(const QString &line)
    {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }

private:
    QHash<uint, QPair<QString, QDBusObjectPath>> m_menus;
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Registrar registrar;
    if (!bus.registerObject(QStringLiteral("/com/canonical/AppMenu/Registrar"), &registrar,
            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("com.canonical.AppMenu.Registrar"))) {
        std::fprintf(stderr, "menuregistrar: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    Registrar::say(QStringLiteral("owned"));
    return application.exec();
}

#include "menuregistrar.moc"
