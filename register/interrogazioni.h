#pragma once

// The register window's reads. A read-only connection of its own, opened on a
// thread of its own: a busy year holds a million transmissions and no query
// may hold up the window. Every request returns a number; its answer comes
// back with that number through a queued signal.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <limits>

namespace Consulta {

struct Trasmissione {
    qint64 id = 0;
    qint64 inizio = 0; // ms since the epoch, UTC
    qint64 durata = 0; // ms
    QString nominativo;
    int tipo = 0;
    QString conferenza;
    QString operatore;
    QString qth;
};

// Where the next page of "newest first" starts: strictly older than this row.
struct Segnalibro {
    qint64 inizio = 0;
    qint64 id = 0;
    bool valido = false;
};

struct Presenza {
    QString nominativo;
    qint64 primo = 0;  // clipped to the day
    qint64 ultimo = 0; // clipped to the day
    qint64 minuti = 0; // sum of the day's parts of every session, whole minutes
};

// One bar of the activity chart: [inizio, fine).
struct Fascia {
    qint64 inizio = 0;
    qint64 fine = 0;
    int trasmissioni = 0;
    qint64 durata = 0; // ms on air of the transmissions started in it
    // Share of the period covered by the monitor's runs, 0..1.
    double copertura = 0;
};

struct Attivita {
    QList<Fascia> ore;    // the last 24 hours, oldest first
    QList<Fascia> giorni; // the last 30 local days, oldest first
};

// The boundaries of the chart's periods, local days aware of clock changes.
QList<Fascia> fasceOre(const QDateTime& adesso, int quante = 24);
QList<Fascia> fasceGiorni(const QDateTime& adesso, int quanti = 30);
// Fills each period's share covered by runs ([inizio, fine] pairs, any order,
// possibly overlapping); of the period still going, the share of its part up
// to `fino`.
void calcolaCopertura(QList<Fascia>& fasce, const QList<QPair<qint64, qint64>>& esecuzioni,
                      qint64 fino = std::numeric_limits<qint64>::max());
// The local day's bounds in ms since the epoch: [inizio, fine).
QPair<qint64, qint64> limitiGiorno(QDate giorno);
// Local time as the window and the CSV file show it, and a duration as m:ss
// (h:mm:ss from an hour on).
QString testoOra(qint64 ms);
QString testoDurata(qint64 ms);

class Lettore;

class Interrogazioni : public QObject {
    Q_OBJECT
public:
    // The file is opened read-only on the worker thread at the first request.
    explicit Interrogazioni(const QString& percorsoFile, QObject* parent = nullptr);
    ~Interrogazioni() override;

    // A page of transmissions, newest first, after the bookmark; an empty
    // call sign means every station. Call signs compare exactly.
    int ultimi(const QString& nominativo, Segnalibro dopo, int quante);
    int presenze(QDate giorno, const QString& nominativo);
    int attivita(const QDateTime& adesso);
    int osservati();
    // Writes the view as CSV into the file, replacing it whole once done.
    enum class Vista { Ultimi, Presenze, Attivita };
    int esporta(Vista vista, const QString& nominativo, QDate giorno, const QDateTime& adesso,
                const QString& percorso);

signals:
    void ultimiPronti(int richiesta, const QList<Consulta::Trasmissione>& righe);
    void presenzePronte(int richiesta, const QList<Consulta::Presenza>& righe);
    void attivitaPronta(int richiesta, const Consulta::Attivita& attivita);
    void osservatiPronti(int richiesta, const QStringList& nominativi);
    void esportato(int richiesta, qint64 righe);
    // The Italian reason a request could not be answered.
    void errore(int richiesta, const QString& motivo);

private:
    QThread thread_;
    Lettore* lettore_;
    int ultima_ = 0;
};

} // namespace Consulta

Q_DECLARE_METATYPE(Consulta::Trasmissione)
Q_DECLARE_METATYPE(Consulta::Presenza)
Q_DECLARE_METATYPE(Consulta::Attivita)
