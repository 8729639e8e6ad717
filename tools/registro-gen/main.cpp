// cvn-registro-gen FILE [--trasmissioni N] [--presenze N] [--giorni N] [--fine yyyy-MM-dd]
//                       [--seme N] [--schema DIR]
//
// Writes a busy register into FILE (replaced if present): the monitor's runs
// over most of the given days, transmissions and presence sessions of a few
// thousand stations inside those runs, busier in the evening. One transaction,
// prepared statements: a million rows take seconds. The same seed gives the
// same file.

#include "register/schemaregistro.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// One generated station: tipo is 0 for a personal call and 1 for a repeater, and peso is its
// relative chance of being drawn as the sender of a transmission or the owner of a presence
// session.
struct Stazione {
    QString nominativo;
    int tipo = 0;
    QString operatore;
    QString qth;
    QString frequenza = QStringLiteral(""); // a null text would bind as NULL
    QString conferenza;
    double peso = 1;
};

const char* nomi[] = {"Mario",   "Giuseppe", "Antonio", "Franco",   "Luca",    "Paolo",
                      "Stefano", "Roberto",  "Nicolò",  "Andrea",   "Marco",   "Fabrizio",
                      "Sergio",  "Claudio",  "Enrico",  "Gianluca", "Daniela", "Simona",
                      "Elena",   "Mattia",   "Pietro",  "Raffaele", "Michele", "Carlo"};
const char* citta[] = {"Roma (RM)",
                       "Latina (LT)",
                       "Frosinone (FR)",
                       "Viterbo (VT)",
                       "Rieti (RI)",
                       "Napoli (NA)",
                       "Firenze (FI)",
                       "Pescara (PE)",
                       "L'Aquila (AQ)",
                       "Perugia (PG)",
                       "Forlì (FC)",
                       "Cantù (CO)",
                       "Civitavecchia, porto (RM)",
                       "Terni (TR)",
                       "Bari (BA)",
                       "Ancona (AN)",
                       "Cassino (FR)",
                       "Tivoli (RM)",
                       "Aprilia (LT)",
                       "Sora (FR)"};
// Picked with g() % 8, not std::size, so this literal has to follow the number of mountains
// listed.
const char* monti[] = {"Monte Cavo",       "Monte Terminillo", "Monte Gennaro", "Colle San Marco",
                       "Monte Semprevisa", "Monte Cairo",      "Monte Cimino",  "Monte Amiata"};
const char* prefissi[] = {"IK", "IZ", "IW", "IU", "I", "IS", "IT9"};
// Index 0 is also the conference every run's collegamenti row records; a station gets it with
// chance 0.7, and otherwise gets index 1 or 2 with chance 0.15 each.
const QString conferenze[] = {QStringLiteral("*VESTORA*"), QStringLiteral("*PORTEL*"),
                              QStringLiteral("*MONTARGO*")};

// Each of the n letters comes from its own draw of g, uniform over 'A' to 'Z'.
QString lettere(std::mt19937& g, int n) {
    std::uniform_int_distribution<int> l('A', 'Z');
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(l(g));
    return s;
}

