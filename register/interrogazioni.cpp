/*
 * Answers the register window's queries from a read-only SQLite connection that runs on a worker
 * thread. Interrogazioni, on the caller's thread, gives each request a number and queues a lambda
 * onto Lettore. Lettore opens the file on the first request, runs the query and returns an Esito
 * holding either the rows or a reason. sulLettore turns that into the matching ready signal, or
 * errore, carrying the same number. The free functions build the activity chart's hourly and
 * local-day periods, merge the monitor's runs into coverage shares, and format times and durations
 * for the window and the CSV export.
 */
#include "register/interrogazioni.h"
#include "register/csv.h"
#include "register/testiregistro.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace Consulta {

namespace {

constexpr qint64 oraMs = 3600 * 1000;

// Converts milliseconds since the epoch to the local-time QDateTime that testoOra formats.
QDateTime locale(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

// Runs from local midnight to the next local midnight, so a day with a clock change spans 23 or 25
// hours rather than a fixed 24.
QPair<qint64, qint64> limitiGiorno(QDate giorno) {
    return {giorno.startOfDay().toMSecsSinceEpoch(),
            giorno.addDays(1).startOfDay().toMSecsSinceEpoch()};
}

// Builds quante one-hour bars ending with the hour that contains adesso, oldest first; quante of
// zero or less gives an empty list.
QList<Fascia> fasceOre(const QDateTime& adesso, int quante) {
    // Whole hours of UTC time: an hour is an hour across a clock change.
    const qint64 ms = adesso.toMSecsSinceEpoch();
    // Rounds down to a whole hour even for negative times. For ms = 7,200,500 the remainder is 500
    // and ultima is 7,200,000. For ms = -1 the adjusted remainder is 3,599,999 and ultima is
    // -3,600,000, not 0.
    const qint64 ultima = ms - ((ms % oraMs) + oraMs) % oraMs;
    QList<Fascia> fasce;
    // Counting i down puts the oldest bar first; the last bar is [ultima, ultima + one hour).
    for (int i = quante - 1; i >= 0; --i) {
        Fascia f;
        f.inizio = ultima - i * oraMs;
        f.fine = f.inizio + oraMs;
        fasce.append(f);
    }
    return fasce;
}

// Builds quanti local days ending with today, oldest first, each with its true local length from
// limitiGiorno.
QList<Fascia> fasceGiorni(const QDateTime& adesso, int quanti) {
    // The date is taken in local time, so an adesso given in UTC still picks the user's calendar
    // day.
    const QDate oggi = adesso.toLocalTime().date();
    QList<Fascia> fasce;
    for (int i = quanti - 1; i >= 0; --i) {
        const auto [inizio, fine] = limitiGiorno(oggi.addDays(-i));
        Fascia f;
        f.inizio = inizio;
        f.fine = fine;
        fasce.append(f);
    }
    return fasce;
}

// Sets each period's copertura to its covered milliseconds divided by its length. Runs are clipped
// to the period and to fino.
void calcolaCopertura(QList<Fascia>& fasce, const QList<QPair<qint64, qint64>>& esecuzioni,
                      qint64 fino) {
    // Runs merged first, so that two instances at once do not count twice.
    QList<QPair<qint64, qint64>> unite = esecuzioni;
    // Sorting by start lets one pass merge: a run that starts at or before the current stretch's
    // end extends that stretch. Runs [0,10], [5,20] and [30,40] become [0,20] and [30,40].
    std::sort(unite.begin(), unite.end());
    QList<QPair<qint64, qint64>> tratti;
    for (const auto& e : unite) {
        // A run that ends before it starts is dropped rather than counted as negative time.
        if (e.second < e.first)
            continue;
        if (!tratti.isEmpty() && e.first <= tratti.last().second)
            tratti.last().second = std::max(tratti.last().second, e.second);
        else
            tratti.append(e);
    }
    for (Fascia& f : fasce) {
        // A period still going is measured only up to fino. A period [0, 50) with fino 45 and the
        // stretches above is covered for 20 + 10 = 30 of 45 ms, giving 0.667.
        const qint64 fine = std::min(f.fine, fino);
        qint64 coperto = 0;
        for (const auto& t : tratti) {
            const qint64 a = std::max(t.first, f.inizio);
            const qint64 b = std::min(t.second, fine);
            if (b > a)
                coperto += b - a;
        }
        // A period that lies wholly after fino has no elapsed length and gets 0 instead of a
        // division by zero.
        f.copertura = fine > f.inizio ? double(coperto) / double(fine - f.inizio) : 0;
    }
}

// ---- The worker ----

class Lettore : public QObject {
public:
    // Only stores the path; the connection is created by apri on the worker thread, where this
    // object lives after moveToThread.
    explicit Lettore(QString percorso)
        : percorso_(std::move(percorso)) {}
    // Resetting db_ first drops this object's handle, so removeDatabase finds the connection
    // unused. A reader that never ran apri has an empty nome_ and nothing to remove.
    ~Lettore() override {
        if (!nome_.isEmpty()) {
            db_ = {};
            QSqlDatabase::removeDatabase(nome_);
        }
    }

    // Every answer: the rows, or the reason there are none.
    template <typename T> struct Esito {
        // Value-initialised, so a failed request still carries an empty value next to motivo.
        T valore{};
        // Empty exactly when the request succeeded; callers test this field, not valore.
        QString motivo;
    };

    Esito<QList<Trasmissione>> ultimi(const QString& nominativo, Segnalibro dopo, int quante);
    Esito<QList<Presenza>> presenze(QDate giorno, const QString& nominativo);
    Esito<Attivita> attivita(const QDateTime& adesso);
    Esito<QStringList> osservati();
    Esito<qint64> esporta(Interrogazioni::Vista vista, const QString& nominativo, QDate giorno,
                          const QDateTime& adesso, const QString& percorso);

private:
    // The reason the file cannot be read, or nothing once it is open.
    QString apri();
    // Wraps the query's SQL error in Testi::registroIlleggibile, the same text apri uses for a
    // failed open.
    QString motivoQuery(const QSqlQuery& q) const {
        return Testi::registroIlleggibile.arg(q.lastError().text());
    }
    // Fills trasmissioni and durata of each period using one prepared statement. On failure it
    // sets motivo and returns false, leaving the later periods unfilled.
    bool fasceDa(QSqlQuery& q, QList<Fascia>& fasce, QString& motivo);

    QString percorso_;
    // Connection name, set once on the first apri and used by the destructor to remove the
    // connection.
    QString nome_;
    QSqlDatabase db_;
};

// Called at the start of every request. An open connection returns at once; otherwise the file
// must exist before each open attempt.
QString Lettore::apri() {
    if (db_.isOpen())
        return {};
    if (!QFileInfo::exists(percorso_))
        return Testi::registroAssente.arg(percorso_);
    if (nome_.isEmpty()) {
        // The object's address in hex keeps this name distinct from the connections of other
        // readers in the process.
        nome_ = QStringLiteral("registro-lettura-%1").arg(quintptr(this), 0, 16);
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome_);
        if (!db_.isValid())
            return Testi::registroSenzaDriver;
        db_.setDatabaseName(percorso_);
        // The store writes; this connection only reads and waits its turn.
        db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    // A failed open leaves the connection registered, so the next request tries open again with
    // the same settings.
    if (!db_.open())
        return Testi::registroIlleggibile.arg(db_.lastError().text());
    return {};
}

Lettore::Esito<QList<Trasmissione>> Lettore::ultimi(const QString& nominativo, Segnalibro dopo,
                                                    int quante) {
    Esito<QList<Trasmissione>> esito;
    if (esito.motivo = apri(); !esito.motivo.isEmpty())
        return esito;
    // WHERE 1 is always true, so each optional filter can be appended with AND.
    QString testo = QStringLiteral("SELECT id, inizio, durata, nominativo, tipo, conferenza, "
                                   "operatore, qth FROM trasmissioni WHERE 1");
    if (!nominativo.isEmpty())
        testo += QStringLiteral(" AND nominativo = :n");
    // The row-value comparison gives keyset paging: only rows strictly before the bookmark in
    // (inizio, id) order, matching the descending sort. Rows that share one inizio are split
    // across pages without loss or repetition.
    if (dopo.valido)
        testo += QStringLiteral(" AND (inizio, id) < (:i, :id)");
    testo += QStringLiteral(" ORDER BY inizio DESC, id DESC LIMIT :quante");
    QSqlQuery q(db_);
    // Forward-only lets the driver stream rows instead of caching them for backward seeks.
    q.setForwardOnly(true);
    q.prepare(testo);
    if (!nominativo.isEmpty())
        q.bindValue(QStringLiteral(":n"), nominativo);
    if (dopo.valido) {
        q.bindValue(QStringLiteral(":i"), dopo.inizio);
        q.bindValue(QStringLiteral(":id"), dopo.id);
    }
    // SQLite treats a negative LIMIT as no limit, so any negative quante returns every matching
    // row; zero returns none.
    q.bindValue(QStringLiteral(":quante"), quante < 0 ? -1 : quante);
    if (!q.exec()) {
        esito.motivo = motivoQuery(q);
        return esito;
    }
    while (q.next()) {
        Trasmissione t;
        t.id = q.value(0).toLongLong();
        t.inizio = q.value(1).toLongLong();
        t.durata = q.value(2).toLongLong();
        t.nominativo = q.value(3).toString();
        t.tipo = q.value(4).toInt();
        t.conferenza = q.value(5).toString();
        t.operatore = q.value(6).toString();
        t.qth = q.value(7).toString();
        esito.valore.append(std::move(t));
    }
    return esito;
}

Lettore::Esito<QList<Presenza>> Lettore::presenze(QDate giorno, const QString& nominativo) {
    Esito<QList<Presenza>> esito;
    if (esito.motivo = apri(); !esito.motivo.isEmpty())
        return esito;
    // a and b are local midnight and the next one; both halves of the query clip sessions to these
    // bounds.
    const auto [a, b] = limitiGiorno(giorno);
    // The sessions begun that day, and those begun earlier and still going at
    // its start: two index ranges. Written as one OR, the planner walks every
    // session in call-sign order instead.
    const QString filtro =
        nominativo.isEmpty() ? QString() : QStringLiteral(" AND nominativo = :n");
    // Each session contributes only its part inside the day: MAX(primo, a) to MIN(ultimo, b).
    // Grouping then gives, per call sign, the earliest clipped start, the latest clipped end and
    // the summed milliseconds. arg replaces both %1 markers with the same filter.
    QString testo =
        QStringLiteral("SELECT nominativo, MIN(p), MAX(u), SUM(u - p) FROM ("
                       "SELECT nominativo, MAX(primo, :a) AS p, MIN(ultimo, :b) AS u FROM presenze "
                       "WHERE primo >= :a AND primo < :b%1 UNION ALL "
                       "SELECT nominativo, MAX(primo, :a), MIN(ultimo, :b) FROM presenze "
                       "WHERE ultimo >= :a AND primo < :a%1)")
            .arg(filtro);
    testo += QStringLiteral(" GROUP BY nominativo ORDER BY nominativo");
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.prepare(testo);
    q.bindValue(QStringLiteral(":a"), a);
    q.bindValue(QStringLiteral(":b"), b);
    if (!nominativo.isEmpty())
        q.bindValue(QStringLiteral(":n"), nominativo);
    if (!q.exec()) {
        esito.motivo = motivoQuery(q);
        return esito;
    }
    while (q.next()) {
        Presenza p;
        p.nominativo = q.value(0).toString();
        p.primo = q.value(1).toLongLong();
        p.ultimo = q.value(2).toLongLong();
        // Rounds to the nearest minute: 89,999 ms gives 1, and 90,000 ms gives 2.
        p.minuti = (q.value(3).toLongLong() + 30'000) / 60'000;
        esito.valore.append(std::move(p));
    }
    return esito;
}

// q is prepared again here, and attivita prepares it once more afterwards for the runs query.
bool Lettore::fasceDa(QSqlQuery& q, QList<Fascia>& fasce, QString& motivo) {
    // One indexed range per period: local days are not all 24 hours long.
    q.prepare(QStringLiteral("SELECT COUNT(*), TOTAL(durata) FROM trasmissioni "
                             "WHERE inizio >= :a AND inizio < :b"));
    for (Fascia& f : fasce) {
        q.bindValue(QStringLiteral(":a"), f.inizio);
        q.bindValue(QStringLiteral(":b"), f.fine);
        // An aggregate query always yields one row, so a missing row is treated as a failure, like
        // a failed exec.
        if (!q.exec() || !q.next()) {
            motivo = motivoQuery(q);
            return false;
        }
        f.trasmissioni = q.value(0).toInt();
        f.durata = qint64(q.value(1).toDouble());
    }
    return true;
}

// Fills both sets of bars, then loads every run overlapping the span of either set and computes
// each bar's coverage up to adesso.
Lettore::Esito<Attivita> Lettore::attivita(const QDateTime& adesso) {
    Esito<Attivita> esito;
    if (esito.motivo = apri(); !esito.motivo.isEmpty())
        return esito;
    Attivita& a = esito.valore;
    a.ore = fasceOre(adesso);
    a.giorni = fasceGiorni(adesso);
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!fasceDa(q, a.ore, esito.motivo) || !fasceDa(q, a.giorni, esito.motivo))
        return esito;
    // The thirty days begin long before the 24 hours; the span taken is the union of both sets.
    const qint64 dal = std::min(a.ore.first().inizio, a.giorni.first().inizio);
    const qint64 al = std::max(a.ore.last().fine, a.giorni.last().fine);
    // Selects runs overlapping [dal, al): those that ended at or after dal and started before al.
    q.prepare(
        QStringLiteral("SELECT inizio, fine FROM esecuzioni WHERE fine >= :a AND inizio < :b"));
    q.bindValue(QStringLiteral(":a"), dal);
    q.bindValue(QStringLiteral(":b"), al);
    if (!q.exec()) {
        esito.motivo = motivoQuery(q);
        return esito;
    }
    QList<QPair<qint64, qint64>> esecuzioni;
    while (q.next())
        esecuzioni.append({q.value(0).toLongLong(), q.value(1).toLongLong()});
    // Coverage stops at adesso, so the current hour and the current day count only their elapsed
    // part.
    calcolaCopertura(a.ore, esecuzioni, adesso.toMSecsSinceEpoch());
    calcolaCopertura(a.giorni, esecuzioni, adesso.toMSecsSinceEpoch());
    return esito;
}

Lettore::Esito<QStringList> Lettore::osservati() {
    Esito<QStringList> esito;
    if (esito.motivo = apri(); !esito.motivo.isEmpty())
        return esito;
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT nominativo FROM osservati ORDER BY nominativo"))) {
        esito.motivo = motivoQuery(q);
        return esito;
    }
    while (q.next())
        esito.valore.append(q.value(0).toString());
    return esito;
}

// Runs on the worker thread and calls this reader's own queries directly. The file is written
// through QSaveFile, so the target is replaced only at commit; a return before commit discards the
// partial file.
Lettore::Esito<qint64> Lettore::esporta(Interrogazioni::Vista vista, const QString& nominativo,
                                        QDate giorno, const QDateTime& adesso,
                                        const QString& percorso) {
    Esito<qint64> esito;
    QSaveFile file(percorso);
    if (!file.open(QIODevice::WriteOnly)) {
        esito.motivo = Testi::esportazioneFallita.arg(percorso, file.errorString());
        return esito;
    }
    qint64 righe = 0;
    auto scrivi = [&](const QStringList& campi) { file.write(Csv::riga(campi)); };
    switch (vista) {
    case Interrogazioni::Vista::Ultimi: {
        scrivi(Testi::colonneUltimi);
        // Page by page: a year of transmissions never sits in memory at once.
        Segnalibro dopo;
        for (;;) {
            // Pages of 5000 rows; each page starts strictly before the last row of the previous
            // one.
            auto pagina = ultimi(nominativo, dopo, 5000);
            if (!pagina.motivo.isEmpty()) {
                esito.motivo = pagina.motivo;
                return esito;
            }
            for (const Trasmissione& t : pagina.valore)
                scrivi({testoOra(t.inizio), t.nominativo, t.operatore, t.qth, t.conferenza,
                        testoDurata(t.durata)});
            righe += pagina.valore.size();
            // A short page is the last. When the total is an exact multiple of 5000, one more
            // query returns an empty page and ends the loop.
            if (pagina.valore.size() < 5000)
                break;
            dopo = {pagina.valore.last().inizio, pagina.valore.last().id, true};
        }
        break;
    }
    case Interrogazioni::Vista::Presenze: {
        auto p = presenze(giorno, nominativo);
        if (!p.motivo.isEmpty()) {
            esito.motivo = p.motivo;
            return esito;
        }
        // The header is written only after the query has succeeded, unlike Ultimi, whose header
        // precedes the first page.
        scrivi(Testi::colonnePresenze);
        for (const Presenza& r : p.valore)
            scrivi(
                {r.nominativo, testoOra(r.primo), testoOra(r.ultimo), QString::number(r.minuti)});
        righe = p.valore.size();
        break;
    }
    case Interrogazioni::Vista::Attivita: {
        auto a = attivita(adesso);
        if (!a.motivo.isEmpty()) {
            esito.motivo = a.motivo;
            return esito;
        }
        scrivi(Testi::colonneAttivita);
        // Hourly bars come first, then daily bars, each row tagged with its period's label.
        for (const auto& [nome, fasce] : {std::pair{Testi::periodoOra, &a.valore.ore},
                                          std::pair{Testi::periodoGiorno, &a.valore.giorni}}) {
            for (const Fascia& f : *fasce) {
                // Time on air is rounded to the nearest minute and coverage to a whole percentage:
                // copertura 0.666 gives 67.
                scrivi({nome, testoOra(f.inizio), QString::number(f.trasmissioni),
                        QString::number((f.durata + 30'000) / 60'000),
                        QString::number(qRound(f.copertura * 100))});
                ++righe;
            }
        }
        break;
    }
    }
    if (!file.commit()) {
        esito.motivo = Testi::esportazioneFallita.arg(percorso, file.errorString());
        return esito;
    }
    esito.valore = righe;
    return esito;
}

// ---- The front, on the caller's thread ----

Interrogazioni::Interrogazioni(const QString& percorsoFile, QObject* parent)
    : QObject(parent)
    , lettore_(new Lettore(percorsoFile)) {
    // Registered so that queued signal connections can copy these types between threads.
    qRegisterMetaType<QList<Trasmissione>>();
    qRegisterMetaType<QList<Presenza>>();
    qRegisterMetaType<Attivita>();
    thread_.setObjectName(QStringLiteral("registro-lettura"));
    // From here on every Lettore method runs on thread_, reached only through queued invokeMethod
    // calls.
    lettore_->moveToThread(&thread_);
    // The connection belongs to the worker thread: it is closed there too.
    connect(&thread_, &QThread::finished, lettore_, &QObject::deleteLater);
    // Low priority keeps long queries from competing with the caller's thread for the processor.
    thread_.start(QThread::LowPriority);
}

// Waiting ensures no query is still running on the worker when thread_ is destroyed together with
// this object.
Interrogazioni::~Interrogazioni() {
    thread_.quit();
    thread_.wait();
}

namespace {

// Runs the work on the reader's thread; the answer or the reason goes out as
// a signal, queued to whoever listens.
template <typename Lavoro, typename Risposta>
void sulLettore(Lettore* lettore, Interrogazioni* fronte, int n, Lavoro lavoro, Risposta risposta) {
    // The lambda, with its captured arguments, is copied into the queued event. Requests run one
    // at a time, in the order they were queued, because a single thread serves them.
    QMetaObject::invokeMethod(
        lettore,
        [=] {
            auto esito = lavoro(lettore);
            // Emitted from the worker thread; receivers that live on other threads get it queued.
            if (!esito.motivo.isEmpty())
                emit fronte->errore(n, esito.motivo);
            else
                risposta(esito.valore);
        },
        Qt::QueuedConnection);
}

} // namespace

// ultima_ is touched only on the caller's thread. The number returned here is the one the answer
// or errore will carry.
int Interrogazioni::ultimi(const QString& nominativo, Segnalibro dopo, int quante) {
    const int n = ++ultima_;
    sulLettore(
        lettore_, this, n, [=](Lettore* l) { return l->ultimi(nominativo, dopo, quante); },
        [this, n](const QList<Trasmissione>& r) { emit ultimiPronti(n, r); });
    return n;
}

int Interrogazioni::presenze(QDate giorno, const QString& nominativo) {
    const int n = ++ultima_;
    sulLettore(
        lettore_, this, n, [=](Lettore* l) { return l->presenze(giorno, nominativo); },
        [this, n](const QList<Presenza>& r) { emit presenzePronte(n, r); });
    return n;
}

int Interrogazioni::attivita(const QDateTime& adesso) {
    const int n = ++ultima_;
    sulLettore(
        lettore_, this, n, [=](Lettore* l) { return l->attivita(adesso); },
        [this, n](const Attivita& a) { emit attivitaPronta(n, a); });
    return n;
}

int Interrogazioni::osservati() {
    const int n = ++ultima_;
    sulLettore(
        lettore_, this, n, [](Lettore* l) { return l->osservati(); },
        [this, n](const QStringList& r) { emit osservatiPronti(n, r); });
    return n;
}

int Interrogazioni::esporta(Vista vista, const QString& nominativo, QDate giorno,
                            const QDateTime& adesso, const QString& percorso) {
    const int n = ++ultima_;
    sulLettore(
        lettore_, this, n,
        [=](Lettore* l) { return l->esporta(vista, nominativo, giorno, adesso, percorso); },
        [this, n](qint64 righe) { emit esportato(n, righe); });
    return n;
}

// Local wall-clock time to the second, the form the window and the CSV columns use.
QString testoOra(qint64 ms) {
    return locale(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString testoDurata(qint64 ms) {
    // Rounds to the nearest second. 59,500 ms is 60 s and prints 1:00. 3,599,400 ms is 3599 s and
    // prints 59:59. 3,600,000 ms prints 1:00:00.
    const qint64 s = (ms + 500) / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace Consulta
