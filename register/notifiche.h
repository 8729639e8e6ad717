#pragma once

#include <QObject>
#include <QString>

// Desktop notifications for the watch list, through the freedesktop
// notification service on the session bus. Sending never waits for the
// answer; without a session bus or a service nothing is shown.
class Notifiche : public QObject {
    Q_OBJECT
public:
    // `indirizzoBus` empty: the user's session bus.
    explicit Notifiche(const QString& indirizzoBus = {}, QObject* parent = nullptr);

    // The texts, in Italian.
    static QString titolo();
    static QString testoPresente(const QString& nominativo);
    static QString testoInTrasmissione(const QString& nominativo, const QString& conferenza);

public slots:
    void presente(const QString& nominativo);
    void inTrasmissione(const QString& nominativo, const QString& conferenza);

private:
    void invia(const QString& testo);

    QString indirizzoBus_;
};
