// The register file: opening, migrations, damaged files, two writers, no
// write access, retention and the size cap, and what recording leaves in it.

#include "register/registro.h"
#include "testprocess.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One day in milliseconds, the unit of every timestamp here; 10 * giorno is 864 000 000.
constexpr qint64 giorno = 24LL * 3600 * 1000;

// Wall-clock milliseconds since the epoch. Tests that depend on retention place their rows
// relative to this value.
qint64 adesso() {
    return QDateTime::currentMSecsSinceEpoch();
}

// A read connection of the test's own, as the window opens one.
class Lettore {
public:
    // The static counter gives each reader a unique connection name, so several can be open at
    // once. The connection is read-only with a 5 s busy timeout, so it never writes and it waits
    // out a writer's lock.
    explicit Lettore(const QString& percorso)
        : nome_(QStringLiteral("lettore-%1").arg(++n_)) {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome_);
        d.setDatabaseName(percorso);
        d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        // The result of open is not checked here; a failed open shows up later as invalid values
        // or as "error:" rows.
        d.open();
    }
    // The handle returned by database() is a temporary, so no QSqlDatabase copy is still alive
    // when the name is removed.
    ~Lettore() {
        QSqlDatabase::database(nome_, false).close();
        QSqlDatabase::removeDatabase(nome_);
    }
    // Returns the first column of the first row, or an invalid QVariant when the query fails or
    // yields no rows, so toInt() then gives 0.
    QVariant valore(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(nome_, false));
        if (!q.exec(sql) || !q.next())
            return {};
        return q.value(0);
    }
    // Each row's columns are joined with '|', and NULL values print as empty fields, e.g.
    // "5000|4000|I9PROV|0|*VESTORA*|||". A failed query becomes a single "error: ..." line, so a
    // comparison failure shows the SQL error.
    QStringList righe(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(nome_, false));
        QStringList r;
        if (!q.exec(sql))
            return {QStringLiteral("error: ") + q.lastError().text()};
        while (q.next()) {
            QStringList campi;
            for (int i = 0; i < q.record().count(); ++i)
                campi << q.value(i).toString();
            r << campi.join(u'|');
        }
        return r;
    }

private:
    // Shared by all readers and only ever incremented, so connection names never repeat within the
    // process.
    static inline int n_ = 0;
    QString nome_;
};

// A plain SQLite file made outside the store.
bool creaFile(const QString& percorso, const QStringList& sql) {
    // Uses a fixed connection name. The inner scope destroys the QSqlDatabase before
    // removeDatabase runs, and the result is false if the open or any statement failed.
    const QString nome = QStringLiteral("creatore");
    bool ok = true;
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome);
        d.setDatabaseName(percorso);
        ok = d.open();
        for (const QString& s : sql) {
            QSqlQuery q(d);
            // Short-circuit: once ok is false, the remaining statements are not executed.
            ok = ok && q.exec(s);
        }
        d.close();
    }
    QSqlDatabase::removeDatabase(nome);
    return ok;
}

// Opens the register at the current time, then waits up to 20 000 ms for pending writes and
// returns what attendiScritture reports.
bool apriEAttendi(Registro& r) {
    r.apri(adesso());
    return r.attendiScritture(20000);
}

} // namespace

