// The register's reads on a small file: page order, exact call-sign filter,
// a day's presences clipped at midnight, the chart's periods and the CSV file.

#include "register/csv.h"
#include "register/interrogazioni.h"
#include "registroprova.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Consulta;

namespace {

// Each test writes a fresh SQLite file through RegistroProva inside a block, so the writer object
// is gone before Interrogazioni opens the same path, then asks Interrogazioni for rows. Every
// request returns an integer id, and its answer arrives later as a signal whose first argument is
// that id and whose second is the payload; attendi waits on a QSignalSpy for the matching
// emission. init gives every test function and every data row its own temporary directory, so no
// file carries over. calcolaCopertura and Csv::riga are checked directly, without any file.
const QDate giorno(2026, 3, 10);
using Esecuzioni = QList<QPair<qint64, qint64>>;

} // namespace

// Drives Interrogazioni from the outside only, through its request methods and the signals they
// answer with.
class TstInterrogazioni : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and before each data row. Replacing the pointer
    // destroys the previous QTemporaryDir, which deletes that directory with its database.
    void init();
    void pagineInOrdine_data();
    void pagineInOrdine();
    void filtroEsatto_data();
    void filtroEsatto();
    void presenzeDelGiorno_data();
    void presenzeDelGiorno();
    void csv_data();
    void csv();
    void copertura_data();
    void copertura();
    void attivitaConMonitorSpento();
    void esportaUltimi();
    void fileAssente();
    void fileNonValido();

private:
    // The database path inside the current row's temporary directory. fileAssente relies on
    // nothing having created it yet.
    QString percorso() const { return cartella->filePath(QStringLiteral("registro.sqlite")); }
    // Blocks until the spy has caught the answer to the given request id, then returns its payload
    // converted to T.
    template <typename T> T attendi(QSignalSpy& spia, int richiesta);

    // Held by pointer so that init can replace it with a fresh directory for every row.
    std::unique_ptr<QTemporaryDir> cartella;
};

void TstInterrogazioni::init() {
    cartella = std::make_unique<QTemporaryDir>();
}

// The answer to one request, its second argument.
template <typename T> T TstInterrogazioni::attendi(QSignalSpy& spia, int richiesta) {
    // At most 100 waits of 100 ms, about ten seconds in all. Every caught emission is scanned on
    // every round, so an answer that came before the first wait is still found.
    for (int giro = 0; giro < 100; ++giro) {
        for (const QList<QVariant>& s : std::as_const(spia))
            if (s.at(0).toInt() == richiesta)
                return s.at(1).value<T>();
        // Lets the event loop run so that queued signals can reach the spy. It returns at the next
        // emission or when the 100 ms run out.
        spia.wait(100);
    }
    // Aborts the whole test run rather than returning a default value that could make a comparison
    // pass.
    qFatal("no answer to request %d", richiesta);
}

// Page sizes of 1, 2, 3 and 7 split the seven rows at different places, and 50 fetches them all in
// one page.
void TstInterrogazioni::pagineInOrdine_data() {
    QTest::addColumn<int>("pagina");
    for (int n : {1, 2, 3, 7, 50})
        QTest::addRow("pagine di %d", n) << n;
}

// Pages through the newest rows, passing each page's last row as the bookmark for the next
// request.
void TstInterrogazioni::pagineInOrdine() {
    QFETCH(int, pagina);
    const qint64 t0 = ms(giorno, {12, 0});
    {
        RegistroProva r(percorso());
        // Three at the same millisecond: the later row comes first.
        for (qint64 t : {t0, t0, t0, t0 + 1000, t0 + 2000, t0 - 5000, t0 + 2000})
            r.trasmissione(t, 1000, QStringLiteral("IK0ABC"));
    }
    // The rows get ids 1 to 7 in insertion order. Sorting by start descending, with id descending
    // on ties, gives 7 and 5 (t0+2000), 4, then 3, 2, 1 (t0), and 6 (t0-5000).
    const QList<qint64> attesi = {7, 5, 4, 3, 2, 1, 6};
    Interrogazioni i(percorso());
    QSignalSpy spia(&i, &Interrogazioni::ultimiPronti);
    QList<qint64> visti;
    Segnalibro dopo;
    // Twenty rounds are enough even with a page size of 1: seven pages of one row, then an empty
    // page.
    for (int giro = 0; giro < 20; ++giro) {
        const auto righe = attendi<QList<Trasmissione>>(spia, i.ultimi({}, dopo, pagina));
        for (const Trasmissione& t : righe)
            visti.append(t.id);
        // A short page means no rows are left. With a page size of 7 the first page is full, so
        // the loop ends only after a second, empty page.
        if (righe.size() < pagina)
            break;
        // The bookmark holds the last row's start and id, the two keys the order is built on, so
        // rows sharing a millisecond are neither repeated nor skipped across pages.
        dopo = {righe.last().inizio, righe.last().id, true};
    }
    QCOMPARE(visti, attesi);
}

