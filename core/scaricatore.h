#pragma once

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>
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
        TroppiRinvii,     // redirected round and round within the server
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
    // The fetches of one cycle: a failure never replaces the file another
    // fetch of its cycle delivered, so that the empty file means a cycle in
    // which nothing arrived.
    enum class Ciclo { Nuovo, Stesso };
    virtual void scarica(const QUrl& indirizzo, const QString& destinazione,
                         Ciclo ciclo = Ciclo::Nuovo) = 0;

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
    void scarica(const QUrl& indirizzo, const QString& destinazione,
                 Ciclo ciclo = Ciclo::Nuovo) override;
    int inCorso() const { return inCorso_; }

    // Removes the temporary files that transfers of `nomi` in `cartella` left
    // when their program was killed: only regular files of this downloader's
    // naming, untouched for longer than any transfer can last (so never one
    // that another running program is writing). Returns how many went.
    static int rimuoviTemporaneiAbbandonati(const QString& cartella, const QStringList& nomi);

private:
    QNetworkAccessManager rete_;
    Limiti limiti_;
    int inCorso_ = 0;
    // Per destination: the last transfer started, the current cycle, and the
    // latest-started transfer and latest cycle that delivered the file, so
    // that a failure never empties a file that a newer transfer or one of its
    // own cycle has delivered.
    struct Consegna {
        quint64 generazione = 0;
        quint64 ciclo = 0;
    };
    QHash<QString, quint64> avviati_;
    QHash<QString, quint64> cicli_;
    QHash<QString, Consegna> consegne_;
};