class TestRegistro : public QObject {
    Q_OBJECT
private slots:
    void nuovoFile_data();
    void nuovoFile();
    void versioneFutura();
    void fileGuasto_data();
    void fileGuasto();
    void registrazione();
    void presenzeRiprese();
    void osservati();
    void dueIstanze();
    void bloccatoAllApertura();
    void uccisoInQualsiasiMomento();
    void cartellaSolaLettura();
    void conservazione();
    void limiteDimensione();

private:
    QTemporaryDir dir_;
    // The register's path inside the temporary directory. All tests share this directory, so each
    // test starts with pulisci().
    QString file() const { return dir_.filePath(Registro::nomeFile()); }
    // Removes files and folders alike, because fileGuasto can leave a folder in the register's
    // place as well as .guasto-* copies.
    void pulisci() {
        for (const QString& f :
             QDir(dir_.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFileInfo i(dir_.filePath(f));
            if (i.isDir())
                QDir(i.filePath()).removeRecursively();
            else
                QFile::remove(i.filePath());
        }
    }
};

// ---- Opening and migrations ----

void TestRegistro::nuovoFile_data() {
    QTest::addColumn<QString>("come");
    // In this row there is no file, "vuoto" writes a zero-byte file, and "versione0" makes a valid
    // SQLite file whose user_version is 0.
    QTest::newRow("no file") << "assente";
    QTest::newRow("an empty file") << "vuoto";
    QTest::newRow("a version-0 database without tables") << "versione0";
}

void TestRegistro::nuovoFile() {
    QFETCH(QString, come);
    pulisci();
    if (come == u"vuoto") {
        QFile f(file());
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (come == u"versione0") {
        QVERIFY(creaFile(file(), {QStringLiteral("PRAGMA user_version = 0")}));
    }
    {
        // The scope destroys the register, ending its run, before the file is read back.
        Registro r(file());
        QVERIFY(apriEAttendi(r));
        QCOMPARE(r.stato(), Registro::Stato::Attivo);
        QCOMPARE(r.motivo(), QString());
        QCOMPARE(r.avviso(), QString());
    }
    Lettore l(file());
    // Version 1 is the newest schema this build knows, as the message in versioneFutura also
    // states.
    QCOMPARE(l.valore(QStringLiteral("PRAGMA user_version")).toInt(), 1);
    QCOMPARE(l.valore(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(l.righe(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                    "AND name NOT LIKE 'sqlite%' ORDER BY name")),
             (QStringList{"collegamenti", "esecuzioni", "osservati", "presenze", "trasmissioni"}));
    // The run was recorded and ended.
    QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM esecuzioni WHERE conclusa = 1")).toInt(),
             1);
    // None of the three starting points counts as damage, so nothing is moved aside.
    QVERIFY(QDir(dir_.path()).entryList({QStringLiteral("*.guasto-*")}).isEmpty());
}

void TestRegistro::versioneFutura() {
    pulisci();
    // user_version 7 is higher than schema 1, the newest this build knows.
    QVERIFY(creaFile(file(), {QStringLiteral("CREATE TABLE futuro (x)"),
                              QStringLiteral("PRAGMA user_version = 7")}));
    {
        Registro r(file());
        QVERIFY(apriEAttendi(r));
        QCOMPARE(r.stato(), Registro::Stato::NonDisponibile);
        QCOMPARE(r.motivo(),
                 QStringLiteral("Registro non disponibile: il file %1 \u00e8 stato scritto da una "
                                "versione pi\u00f9 recente del programma (schema 7, questa "
                                "versione arriva allo schema 1); non viene modificato.")
                     .arg(QDir::toNativeSeparators(file())));
        // Events that arrive while the register is unavailable must not write anything.
        r.talker(1000, QStringLiteral("QQ1ABC"), {}, {}, {}, {});
        r.fineRicezione(2000);
        QVERIFY(r.attendiScritture());
    }
    // Left exactly as it was: not moved aside, nothing added.
    QVERIFY(QDir(dir_.path()).entryList({QStringLiteral("*.guasto-*")}).isEmpty());
    Lettore l(file());
    QCOMPARE(l.valore(QStringLiteral("PRAGMA user_version")).toInt(), 7);
    // Only the table creaFile made is present, so no migration touched the file.
    QCOMPARE(l.righe(QStringLiteral("SELECT name FROM sqlite_master")), QStringList{"futuro"});
}

// ---- Damaged files ----

void TestRegistro::fileGuasto_data() {
    QTest::addColumn<QString>("danno");
    QTest::newRow("garbage") << "casuale";
    QTest::newRow("a register torn in the middle") << "strappato";
    QTest::newRow("a folder in its place") << "cartella";
    QTest::newRow("another program's database") << "estraneo";
}

void TestRegistro::fileGuasto() {
    QFETCH(QString, danno);
    pulisci();
    if (danno == u"casuale") {
        QFile f(file());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 64 KiB filled with a fixed arithmetic pattern, identical on every run.
        QByteArray b(64 * 1024, '\0');
        for (qsizetype i = 0; i < b.size(); ++i)
            b[i] = char((i * 7919 + 13) % 251);
        f.write(b);
    } else if (danno == u"strappato") {
        {
            Registro r(file());
            QVERIFY(apriEAttendi(r));
            QStringList molti;
            // 3000 open presences make the file large enough (more than 40 000 bytes, checked
            // below) that tearing its middle lands on data.
            for (int i = 0; i < 3000; ++i)
                molti << QStringLiteral("QQ%1").arg(i, 5, 10, QChar(u'0'));
            r.archivioLetto(adesso(), molti);
            QVERIFY(r.attendiScritture());
        }
        QFile f(file());
        QVERIFY(f.size() > 40000);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Overwrites 8 KiB from the midpoint with a constant byte and leaves the start of the file
        // unchanged.
        f.seek(f.size() / 2);
        f.write(QByteArray(8192, '\xA5'));
    } else if (danno == u"cartella") {
        // A directory with the register's file name, so the path cannot be opened as a database.
        QVERIFY(QDir(dir_.path()).mkdir(Registro::nomeFile()));
    } else {
        // A valid SQLite file with a trasmissioni table of the wrong shape and user_version still
        // 0.
        QVERIFY(creaFile(file(), {QStringLiteral("CREATE TABLE trasmissioni (a, b)")}));
    }

    Registro r(file());
    QVERIFY(apriEAttendi(r));
    QCOMPARE(r.stato(), Registro::Stato::Attivo);
    // The damaged file is renamed to its path plus ".guasto-" plus today's date in yyyy-MM-dd
    // form.
    const QString spostato = file() + QStringLiteral(".guasto-") +
                             QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QVERIFY(QFileInfo::exists(spostato));
    QCOMPARE(r.avviso(), QStringLiteral("Il registro era danneggiato: \u00e8 stato spostato in %1 "
                                        "e ne \u00e8 stato iniziato uno nuovo.")
                             .arg(QDir::toNativeSeparators(spostato)));
    // The fresh file records.
    r.talker(1000, QStringLiteral("QQ1ABC"), QStringLiteral("*PORTEL*"), {}, {}, {});
    r.fineRicezione(3000);
    QVERIFY(r.attendiScritture());
    Lettore l(file());
    // The duration is the end of reception minus the talker's time: 3000 - 1000 = 2000.
    QCOMPARE(l.righe(QStringLiteral("SELECT nominativo, durata FROM trasmissioni")),
             QStringList{"QQ1ABC|2000"});
    QCOMPARE(l.valore(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// ---- What recording leaves ----

void TestRegistro::registrazione() {
    pulisci();
    {
        Registro r(file());
        // The spy is attached before apri, so every write batch is counted.
        QSignalSpy scritto(&r, &Registro::scritto);
        QVERIFY(apriEAttendi(r));
        // Connected to *PORTEL* from 1000; this stretch becomes the single collegamenti row,
        // closed at 140000 by termina.
        r.conferenza(1000, QStringLiteral("*PORTEL*"));
        r.talker(2000, QStringLiteral("QQ5XYZ-L"), QStringLiteral("*PORTEL*"),
                 QStringLiteral("Link Colle"), QStringLiteral("Colle (QQ)"),
                 QStringLiteral("145.500 MHz"));
        // The same call again within one transmission adds no row and does not move its start.
        r.talker(3000, QStringLiteral("QQ5XYZ-L"), QStringLiteral("*PORTEL*"), {}, {}, {});
        // I9PROV is heard through *VESTORA*, then the conference itself is named in the same
        // millisecond: this yields one row for I9PROV, of kind 0.
        r.talker(5000, QStringLiteral("I9PROV"), QStringLiteral("*VESTORA*"), {}, {}, {});
        r.talker(5000, QStringLiteral("*VESTORA*"), QStringLiteral("*PORTEL*"), {}, {}, {});
        // Ends I9PROV's transmission: 9000 - 5000 = 4000.
        r.fineRicezione(9000);
        r.archivioLetto(60000, QStringList{"QQ1ABC", "QQ2DEF"});
        // QQ1ABC is missing, so its session closes with ultimo 60000; QQ2DEF stays open with
        // ultimo moved to 120000.
        r.archivioLetto(120000, QStringList{"QQ2DEF"});
        r.minuto(120500);
        QVERIFY(r.attendiScritture());
        // At least four write batches were signalled; the exact number is not fixed.
        QVERIFY(scritto.count() >= 4);
        // Started after the wait and ended by termina, giving a duration of 140000 - 130000 =
        // 10000.
        r.talker(130000, QStringLiteral("QQ2DEF"), QStringLiteral("*PORTEL*"), {}, {}, {});
        r.termina(140000);
        // Nothing after the end.
        r.talker(150000, QStringLiteral("QQ1ABC"), QStringLiteral("*PORTEL*"), {}, {}, {});
    }
    Lettore l(file());
    // The kind is 1 for the -L call and 0 for plain calls; the blank operator, qth and frequency
    // come out as empty fields.
    QCOMPARE(l.righe(QStringLiteral("SELECT inizio, durata, nominativo, tipo, conferenza, "
                                    "operatore, qth, frequenza FROM trasmissioni ORDER BY id")),
             (QStringList{"2000|3000|QQ5XYZ-L|1|*PORTEL*|Link Colle|Colle (QQ)|145.500 MHz",
                          "5000|4000|I9PROV|0|*VESTORA*|||", "130000|10000|QQ2DEF|0|*PORTEL*|||"}));
    QCOMPARE(l.righe(QStringLiteral(
                 "SELECT nominativo, primo, ultimo, aperta FROM presenze ORDER BY nominativo")),
             (QStringList{"QQ1ABC|60000|60000|0", "QQ2DEF|60000|120000|1"}));
    QCOMPARE(l.righe(QStringLiteral("SELECT conferenza, inizio, fine FROM collegamenti")),
             QStringList{"*PORTEL*|1000|140000"});
    QCOMPARE(l.righe(QStringLiteral("SELECT fine, conclusa FROM esecuzioni")),
             QStringList{"140000|1"});
    // The stretch is tied to the single run row.
    QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM collegamenti c JOIN esecuzioni e ON "
                                     "e.id = c.esecuzione"))
                 .toInt(),
             1);
}

void TestRegistro::presenzeRiprese() {
    pulisci();
    // Times are taken from the current clock, so the second run finds the first run's sessions
    // recent and continues them.
    const qint64 t = adesso();
    {
        Registro r(file());
        QVERIFY(apriEAttendi(r));
        r.archivioLetto(t - 3 * 60000, QStringList{"QQ1ABC", "QQ2DEF"});
        QVERIFY(r.attendiScritture());
    }
    // A run a few minutes later: the sessions go on; one gone is closed.
    {
        Registro r(file());
        QVERIFY(apriEAttendi(r));
        r.archivioLetto(t, QStringList{"QQ1ABC"});
        QVERIFY(r.attendiScritture());
    }
    Lettore l(file());
    // Compares booleans instead of raw times. QQ1ABC's ultimo moved to t and it stays open; QQ2DEF
    // keeps its first time and is closed.
    QCOMPARE(l.righe(QStringLiteral("SELECT nominativo, primo = %1, ultimo = %2, aperta FROM "
                                    "presenze ORDER BY id")
                         .arg(t - 3 * 60000)
                         .arg(t)),
             (QStringList{"QQ1ABC|1|1|1", "QQ2DEF|1|0|0"}));
}

void TestRegistro::osservati() {
    pulisci();
    {
        Registro r(file());
        QSignalSpy presente(&r, &Registro::osservatoPresente);
        QSignalSpy parla(&r, &Registro::osservatoInTrasmissione);
        // Marked before the file is open: kept too.
        r.aggiungiOsservato(QStringLiteral(" qq1abc "));
        QVERIFY(apriEAttendi(r));
        r.aggiungiOsservato(QStringLiteral("QQ2DEF"));
        r.aggiungiOsservato(QStringLiteral("QQ3GHI"));
        // Removal matches regardless of case, so QQ3GHI is gone.
        r.rimuoviOsservato(QStringLiteral("qq3ghi"));
        QVERIFY(r.attendiScritture());
        QCOMPARE(r.osservati(), (QStringList{"QQ1ABC", "QQ2DEF"}));
        QVERIFY(r.osservato(QStringLiteral("qq2def")));

        // QQ9ZZZ is not watched: its session opens without a signal.
        r.archivioLetto(60000, QStringList{"QQ1ABC", "QQ9ZZZ"});
        // QQ2DEF appears, giving the second presence signal; QQ1ABC's session is already open, so
        // it gives none.
        r.archivioLetto(120000, QStringList{"QQ1ABC", "QQ2DEF"});
        r.talker(130000, QStringLiteral("QQ2DEF"), QStringLiteral("*PORTEL*"), {}, {}, {});
        // The same transmission continues, so there is no second signal.
        r.talker(131000, QStringLiteral("QQ2DEF"), QStringLiteral("*PORTEL*"), {}, {}, {});
        r.fineRicezione(132000);
        // A talker that is not watched produces no signal.
        r.talker(133000, QStringLiteral("QQ9ZZZ"), QStringLiteral("*PORTEL*"), {}, {}, {});
        QVERIFY(r.attendiScritture());
        QCOMPARE(presente.count(), 2);
        QCOMPARE(presente.at(0).at(0).toString(), QStringLiteral("QQ1ABC"));
        QCOMPARE(presente.at(1).at(0).toString(), QStringLiteral("QQ2DEF"));
        QCOMPARE(parla.count(), 1);
        // The signal carries the call sign and then the conference.
        QCOMPARE(parla.at(0), (QList<QVariant>{"QQ2DEF", "*PORTEL*"}));
    }
    // A new instance reads the watch list back from the file.
    Registro r(file());
    QVERIFY(apriEAttendi(r));
    QCOMPARE(r.osservati(), (QStringList{"QQ1ABC", "QQ2DEF"}));
}

// ---- Two writers, no write access ----

void TestRegistro::dueIstanze() {
    // Two helper processes write n transmissions each, with different prefixes, into the same file
    // at the same time. All 600 rows, two ended runs and a passing integrity check show that
    // neither lost writes to the other's lock.
    pulisci();
    const int n = 300;
    TestProcess a, b;
    // REGISTRO_PROVA is the helper's path; in "scrivi" mode it takes the file, a count and a
    // call-sign prefix.
    QVERIFY(a.start(QStringLiteral(REGISTRO_PROVA),
                    {"scrivi", file(), QString::number(n), QStringLiteral("QA")}));
    QVERIFY(b.start(QStringLiteral(REGISTRO_PROVA),
                    {"scrivi", file(), QString::number(n), QStringLiteral("QB")}));
    QCOMPARE(a.waitForExit(120000), 0);
    QCOMPARE(b.waitForExit(120000), 0);
    Lettore l(file());
    QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM trasmissioni WHERE nominativo LIKE "
                                     "'QA%'"))
                 .toInt(),
             n);
    QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM trasmissioni WHERE nominativo LIKE "
                                     "'QB%'"))
                 .toInt(),
             n);
    QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM esecuzioni WHERE conclusa = 1")).toInt(),
             2);
    QCOMPARE(l.valore(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// Another instance holding the write lock a little longer than the busy
// timeout while this one opens: the store waits its turn, as writes do,
// rather than running the whole session without the register.
void TestRegistro::bloccatoAllApertura() {
    pulisci();
    {
        Registro r(file());
        QVERIFY(apriEAttendi(r));
    }
    // The promise tells the main thread that the exclusive lock is held before the register tries
    // to open.
    std::promise<bool> preso;
    std::future<bool> lockPreso = preso.get_future();
    std::thread altro([&] {
        const QString nome = QStringLiteral("altra-istanza");
        {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome);
            d.setDatabaseName(file());
            QSqlQuery q(d);
            // BEGIN EXCLUSIVE holds SQLite's write lock until the COMMIT below.
            const bool ok = d.open() && q.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            preso.set_value(ok);
            // 450 ms is longer than the 300 ms attesaBloccoMs set below, so one busy wait alone
            // cannot succeed.
            std::this_thread::sleep_for(std::chrono::milliseconds(450));
            q.exec(QStringLiteral("COMMIT"));
            d.close();
        }
        QSqlDatabase::removeDatabase(nome);
    });
    QVERIFY(lockPreso.get());
    Registro::Limiti limiti;
    limiti.attesaBloccoMs = 300;
    // The wait for the lock is lowered to 300 ms so that the other thread's lock outlasts it.
    Registro r(file(), limiti);
    const bool aperto = apriEAttendi(r);
    // The thread is joined before any check can return from the test, so a failing QVERIFY never
    // leaves a joinable std::thread to be destroyed.
    altro.join();
    QVERIFY(aperto);
    QCOMPARE(r.stato(), Registro::Stato::Attivo);
    QCOMPARE(r.motivo(), QString());
}

// Rows accumulate over the rounds: round k expects k + 1 run rows and at least 40 * (k + 1)
// transmissions, yet always exactly 1500 open presences.
void TestRegistro::uccisoInQualsiasiMomento() {
    pulisci();
    // Killed at moments spread over the writer's rounds: each time the file
    // is whole and holds whole archives only.
    for (int volta = 0; volta < 6; ++volta) {
        TestProcess p;
        QVERIFY(p.start(QStringLiteral(REGISTRO_PROVA), {"senza-fine", file()}));
        QByteArray uscita;
        QVERIFY(p.waitUntil(
            [&] {
                uscita += p.process().readAllStandardOutput();
                // The kill waits until the helper reports "giro 1", so at least one full round is
                // committed first.
                return uscita.contains("giro 1\n");
            },
            60000));
        // The delay before the kill grows 0, 7, 14 ... 35 ms, so each round hits a different point
        // in the writer's cycle.
        QTest::qWait(7 * volta);
        p.kill();
        p.waitForExit(5000);
        Lettore l(file());
        QCOMPARE(l.valore(QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
        // Exactly 1500 open sessions means each archive was written entirely or not at all.
        QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM presenze WHERE aperta = 1")).toInt(),
                 1500);
        QVERIFY(l.valore(QStringLiteral("SELECT count(*) FROM trasmissioni")).toInt() >=
                40 * (volta + 1));
        // Each killed run still leaves its own row.
        QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM esecuzioni")).toInt(), volta + 1);
    }
}

void TestRegistro::cartellaSolaLettura() {
    // A folder of its own the writer may enter but not write into; root
    // writes anywhere, so the writer then runs as nobody.
    QTemporaryDir d;
    const QString cartella = d.filePath(QStringLiteral("dati"));
    QVERIFY(QDir().mkdir(cartella));
    // Root ignores directory permissions, so in that case the writer must run under another user.
    const bool root = ::geteuid() == 0;
    // The parent gets 0755 so that an unprivileged writer can still reach the folder.
    QVERIFY(::chmod(QFile::encodeName(d.path()).constData(), 0755) == 0);
    // 0555 lets the writer enter and list the folder but not create files in it.
    QVERIFY(::chmod(QFile::encodeName(cartella).constData(), 0555) == 0);
    const QString registro = cartella + QStringLiteral("/") + Registro::nomeFile();

    TestProcess p;
    if (root) {
        // Runs in the child before exec. setgid comes before setuid, since after dropping the uid
        // the gid could no longer change; exit code 9 marks a failed switch and turns into a skip
        // below.
        p.process().setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(9);
        });
    }
    QVERIFY(p.start(QStringLiteral(REGISTRO_PROVA), {"stato", registro}));
    const int esito = p.waitForExit(30000);
    if (root && esito == 9)
        QSKIP("cannot run the writer as nobody here");
    QVERIFY2(esito == 0, qPrintable(p.log()));
    // In "stato" mode the helper prints the state number on the first line and the reason on the
    // second.
    const QStringList uscita = QString::fromUtf8(p.process().readAllStandardOutput()).split(u'\n');
    QCOMPARE(uscita.value(0).toInt(), int(Registro::Stato::NonDisponibile));
    QCOMPARE(uscita.value(1),
             QStringLiteral("Registro non disponibile: la cartella %1 non \u00e8 scrivibile.")
                 .arg(QDir::toNativeSeparators(cartella)));
    // No register file was created in the folder.
    QVERIFY(!QFileInfo::exists(registro));
    // Write permission is restored so that QTemporaryDir can delete the folder.
    QVERIFY(::chmod(QFile::encodeName(cartella).constData(), 0755) == 0);
}