// Returns exactly quante stations with distinct call signs; a repeated call is dropped and drawn
// again, so the loop ends only once enough unique ones exist. About 86% are personal calls and 14%
// repeaters.
std::vector<Stazione> stazioni(std::mt19937& g, int quante) {
    std::vector<Stazione> v;
    QSet<QString> visti;
    std::uniform_int_distribution<int> cifra(0, 9);
    std::uniform_real_distribution<double> u(0, 1);
    while (int(v.size()) < quante) {
        Stazione s;
        const double r = u(g);
        if (r < 0.86) {
            s.tipo = 0;
            // Prefix, one digit, then two or three letters, e.g. "IZ" + "4" + "KQ" gives IZ4KQ.
            s.nominativo = QString::fromLatin1(prefissi[g() % std::size(prefissi)]) +
                           QString::number(cifra(g)) + lettere(g, 2 + int(g() % 2));
            s.operatore = QString::fromUtf8(nomi[g() % std::size(nomi)]);
        } else {
            s.tipo = 1;
            // Repeater call: IR, a digit, two letters, then -L with chance 0.6 or -R.
            s.nominativo = QStringLiteral("IR") + QString::number(cifra(g)) + lettere(g, 2) +
                           (u(g) < 0.6 ? QStringLiteral("-L") : QStringLiteral("-R"));
            s.operatore = QStringLiteral("Ponte di ") + QString::fromUtf8(monti[g() % 8]);
            // 145 MHz with chance 0.7, else 430; the decimals are a multiple of 25 padded to three
            // digits, so g() % 40 = 5 gives "145.125 MHz".
            s.frequenza = QStringLiteral("%1.%2 MHz")
                              .arg(u(g) < 0.7 ? 145 : 430)
                              .arg(int(g() % 40) * 25, 3, 10, QLatin1Char('0'));
        }
        // qth and conferenza are drawn only for accepted calls, so any change to the order of
        // draws here changes the whole output for a given seed.
        if (visti.contains(s.nominativo))
            continue;
        visti.insert(s.nominativo);
        s.qth = QString::fromUtf8(citta[g() % std::size(citta)]);
        s.conferenza = conferenze[u(g) < 0.7 ? 0 : (u(g) < 0.5 ? 1 : 2)];
        // A few stations talk most: weights fall off as in any real network.
        s.peso = 1.0 / std::pow(double(v.size() + 1), 0.8);
        v.push_back(std::move(s));
    }
    // Shuffles which stations carry the heavy weights; each station keeps its own peso.
    std::shuffle(v.begin(), v.end(), g);
    return v;
}

// How busy each hour of the day is, evening first.
constexpr double pesoOra[24] = {0.3, 0.15, 0.1, 0.05, 0.05, 0.1, 0.4, 1.0, 1.4, 1.2, 1.0, 1.0,
                                1.1, 1.0,  0.8, 0.8,  0.9,  1.2, 1.8, 2.2, 2.4, 2.2, 1.6, 0.8};