// Transmissions are listed newest first, so with no filter the five call signs come back in the
// reverse of their insertion order.
void TstInterrogazioni::filtroEsatto_data() {
    QTest::addColumn<QString>("filtro");
    QTest::addColumn<QStringList>("attesi");
    QTest::newRow("tutti") << QString()
                           << QStringList{"IK0ABC-L", "IK0AB", "ik0abc", "IK0ABC", "IK0ABC"};
    QTest::newRow("esatto") << "IK0ABC" << QStringList{"IK0ABC", "IK0ABC"};
    QTest::newRow("minuscole: un altro nominativo") << "ik0abc" << QStringList{"ik0abc"};
    QTest::newRow("prefisso: nessun allargamento") << "IK0AB" << QStringList{"IK0AB"};
    QTest::newRow("con il suffisso") << "IK0ABC-L" << QStringList{"IK0ABC-L"};
    QTest::newRow("più lungo: nessuno") << "IK0ABCD" << QStringList{};
    QTest::newRow("jolly di SQL: testo e basta") << "IK0AB%" << QStringList{};
}

// The filter must match the whole call sign, case included. A prefix, a longer name or an SQL
// wildcard match nothing beyond the identical text.
void TstInterrogazioni::filtroEsatto() {
    QFETCH(QString, filtro);
    QFETCH(QStringList, attesi);
    const qint64 t0 = ms(giorno, {9, 0});
    {
        RegistroProva r(percorso());
        int k = 0;
        // One minute apart, so the newest-first order is unambiguous.
        for (const char* n : {"IK0ABC", "IK0ABC", "ik0abc", "IK0AB", "IK0ABC-L"})
            r.trasmissione(t0 + 60'000 * k++, 1000, QString::fromLatin1(n));
        r.presenza(t0, t0 + 60'000, QStringLiteral("IK0ABC"));
        r.presenza(t0, t0 + 60'000, QStringLiteral("ik0abc"));
    }
    Interrogazioni i(percorso());
    QSignalSpy spia(&i, &Interrogazioni::ultimiPronti);
    QStringList visti;
    for (const Trasmissione& t : attendi<QList<Trasmissione>>(spia, i.ultimi(filtro, {}, 100)))
        visti.append(t.nominativo);
    QCOMPARE(visti, attesi);

    // The presences go through the same call-sign filter as the transmissions.
    QSignalSpy spiaP(&i, &Interrogazioni::presenzePronte);
    QStringList presenti;
    for (const Presenza& p : attendi<QList<Presenza>>(spiaP, i.presenze(giorno, filtro)))
        presenti.append(p.nominativo);
    QStringList presentiAttesi;
    // IK0ABC comes before ik0abc because the uppercase letter sorts lower, which matches the
    // call-sign order of presences.
    for (const QString& n : {QStringLiteral("IK0ABC"), QStringLiteral("ik0abc")})
        if (filtro.isEmpty() || filtro == n)
            presentiAttesi.append(n);
    QCOMPARE(presenti, presentiAttesi);
}

// Each row picks one station from the fixture that presenzeDelGiorno writes for every row, and
// gives its expected first and last time and its minutes within the day.
void TstInterrogazioni::presenzeDelGiorno_data() {
    QTest::addColumn<QString>("nominativo");
    // Empty when the station is not among the day's.
    QTest::addColumn<QString>("primo");
    QTest::addColumn<QString>("ultimo");
    // Minutes counted only inside the day. For C, 08:00-09:00 plus 10:00-10:20 gives 60 + 20 = 80
    // in one row, running from the earliest start to the latest end.
    QTest::addColumn<qint64>("minuti");
    QTest::newRow("dalla sera prima") << "A"
                                      << "2026-03-10 00:00:00"
                                      << "2026-03-10 00:30:00" << qint64(30);
    QTest::newRow("oltre la mezzanotte") << "B"
                                         << "2026-03-10 23:00:00"
                                         << "2026-03-11 00:00:00" << qint64(60);
    QTest::newRow("due sessioni") << "C"
                                  << "2026-03-10 08:00:00"
                                  << "2026-03-10 10:20:00" << qint64(80);
    QTest::newRow("tutto il giorno") << "E"
                                     << "2026-03-10 00:00:00"
                                     << "2026-03-11 00:00:00" << qint64(1440);
    QTest::newRow("il giorno prima") << "F"
                                     << ""
                                     << "" << qint64(0);
    QTest::newRow("dal giorno dopo") << "G"
                                     << ""
                                     << "" << qint64(0);
    QTest::newRow("visto a mezzanotte in punto") << "H"
                                                 << "2026-03-10 00:00:00"
                                                 << "2026-03-10 00:00:00" << qint64(0);
    QTest::newRow("ancora in rete") << "I"
                                    << "2026-03-10 21:15:00"
                                    << "2026-03-10 22:00:00" << qint64(45);
}

// Every row writes the same presences, so each row also checks the full order of the day's list.
void TstInterrogazioni::presenzeDelGiorno() {
    QFETCH(QString, nominativo);
    QFETCH(QString, primo);
    QFETCH(QString, ultimo);
    QFETCH(qint64, minuti);
    const QDate prima = giorno.addDays(-1);
    const QDate dopo = giorno.addDays(1);
    {
        RegistroProva r(percorso());
        // A starts the evening before and is clipped to 00:00, leaving 30 minutes.
        r.presenza(ms(prima, {23, 30}), ms(giorno, {0, 30}), QStringLiteral("A"));
        r.presenza(ms(giorno, {23, 0}), ms(dopo, {1, 0}), QStringLiteral("B"));
        r.presenza(ms(giorno, {8, 0}), ms(giorno, {9, 0}), QStringLiteral("C"));
        r.presenza(ms(giorno, {10, 0}), ms(giorno, {10, 20}), QStringLiteral("C"));
        r.presenza(ms(giorno.addDays(-2), {10, 0}), ms(giorno.addDays(2), {10, 0}),
                   QStringLiteral("E"));
        r.presenza(ms(prima, {10, 0}), ms(prima, {11, 0}), QStringLiteral("F"));
        // G starts exactly at the next midnight, so it falls outside the day. H ends exactly at
        // this day's midnight and is still listed, with 0 minutes.
        r.presenza(ms(dopo, {0, 0}), ms(dopo, {1, 0}), QStringLiteral("G"));
        r.presenza(ms(prima, {22, 0}), ms(giorno, {0, 0}), QStringLiteral("H"));
        r.presenza(ms(giorno, {21, 15}), ms(giorno, {22, 0}), QStringLiteral("I"), true);
    }
    Interrogazioni i(percorso());
    QSignalSpy spia(&i, &Interrogazioni::presenzePronte);
    const auto righe = attendi<QList<Presenza>>(spia, i.presenze(giorno, {}));
    // In call-sign order, each once.
    QStringList ordine;
    for (const Presenza& p : righe)
        ordine.append(p.nominativo);
    // F and G are missing, and C appears once although it has two sessions.
    QCOMPARE(ordine, (QStringList{"A", "B", "C", "E", "H", "I"}));
    const auto trovata = std::find_if(
        righe.begin(), righe.end(), [&](const Presenza& p) { return p.nominativo == nominativo; });
    // An empty expected time means the station must not be listed at all.
    if (primo.isEmpty()) {
        QVERIFY(trovata == righe.end());
        return;
    }
    QVERIFY(trovata != righe.end());
    QCOMPARE(testoOra(trovata->primo), primo);
    QCOMPARE(testoOra(trovata->ultimo), ultimo);
    QCOMPARE(trovata->minuti, minuti);
}

// A field is quoted only when it holds a comma, a double quote, CR or LF. Inner quotes are
// doubled, every record ends with CRLF and text is written as UTF-8.
void TstInterrogazioni::csv_data() {
    QTest::addColumn<QStringList>("campi");
    QTest::addColumn<QByteArray>("atteso");
    QTest::newRow("semplici") << QStringList{"IK0ABC", "12"} << QByteArray("IK0ABC,12\r\n");
    QTest::newRow("virgola") << QStringList{"Roma, centro", "x"}
                             << QByteArray("\"Roma, centro\",x\r\n");
    QTest::newRow("virgolette") << QStringList{"Ponte \"Monte Cavo\""}
                                << QByteArray("\"Ponte \"\"Monte Cavo\"\"\"\r\n");
    QTest::newRow("a capo") << QStringList{"riga 1\nriga 2", "a\r\nb"}
                            << QByteArray("\"riga 1\nriga 2\",\"a\r\nb\"\r\n");
    QTest::newRow("accenti in UTF-8")
        << QStringList{"Forlì", "Nicolò"} << QByteArray("Forl\xc3\xac,Nicol\xc3\xb2\r\n");
    QTest::newRow("vuoti") << QStringList{"", "", ""} << QByteArray(",,\r\n");
    // Spaces, apostrophes and semicolons trigger no quoting, and spaces are not trimmed.
    QTest::newRow("spazi restano") << QStringList{" IK0ABC "} << QByteArray(" IK0ABC \r\n");
    QTest::newRow("apostrofo e punto e virgola")
        << QStringList{"L'Aquila; AQ"} << QByteArray("L'Aquila; AQ\r\n");
}

void TstInterrogazioni::csv() {
    QFETCH(QStringList, campi);
    QFETCH(QByteArray, atteso);
    QCOMPARE(Csv::riga(campi), atteso);
}

// Runs are start and end pairs in milliseconds, and each expected value is the covered fraction of
// one period.
void TstInterrogazioni::copertura_data() {
    QTest::addColumn<Esecuzioni>("esecuzioni");
    QTest::addColumn<QList<double>>("attese");
    // Four periods of 100 ms: [0,100) [100,200) [200,300) [300,400).
    using E = Esecuzioni;
    QTest::newRow("nessuna esecuzione") << E{} << QList<double>{0, 0, 0, 0};
    QTest::newRow("tutto coperto") << E{{-50, 450}} << QList<double>{1, 1, 1, 1};
    QTest::newRow("un buco in mezzo") << E{{0, 150}, {250, 400}} << QList<double>{1, 0.5, 0.5, 1};
    QTest::newRow("due istanze insieme: non due volte")
        << E{{0, 200}, {50, 150}} << QList<double>{1, 1, 0, 0};
    // The overlapping runs are merged before measuring, so the second period is covered from 100
    // to 130, which gives 0.3. The last period counts only up to now, 350, so 320-350 over 50
    // elapsed milliseconds gives 0.6.
    QTest::newRow("in disordine e sovrapposte")
        << E{{320, 360}, {100, 130}, {110, 120}} << QList<double>{0, 0.3, 0, 0.6};
    // Empty runs lying on period boundaries add no coverage.
    QTest::newRow("al confine") << E{{200, 200}, {100, 100}} << QList<double>{0, 0, 0, 0};
    // Now is 350 in every row: of the last period only its first half counts.
    QTest::newRow("il periodo in corso") << E{{0, 325}} << QList<double>{1, 1, 1, 0.5};
}

// Four periods from 0 to 400 with now at 350, so the last period's denominator is its elapsed 50
// ms and not its full 100.
void TstInterrogazioni::copertura() {
    QFETCH(Esecuzioni, esecuzioni);
    QFETCH(QList<double>, attese);
    QList<Fascia> fasce;
    for (qint64 a = 0; a < 400; a += 100)
        fasce.append(Fascia{a, a + 100});
    // Fills each period's copertura field in place.
    calcolaCopertura(fasce, esecuzioni, 350);
    for (int k = 0; k < fasce.size(); ++k)
        QCOMPARE(fasce.at(k).copertura, attese.at(k));
}

// At 15:20 the hour chart covers 24 hours and the day chart 30 days, both ending with the period
// that holds now.
void TstInterrogazioni::attivitaConMonitorSpento() {
    const QDateTime adesso(giorno, {15, 20});
    {
        RegistroProva r(percorso());
        // The monitor ran from 06:00 to 09:30 and from 13:00 on.
        r.esecuzione(ms(giorno, {6, 0}), ms(giorno, {9, 30}));
        r.esecuzione(ms(giorno, {13, 0}), ms(giorno, {15, 20}));
        // Transmissions are filed by their start hour: the one at 08:59:59 counts in hour 8
        // although it ends after 09:00.
        r.trasmissione(ms(giorno, {8, 10}), 90'000, QStringLiteral("IK0ABC"));
        r.trasmissione(ms(giorno, {8, 59, 59}), 30'000, QStringLiteral("IZ0XYZ"));
        r.trasmissione(ms(giorno, {9, 0}), 60'000, QStringLiteral("IK0ABC"));
        r.trasmissione(ms(giorno, {14, 0}), 120'000, QStringLiteral("IK0ABC"));
        // Outside both windows: 25 hours and 31 days ago.
        r.trasmissione(ms(giorno, {14, 0}) - 25 * 3600'000LL, 1000, QStringLiteral("IK0ABC"));
        r.trasmissione(ms(giorno.addDays(-31), {12, 0}), 1000, QStringLiteral("IK0ABC"));
        r.esecuzione(ms(giorno.addDays(-3), {0, 0}), ms(giorno.addDays(-2), {0, 0}));
        r.trasmissione(ms(giorno.addDays(-3), {18, 0}), 600'000, QStringLiteral("IK0ABC"));
    }
    Interrogazioni i(percorso());
    QSignalSpy spia(&i, &Interrogazioni::attivitaPronta);
    // attivita is also answered through its own signal, matched by the request id.
    const auto a = attendi<Attivita>(spia, i.attivita(adesso));
    QCOMPARE(a.ore.size(), 24);
    QCOMPARE(a.giorni.size(), 30);
    // The hours: 16:00 yesterday to 15:00 today, the last one still going.
    QCOMPARE(testoOra(a.ore.first().inizio), QStringLiteral("2026-03-09 16:00:00"));
    QCOMPARE(testoOra(a.ore.last().inizio), QStringLiteral("2026-03-10 15:00:00"));
    // Finds today's period starting at hour h. When none matches, it returns a default Fascia.
    auto ora = [&](int h) {
        for (const Fascia& f : a.ore)
            if (QDateTime::fromMSecsSinceEpoch(f.inizio).date() == giorno &&
                QDateTime::fromMSecsSinceEpoch(f.inizio).time().hour() == h)
                return f;
        return Fascia{};
    };
    QCOMPARE(ora(8).trasmissioni, 2);
    // 90 s plus 30 s from the two transmissions that started in hour 8.
    QCOMPARE(ora(8).durata, 120'000);
    QCOMPARE(ora(8).copertura, 1.0);
    QCOMPARE(ora(9).trasmissioni, 1);
    // The monitor ran from 09:00 to 09:30, half of hour 9.
    QCOMPARE(ora(9).copertura, 0.5);
    QCOMPARE(ora(11).trasmissioni, 0);
    QCOMPARE(ora(11).copertura, 0.0);
    QCOMPARE(ora(14).trasmissioni, 1);
    // The hour still going: covered up to now.
    QCOMPARE(ora(15).copertura, 1.0);
    // The hour starting at 16:00 yesterday had no run.
    QCOMPARE(a.ore.first().copertura, 0.0);
    // The days: today holds today's four, three days ago its own.
    QCOMPARE(a.giorni.last().trasmissioni, 4);
    // 90 + 30 + 60 + 120 seconds, which gives 300 000 ms.
    QCOMPARE(a.giorni.last().durata, 300'000);
    // Index 29 is today, so index 26 is three days ago, the day the run from 00:00 to 00:00 covers
    // fully.
    QCOMPARE(a.giorni.at(26).trasmissioni, 1);
    QCOMPARE(a.giorni.at(26).copertura, 1.0);
    QCOMPARE(a.giorni.at(25).copertura, 0.0);
    int tutte = 0;
    for (const Fascia& f : a.giorni)
        tutte += f.trasmissioni;
    // Six in all: today's four, the one three days ago and the one 25 hours earlier. The one 31
    // days ago lies before the first of the 30 days.
    QCOMPARE(tutte, 6);
}

// Exports the newest-first view to a CSV file, with a header, and the answer is the number of rows
// written.
void TstInterrogazioni::esportaUltimi() {
    {
        RegistroProva r(percorso());
        // 65 400 ms is written as 1:05, minutes and seconds with the fraction dropped. 3 725 000
        // ms is 3725 s, written as 1:02:05 once it reaches an hour.
        r.trasmissione(ms(giorno, {8, 0, 5}), 65'400, QStringLiteral("IK0ABC"),
                       QStringLiteral("Nicolò \"Nico\""), QStringLiteral("Forlì, centro (FC)"));
        r.trasmissione(ms(giorno, {9, 0}), 3'725'000, QStringLiteral("IR0AB-L"),
                       QStringLiteral("Ponte di Monte Cavo"), QStringLiteral("Rocca di Papa"),
                       QStringLiteral("*PORTEL*"));
    }
    Interrogazioni i(percorso());
    QSignalSpy spia(&i, &Interrogazioni::esportato);
    const QString uscita = cartella->filePath(QStringLiteral("uscita.csv"));
    QCOMPARE(
        attendi<qint64>(spia, i.esporta(Interrogazioni::Vista::Ultimi, {}, giorno, {}, uscita)), 2);
    QFile f(uscita);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The operator and QTH fields follow the Csv::riga quoting: doubled quotes and a quoted comma,
    // encoded as UTF-8.
    QCOMPARE(f.readAll(),
             QByteArray("Ora,Nominativo,Operatore,QTH,Conferenza,Durata\r\n"
                        "2026-03-10 09:00:00,IR0AB-L,Ponte di Monte Cavo,Rocca di Papa,*PORTEL*,"
                        "1:02:05\r\n"
                        "2026-03-10 08:00:05,IK0ABC,\"Nicol\xc3\xb2 \"\"Nico\"\"\","
                        "\"Forl\xc3\xac, centro (FC)\",*VESTORA*,1:05\r\n"));
}

// Nothing has written the database path, so the request is answered on the errore signal, carried
// under the same request id.
void TstInterrogazioni::fileAssente() {
    Interrogazioni i(percorso());
    QSignalSpy spia(&i, &Interrogazioni::errore);
    QCOMPARE(attendi<QString>(spia, i.ultimi({}, {}, 10)),
             QStringLiteral("Il registro non è disponibile: il file %1 non esiste ancora.")
                 .arg(percorso()));
}

// 8192 bytes of 'x' can't be read as an SQLite database.
void TstInterrogazioni::fileNonValido() {
    QFile f(percorso());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'x'));
    f.close();
    Interrogazioni i(percorso());
    QSignalSpy spia(&i, &Interrogazioni::errore);
    const QString motivo = attendi<QString>(spia, i.presenze(giorno, {}));
    // Only the fixed opening of the message is compared, since the reason that follows comes from
    // the database layer. On failure the whole message is printed.
    QVERIFY2(motivo.startsWith(QStringLiteral("Il registro non si può leggere: ")),
             qPrintable(motivo));
}

QTEST_GUILESS_MAIN(TstInterrogazioni)
#include "tst_interrogazioni.moc"