// ---- Retention and the size cap ----

void TestRegistro::conservazione() {
    pulisci();
    const qint64 t = adesso();
    Registro::Limiti limiti;
    // A 10-day retention: the rows from 30 and 11 days ago must go, while those from 9 days and 1
    // day ago stay.
    limiti.conservazioneMs = 10 * giorno;
    {
        Registro r(file(), limiti);
        QVERIFY(apriEAttendi(r));
        for (qint64 g : {30, 11, 9, 1}) {
            r.talker(t - g * giorno, QStringLiteral("QQ%1").arg(g), {}, {}, {}, {});
            r.fineRicezione(t - g * giorno + 1000);
            r.archivioLetto(t - g * giorno, QStringList{QStringLiteral("PP%1").arg(g)});
        }
        QVERIFY(r.attendiScritture());
    }
    // Removed once a day: at the next start and then every interval.
    limiti.intervalloPuliziaMs = 200;
    // The second instance purges when it starts and then every 200 ms.
    Registro r(file(), limiti);
    QVERIFY(apriEAttendi(r));
    Lettore l(file());
    // Only QQ9 and QQ1 remain, listed oldest first.
    QCOMPARE(l.righe(QStringLiteral("SELECT nominativo FROM trasmissioni ORDER BY inizio")),
             (QStringList{"QQ9", "QQ1"}));
    QCOMPARE(l.righe(QStringLiteral("SELECT nominativo FROM presenze ORDER BY primo")),
             (QStringList{"PP9", "PP1"}));
    // Within the run: rows that age past the limit go at the next round.
    r.talker(t - 20 * giorno, QStringLiteral("VECCHIO"), {}, {}, {}, {});
    r.fineRicezione(t - 20 * giorno + 1000);
    QVERIFY(r.attendiScritture());
    // The row is written already 20 days old, then polled for until a periodic round removes it.
    QTRY_COMPARE(l.valore(QStringLiteral("SELECT count(*) FROM trasmissioni WHERE nominativo = "
                                         "'VECCHIO'"))
                     .toInt(),
                 0);
}