// Runs one statement; on failure it prints the statement and the driver's error and returns false
// so the caller can stop.
bool esegui(QSqlQuery& q, const QString& testo) {
    if (q.exec(testo))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(testo), qPrintable(q.lastError().text()));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addPositionalArgument(QStringLiteral("file"), QStringLiteral("register file to write"));
    p.addOption({QStringLiteral("trasmissioni"), QStringLiteral("transmissions"),
                 QStringLiteral("n"), QStringLiteral("1000000")});
    p.addOption({QStringLiteral("presenze"), QStringLiteral("presence sessions"),
                 QStringLiteral("n"), QStringLiteral("300000")});
    p.addOption({QStringLiteral("giorni"), QStringLiteral("days"), QStringLiteral("n"),
                 QStringLiteral("365")});
    p.addOption({QStringLiteral("fine"), QStringLiteral("last day (default today)"),
                 QStringLiteral("yyyy-MM-dd")});
    p.addOption({QStringLiteral("seme"), QStringLiteral("random seed"), QStringLiteral("n"),
                 QStringLiteral("2026")});
    p.addOption({QStringLiteral("schema"), QStringLiteral("schema folder"), QStringLiteral("dir"),
                 QStringLiteral(CVN_SCHEMA_DIR)});
    p.addHelpOption();
    p.process(app);
    if (p.positionalArguments().size() != 1)
        p.showHelp(2);
    const QString percorso = p.positionalArguments().first();
    const qint64 nTrasmissioni = p.value(QStringLiteral("trasmissioni")).toLongLong();
    const qint64 nPresenze = p.value(QStringLiteral("presenze")).toLongLong();
    // At least 1, so the day loop below covers at least the final day.
    const int giorni = std::max(1, p.value(QStringLiteral("giorni")).toInt());
    // A missing or unparsable --fine falls back to today.
    QDate fine = QDate::fromString(p.value(QStringLiteral("fine")), Qt::ISODate);
    if (!fine.isValid())
        fine = QDate::currentDate();
    // Every random draw below comes from this one engine in a fixed order, which is what ties the
    // output to the seed.
    std::mt19937 g(p.value(QStringLiteral("seme")).toUInt());
    std::uniform_real_distribution<double> u(0, 1);

    // Removes the database together with its -wal and -shm side files, so nothing from an earlier
    // file at that path stays beside the new one.
    for (const char* coda : {"", "-wal", "-shm"})
        QFile::remove(percorso + QLatin1String(coda));
    QElapsedTimer orologio;
    orologio.start();

    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(percorso);
    if (!db.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlQuery q(db);
    // No journal while the file is written: a failed run leaves a file to delete.
    if (!esegui(q, QStringLiteral("PRAGMA journal_mode=OFF")) ||
        !esegui(q, QStringLiteral("PRAGMA synchronous=OFF")) ||
        !esegui(q, QStringLiteral("PRAGMA cache_size=-262144")))
        return 1;
    // Every schema file in order, as the store's migrations would run them.
    QDir cartella(p.value(QStringLiteral("schema")));
    // Sorted by the integer before the first dot, so "10.sql" runs after "2.sql" even though it
    // sorts first as text; a name with no leading number counts as 0.
    QStringList files = cartella.entryList({QStringLiteral("*.sql")}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return a.section(u'.', 0, 0).toInt() < b.section(u'.', 0, 0).toInt();
    });
    // One transaction covers the schema and every insert until the commit at the end.
    db.transaction();
    for (const QString& f : files) {
        QFile file(cartella.filePath(f));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        for (const QString& istruzione :
             Consulta::istruzioniSchema(QString::fromUtf8(file.readAll())))
            if (!esegui(q, istruzione))
                return 1;
    }
    // user_version becomes the number of schema files applied; the result of this statement is not
    // checked.
    esegui(q, QStringLiteral("PRAGMA user_version=%1").arg(files.size()));

    // Runs: most days from morning to late evening, some days not at all.
    struct Giro {
        qint64 inizio, fine;
    };
    // inizio and fine are milliseconds since the epoch.
    std::vector<Giro> giri;
    const QDate primo = fine.addDays(-(giorni - 1));
    for (QDate d = primo; d <= fine; d = d.addDays(1)) {
        // About 8% of the days get no run.
        if (u(g) < 0.08)
            continue;
        // Starts between 06:00 and 09:00 and ends between 22:00 and 00:30 the next day; u = 0.5
        // gives 07:30 and 23:15.
        const QDateTime a = d.startOfDay().addSecs(qint64((6 + 3 * u(g)) * 3600));
        const QDateTime b = d.startOfDay().addSecs(qint64((22 + 2.5 * u(g)) * 3600));
        giri.push_back({a.toMSecsSinceEpoch(), b.toMSecsSinceEpoch()});
    }
    // Nothing after now: today's run is the one still going.
    const qint64 adesso = QDateTime::currentMSecsSinceEpoch();
    // Drops runs that start within the last minute or later, e.g. today's before its start time or
    // every day after today when --fine lies ahead, then caps the last remaining run at now.
    while (!giri.empty() && giri.back().inizio >= adesso - 60'000)
        giri.pop_back();
    if (!giri.empty())
        giri.back().fine = std::min(giri.back().fine, adesso);
    QSqlQuery qe(db);
    // Each run is stored as concluded, with one collegamenti row for conferenze[0] spanning the
    // whole run.
    qe.prepare(QStringLiteral("INSERT INTO esecuzioni (inizio, fine, conclusa) VALUES (?, ?, 1)"));
    QSqlQuery qc(db);
    qc.prepare(QStringLiteral("INSERT INTO collegamenti (esecuzione, conferenza, inizio, fine) "
                              "VALUES (?, ?, ?, ?)"));
    for (const Giro& giro : giri) {
        qe.addBindValue(giro.inizio);
        qe.addBindValue(giro.fine);
        qe.exec();
        // lastInsertId is read right after qe.exec, so it is the id of the run just inserted.
        qc.addBindValue(qe.lastInsertId());
        qc.addBindValue(conferenze[0]);
        qc.addBindValue(giro.inizio);
        qc.addBindValue(giro.fine);
        qc.exec();
    }

    const std::vector<Stazione> elenco = stazioni(g, 3000);
    std::vector<double> pesi;
    for (const Stazione& s : elenco)
        pesi.push_back(s.peso);
    // Draws a station index with probability proportional to its peso.
    std::discrete_distribution<int> chi(pesi.begin(), pesi.end());
    std::discrete_distribution<int> ora(std::begin(pesoOra), std::end(pesoOra));

    // A moment inside a run, busier in the busy hours.
    auto momento = [&](const Giro& giro) {
        // Rejection sampling: a uniform time in the run is kept with chance pesoOra[h] / 2.4, so
        // 20:00 (2.4) is always kept and 03:00 (0.05) about 2% of the time. The hour is read in
        // local time.
        for (;;) {
            const qint64 t = giro.inizio + qint64(u(g) * double(giro.fine - giro.inizio));
            const int h = QDateTime::fromMSecsSinceEpoch(t).time().hour();
            if (u(g) * 2.4 < pesoOra[h])
                return t;
        }
    };

    QSqlQuery qt(db);
    qt.prepare(QStringLiteral("INSERT INTO trasmissioni (inizio, durata, nominativo, tipo, "
                              "conferenza, operatore, qth, frequenza) VALUES (?,?,?,?,?,?,?,?)"));
    // Shape 1.6, scale 25,000 ms: mean about 40 s, then clamped to 2 s through 10 min.
    std::gamma_distribution<double> durata(1.6, 25'000);
    qint64 scritte = 0;
    for (size_t i = 0; i < giri.size(); ++i) {
        // Spreads the total evenly: 10 over 3 runs gives 3, 3 and 4 (3 − 0, 6 − 3, 10 − 6), which
        // always sums to exactly nTrasmissioni. With no runs nothing is written.
        const qint64 quante = nTrasmissioni * qint64(i + 1) / qint64(giri.size()) -
                              nTrasmissioni * qint64(i) / qint64(giri.size());
        std::vector<qint64> tempi(static_cast<size_t>(quante));
        for (qint64& t : tempi)
            t = momento(giri[i]);
        // Sorted so rows go in time order within each run.
        std::sort(tempi.begin(), tempi.end());
        for (qint64 t : tempi) {
            const Stazione& s = elenco[size_t(chi(g))];
            qt.addBindValue(t);
            qt.addBindValue(std::clamp<qint64>(qint64(durata(g)), 2'000, 600'000));
            qt.addBindValue(s.nominativo);
            qt.addBindValue(s.tipo);
            qt.addBindValue(s.conferenza);
            qt.addBindValue(s.operatore);
            qt.addBindValue(s.qth);
            qt.addBindValue(s.frequenza);
            if (!qt.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(qt.lastError().text()));
                return 1;
            }
            ++scritte;
        }
    }

    // Presence sessions: a station is in one session at a time.
    QSqlQuery qp(db);
    qp.prepare(QStringLiteral(
        "INSERT INTO presenze (nominativo, primo, ultimo, aperta) VALUES (?, ?, ?, 0)"));
    // Earliest time each station may open a new session; 0 means free.
    std::vector<qint64> liberaDa(elenco.size(), 0);
    // Rate 1 / 6,000,000 ms, so stays average 100 minutes.
    std::exponential_distribution<double> permanenza(1.0 / (100.0 * 60'000));
    qint64 sessioni = 0;
    for (size_t i = 0; i < giri.size(); ++i) {
        const qint64 quante = nPresenze * qint64(i + 1) / qint64(giri.size()) -
                              nPresenze * qint64(i) / qint64(giri.size());
        std::vector<qint64> tempi(static_cast<size_t>(quante));
        for (qint64& t : tempi)
            t = momento(giri[i]);
        std::sort(tempi.begin(), tempi.end());
        for (qint64 t : tempi) {
            size_t s = size_t(chi(g));
            // Up to 20 redraws, uniform rather than weighted, looking for a station free at t.
            for (int prova = 0; prova < 20 && liberaDa[s] > t; ++prova)
                s = size_t(g() % elenco.size());
            // Minutes of archives: a session spans whole minutes, at least one.
            const qint64 fineS = std::min(
                adesso, t + std::clamp<qint64>(qint64(permanenza(g)), 60'000, 12 * 3600'000));
            // max keeps a later free time already set; the station stays busy one minute past the
            // end.
            liberaDa[s] = std::max(liberaDa[s], fineS + 60'000);
            qp.addBindValue(elenco[s].nominativo);
            qp.addBindValue(t);
            qp.addBindValue(fineS);
            if (!qp.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(qp.lastError().text()));
                return 1;
            }
            ++sessioni;
        }
    }
    // Nothing is in the file until this commit; an early return skips it.
    if (!db.commit()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    // The store's own mode from here on.
    esegui(q, QStringLiteral("PRAGMA journal_mode=WAL"));
    // Prints the runs, rows written and elapsed seconds from the clock started before the database
    // was opened.
    std::printf("%s: %zu runs, %lld transmissions, %lld presence sessions in %.1f s\n",
                qPrintable(percorso), giri.size(), scritte, sessioni,
                double(orologio.elapsed()) / 1000.0);
    return 0;
}
