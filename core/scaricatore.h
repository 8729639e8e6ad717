#pragma once

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// How one fetch ended, and why when it failed.
struct EsitoScaricamento {
    Q_GADGET
public:
    enum Motivo {
        Riuscito,
        StatoHttp,        // the server answered with a status other than 2xx
        Inattivita,       // nothing arrived for the idle time
        Scadenza,         // not complete within the total time
        TroppoGrande,     // announced or sent more than the size cap
        Reindirizzamento, // sent to another origin
        ErroreRete,       // refused, reset, cut short, name not found...
        ErroreScrittura,  // the program's folder would not take the file
    };
    Q_ENUM(Motivo)

    Motivo motivo = Riuscito;
    int statoHttp = 0;
    QString dettaglio;

    bool riuscito() const { return motivo == Riuscito; }
    // One line for a person: a server problem reads differently from a disk problem.
    QString descrizione() const;
};

// Fetches one file of the network's server into the program's folder. It
// returns at once; the file it leaves is its only result: the whole body on
// success, an empty file on failure.
class Scaricatore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void scarica(const QUrl& indirizzo, const QString& destinazione) = 0;

signals:
    // For tests and tools; the program itself never waits for it.
    void terminato(const QString& destinazione, bool riuscito, const EsitoScaricamento& esito);
};

// What one transfer may take. A server that trickles must not hold a
// transfer (and one of the few connections to its host) for ever, nor make the
// program take in more than the file can sensibly be.
struct LimitiScaricamento {
    int inattivitaMs;
    int scadenzaMs;
    qint64 dimensioneMassima;
};

class ScaricatoreHttp : public Scaricatore {
    Q_OBJECT
public:
    // The limits of a file, by its name.
    using Limiti = std::function<LimitiScaricamento(const QString& nomeFile)>;
    static LimitiScaricamento limitiPredefiniti(const QString& nomeFile);

    explicit ScaricatoreHttp(QObject* parent = nullptr, Limiti limiti = &limitiPredefiniti);
    ~ScaricatoreHttp() override;
    void scarica(const QUrl& indirizzo, const QString& destinazione) override;
    int inCorso() const { return inCorso_; }

private:
    QNetworkAccessManager rete_;
    Limiti limiti_;
    int inCorso_ = 0;
    // Per destination: the last transfer started and the latest-started one
    // that succeeded, so that an older transfer's failure never empties a
    // file a newer one has already delivered.
    QHash<QString, quint64> avviati_;
    QHash<QString, quint64> riusciti_;
};