// Sixty hourly rounds, each with 200 presences and 40 transmissions carrying every field, are
// written against a 512 KiB cap.
void TestRegistro::limiteDimensione() {
    pulisci();
    Registro::Limiti limiti;
    // 512 * 1024 = 524 288 bytes.
    limiti.dimensioneMassima = 512 * 1024;
    const qint64 t0 = adesso() - 30 * giorno;
    Registro r(file(), limiti);
    QVERIFY(apriEAttendi(r));
    qint64 massimo = 0;
    for (int giro = 0; giro < 60; ++giro) {
        const qint64 t = t0 + giro * 3600 * 1000;
        QStringList presenti;
        for (int i = 0; i < 200; ++i)
            presenti << QStringLiteral("QQ%1-%2").arg(giro).arg(i);
        r.archivioLetto(t, presenti);
        for (int i = 0; i < 40; ++i) {
            r.talker(t + i * 1000, QStringLiteral("TX%1-%2").arg(giro).arg(i),
                     QStringLiteral("*PORTEL*"), QStringLiteral("Operatore di prova"),
                     QStringLiteral("Localit\u00e0 di prova"), QStringLiteral("145.500 MHz"));
            r.fineRicezione(t + i * 1000 + 500);
        }
        QVERIFY(r.attendiScritture());
        // The largest file size seen after any round; it must never exceed the cap.
        massimo = std::max(massimo, QFileInfo(file()).size());
    }
    QVERIFY2(massimo <= limiti.dimensioneMassima, qPrintable(QString::number(massimo)));
    Lettore l(file());
    // The oldest went first; the newest hour is whole.
    QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM trasmissioni WHERE nominativo LIKE "
                                     "'TX0-%'"))
                 .toInt(),
             0);
    // The last round, TX59, keeps all 40 of its transmissions.
    QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM trasmissioni WHERE nominativo LIKE "
                                     "'TX59-%'"))
                 .toInt(),
             40);
    // Each round's call signs are new, so every archive closes the previous 200 sessions; only the
    // latest 200 stay open.
    QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM presenze WHERE aperta = 1")).toInt(),
             200);
    QCOMPARE(l.valore(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

QTEST_GUILESS_MAIN(TestRegistro)
#include "tst_registro.moc"
