#include "register/notifiche.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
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

void Notifiche::invia(const QString& testo) {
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
