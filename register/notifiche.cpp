#include "register/notifiche.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QVariantMap>

Notifiche::Notifiche(const QString& indirizzoBus, QObject* parent)
    : QObject(parent)
    , indirizzoBus_(indirizzoBus) {}

QString Notifiche::titolo() {
    return QStringLiteral("Stazione osservata");
}

QString Notifiche::testoPresente(const QString& nominativo) {
    return QStringLiteral("%1 \u00e8 connessa alla rete.").arg(nominativo);
}

QString Notifiche::testoInTrasmissione(const QString& nominativo, const QString& conferenza) {
    if (conferenza.isEmpty())
        return QStringLiteral("%1 sta trasmettendo.").arg(nominativo);
    return QStringLiteral("%1 sta trasmettendo su %2.").arg(nominativo, conferenza);
}

void Notifiche::presente(const QString& nominativo) {
    invia(testoPresente(nominativo));
}

void Notifiche::inTrasmissione(const QString& nominativo, const QString& conferenza) {
    invia(testoInTrasmissione(nominativo, conferenza));
}

namespace {

// Without an address or the standard socket, the bus library would try to
// start a bus of its own (through X11's autolaunch), and wait for it.
bool busDiSessioneNoto() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

} // namespace

void Notifiche::invia(const QString& testo) {
    if (indirizzoBus_.isEmpty() && !busDiSessioneNoto())
        return;
    QDBusConnection bus =
        indirizzoBus_.isEmpty()
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(indirizzoBus_, QStringLiteral("cvn-notifiche"));
    if (!bus.isConnected())
        return;
    QDBusMessage chiamata = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap suggerimenti;
    // Desktops show the program's name and icon from its menu entry.
    suggerimenti.insert(QStringLiteral("desktop-entry"), QStringLiteral("example.cvn.monitor"));
    chiamata << QCoreApplication::applicationName() << uint(0)
             << QStringLiteral("example.cvn.monitor") << titolo() << testo << QStringList()
             << suggerimenti << int(-1);
    // The answer (the notification's id) is of no use: never waited for.
    bus.asyncCall(chiamata);
}
