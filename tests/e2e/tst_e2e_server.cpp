#include "e2e.h"

#include "core/scaricatore.h"
#include "servertest.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/time.h>

using namespace E2e;

// The network's server misbehaving under the running program. Each case
// starts with a good archive already in the program's folder, clicks the fetch
// icon against the faulty server, and checks what the window shows and what
// the folder holds: the archive, or the unavailable state, never a part of one.
class TstE2eServer : public QObject {
    Q_OBJECT

private slots:
    void guastiDelServer_data();
    void guastiDelServer();
    void trasferimentoBloccato();
    void archivioEnorme_data();
    void archivioEnorme();
    void interruzioneDuranteIlTrasferimento_data();
    void interruzioneDuranteIlTrasferimento();
};

namespace {

using Modo = ServerGuasti::Modo;

// A smaller archive than the sample: the first 20 records.
QByteArray archivioNuovo() {
    return archivioCampione().left(20 * 102);
}

QByteArray leggi(const QString& percorso) {
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool scrivi(const QString& percorso, const QByteArray& dati) {
    QFile f(percorso);
    return f.open(QIODevice::WriteOnly) && f.write(dati) == dati.size();
}

const QString nonDisponibile =
    QStringLiteral("Utenti connessi sul C.V.N. (archivio non disponibile)");
const QString avvisoNonDisponibile = QStringLiteral(
    "\rL'archivio Utenti connessi non \u00e8 al momento disponibile sul server VESTORA:\r\r"
    "questo programmino riprover\u00e0 a scaricare l'archivio tra circa un minuto.");

const qsizetype dieciMiB = 10 * 1024 * 1024;

} // namespace

void TstE2eServer::guastiDelServer_data() {
    QTest::addColumn<int>("modo");
    QTest::addColumn<int>("righe");       // rows at the end of the cycle, -1: unavailable
    QTest::addColumn<QByteArray>("file"); // what the folder holds in the end
    QTest::addColumn<bool>("ripresa");    // then a good server: the archive again

    QTest::newRow("404") << int(Modo::Stato404) << -1 << QByteArray() << false;
    QTest::newRow("500") << int(Modo::Stato500) << -1 << QByteArray() << false;
    QTest::newRow("empty body") << int(Modo::Vuoto) << -1 << QByteArray() << false;
    QTest::newRow("body cut (Content-Length)")
        << int(Modo::Troncato) << -1 << QByteArray() << false;
    QTest::newRow("body cut (chunked)") << int(Modo::Chunked) << -1 << QByteArray() << false;
    // Without a length the end of the connection is the end of the body: a
    // cut there cannot be told from a complete answer, and what came is kept.
    QTest::newRow("body cut, no length given")
        << int(Modo::SenzaLunghezza) << righeCampione() / 2
        << archivioCampione().left(archivioCampione().size() / 2) << false;
    QTest::newRow("connection refused") << -1 << -1 << QByteArray() << true;
    // Neither transfer is over when the table is drawn: the old archive stays
    // on screen and in the folder until the new one is whole.
    QTest::newRow("slow body") << int(Modo::Lento) << righeCampione() << archivioNuovo() << false;
    // Served as a good archive: drawn as 102-byte records, the last one padded.
    QTest::newRow("10 MiB of random bytes") << int(Modo::Casuale) << int((dieciMiB + 101) / 102)
                                            << ServerGuasti::casuale(dieciMiB) << true;
}

void TstE2eServer::guastiDelServer() {
    QFETCH(int, modo);
    QFETCH(int, righe);
    QFETCH(QByteArray, file);
    QFETCH(bool, ripresa);

    ServerGuasti server;
    QVERIFY(server.avvia());
    Programma p;
    const QString archivio = p.file(QStringLiteral("archiviouc.dat"));
    const QByteArray vecchio = archivioCampione();
    QVERIFY(scrivi(archivio, vecchio));
    SimProcess sim{DefaultSocket{p.runtime()}};
    QVERIFY(inPortel(sim));
    QVERIFY2(p.avvia(), qPrintable(p.descrizione()));

    if (modo < 0)
        server.chiudi();
    else
        server.imposta(QStringLiteral("archiviouc.dat"),
                       {Modo(modo), modo == int(Modo::Lento) ? archivioNuovo() : vecchio, 4000});
    E2E_ESEGUI(p, "click ImageIcon 1");

    // Whatever the moment, the folder holds a whole file: the old archive, the
    // new one, or the empty file of a failure.
    QElapsedTimer t;
    t.start();
    int letture = 0;
    while (t.elapsed() < 15000 && !cicloFinito(p.stato())) {
        const QByteArray visto = leggi(archivio);
        ++letture;
        QVERIFY2(visto.isEmpty() || visto == vecchio || visto == file,
                 qPrintable(QStringLiteral("a file of %1 bytes").arg(visto.size())));
        QTest::qWait(10);
    }
    const QJsonObject s = p.stato();
    QVERIFY2(cicloFinito(s), qPrintable(p.descrizione()));
    QVERIFY(p.inEsecuzione());
    QVERIFY(!campo(s, "ImageIcon.1.hidden").toBool());
    if (righe < 0) {
        QCOMPARE(numeroRighe(s), 0);
        QCOMPARE(caption(s, 2), nonDisponibile);
        QCOMPARE(campo(s, "LblInfo4.caption").toString(), avvisoNonDisponibile);
        for (int i : {6, 8, 9, 10})
            QCOMPARE(caption(s, i), QString());
        QCOMPARE(caption(s, 4), QString());
    } else {
        QCOMPARE(numeroRighe(s), righe);
        QVERIFY(caption(s, 2).startsWith(QStringLiteral("Utenti connessi sul C.V.N. (archivio ")));
        QVERIFY(caption(s, 2) != nonDisponibile);
        // Every record is counted once, as a user or as a link.
        const int contati =
            caption(s, 8).section(u' ', 0, 0).toInt() + caption(s, 6).section(u' ', 0, 0).toInt();
        QCOMPARE(contati, righe);
    }
    // Both transfers end, and leave their result.
    QTRY_COMPARE_WITH_TIMEOUT(leggi(archivio).size(), file.size(), 10000);
    QVERIFY(leggi(archivio) == file);
    qInfo("%d requests for the archive reached the server; %lld bytes sent; "
          "%d reads of the folder's file, none partial; %d rows shown",
          server.richieste(QStringLiteral("archiviouc.dat")), server.byteInviati(), letture,
          numeroRighe(s));
    if (modo >= 0)
        QCOMPARE(server.richieste(QStringLiteral("archiviouc.dat")), 2);

    if (modo == int(Modo::Lento)) {
        // The new archive, whole, at the next fetch.
        server.imposta(QStringLiteral("archiviouc.dat"), {Modo::Normale, archivioNuovo()});
        E2E_ESEGUI(p, "click ImageIcon 1");
        E2E_ATTENDI(p, cicloFinito(s) && numeroRighe(s) == 20, 15000);
    }
    if (ripresa) {
        if (modo < 0)
            QVERIFY(server.avvia());
        server.imposta(QStringLiteral("archiviouc.dat"), {Modo::Normale, vecchio});
        E2E_ESEGUI(p, "click ImageIcon 1");
        E2E_ATTENDI(p, cicloFinito(s) && numeroRighe(s) == righeCampione(), 15000);
        QCOMPARE(caption(p.stato(), 8), contatoriCampione().user);
    }
}

void TstE2eServer::trasferimentoBloccato() {
    // The program's transfer timeout is 30 s (a slow test waits for it); the
    // same downloader with half a second shows what happens meanwhile.
    ServerGuasti server;
    QVERIFY(server.avvia());
    server.imposta(QStringLiteral("archiviouc.dat"), {Modo::Muto, {}});
    QTemporaryDir cartella;
    const QString destinazione = cartella.filePath(QStringLiteral("archiviouc.dat"));
    QVERIFY(scrivi(destinazione, archivioCampione()));

    ScaricatoreHttp scaricatore(nullptr, [](const QString& nome) {
        LimitiScaricamento limiti = ScaricatoreHttp::limitiPredefiniti(nome);
        limiti.inattivitaMs = 500;
        return limiti;
    });
    QSignalSpy terminati(&scaricatore, &Scaricatore::terminato);
    scaricatore.scarica(
        QUrl(QStringLiteral("http://127.0.0.1:%1/perprogesterni/archiviouc.dat").arg(porta())),
        destinazione);
    QElapsedTimer t;
    t.start();
    while (terminati.isEmpty() && t.elapsed() < 5000) {
        QCOMPARE(leggi(destinazione), archivioCampione());
        QTest::qWait(20);
    }
    QCOMPARE(terminati.size(), 1);
    QVERIFY2(t.elapsed() >= 450, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(terminati.at(0).at(1).toBool(), false);
    QCOMPARE(leggi(destinazione), QByteArray());
    QCOMPARE(server.richieste(QStringLiteral("archiviouc.dat")), 1);
    QCOMPARE(scaricatore.inCorso(), 0);
}

void TstE2eServer::archivioEnorme_data() {
    QTest::addColumn<int>("modo");
    QTest::newRow("500 MB, no length") << int(Modo::Enorme);
    QTest::newRow("500 MB, announced") << int(Modo::EnormeAnnunciato);
}

void TstE2eServer::archivioEnorme() {
    // An archive far beyond any real one fails like any other failed fetch,
    // and the program's memory does not follow the body.
    QFETCH(int, modo);
    ServerGuasti server;
    QVERIFY(server.avvia());
    Programma p;
    const QString archivio = p.file(QStringLiteral("archiviouc.dat"));
    QVERIFY(scrivi(archivio, archivioCampione()));
    SimProcess sim{DefaultSocket{p.runtime()}};
    QVERIFY(inPortel(sim));
    QVERIFY2(p.avvia(), qPrintable(p.descrizione()));
    // A first cycle with the sample: the table drawn, its memory in use.
    E2E_ESEGUI(p, "click ImageIcon 1");
    E2E_ATTENDI(p, cicloFinito(s) && numeroRighe(s) == righeCampione(), 15000);
    const qint64 prima = p.memoriaKiB(true);

    server.imposta(QStringLiteral("archiviouc.dat"), {Modo(modo), {}});
    QElapsedTimer t;
    t.start();
    E2E_ESEGUI(p, "click ImageIcon 1");
    E2E_ATTENDI(p, cicloFinito(s), 15000);
    const qint64 ciclo = t.elapsed();
    const QJsonObject s = p.stato();
    QCOMPARE(caption(s, 2), nonDisponibile);
    QCOMPARE(numeroRighe(s), 0);
    QTRY_COMPARE_WITH_TIMEOUT(p.errori().count(QStringLiteral("il file supera il limite di "
                                                              "16777216 byte")),
                              2, 10000);
    QCOMPARE(leggi(archivio), QByteArray());
    const qint64 dopo = p.memoriaKiB(true);
    qInfo("%lld bytes sent in all; the cycle ended after %lld ms; peak memory %lld KiB before, "
          "%lld KiB after",
          server.byteInviati(), ciclo, prima, dopo);
    // Under AddressSanitizer (the program and the test are built alike) freed
    // memory stays in its quarantine: the figure means nothing there.
    if (!sottoAddressSanitizer)
        QVERIFY2(dopo - prima < 32 * 1024, qPrintable(QString::number(dopo - prima)));

    // Served well again, the next fetch shows the archive.
    server.imposta(QStringLiteral("archiviouc.dat"), {Modo::Normale, archivioCampione()});
    E2E_ESEGUI(p, "click ImageIcon 1");
    E2E_ATTENDI(p, cicloFinito(s) && numeroRighe(s) == righeCampione(), 15000);
}

void TstE2eServer::interruzioneDuranteIlTrasferimento_data() {
    QTest::addColumn<int>("segnale");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

// Ended by a signal while a transfer is half way, the program leaves no
// temporary file; what an earlier killed run left is removed at start, while
// a file another running program may be writing stays.
void TstE2eServer::interruzioneDuranteIlTrasferimento() {
    QFETCH(int, segnale);
    ServerGuasti server;
    QVERIFY(server.avvia());
    Programma p;
    const QString archivio = p.file(QStringLiteral("archiviouc.dat"));
    const QByteArray vecchio = archivioCampione();
    QVERIFY(scrivi(archivio, vecchio));
    const QString abbandonato = p.file(QStringLiteral(".archiviouc.dat.q0a1.tmp"));
    const QString altrui = p.file(QStringLiteral(".dbcvn.dat.b2.tmp"));
    QVERIFY(scrivi(abbandonato, "resto"));
    QVERIFY(scrivi(altrui, "in corso"));
    struct timeval tempi[2];
    gettimeofday(&tempi[0], nullptr);
    tempi[0].tv_sec -= 3600;
    tempi[1] = tempi[0];
    QVERIFY(::utimes(QFile::encodeName(abbandonato).constData(), tempi) == 0);
    const auto temporanei = [&p] {
        return QDir(p.cartella()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
    };

    SimProcess sim{DefaultSocket{p.runtime()}};
    QVERIFY(inPortel(sim));
    QVERIFY2(p.avvia(), qPrintable(p.descrizione()));
    QTRY_COMPARE_WITH_TIMEOUT(temporanei(), QStringList{QStringLiteral(".dbcvn.dat.b2.tmp")}, 5000);

    server.imposta(QStringLiteral("archiviouc.dat"), {Modo::Lento, archivioNuovo(), 20000});
    E2E_ESEGUI(p, "click ImageIcon 1");
    QTRY_VERIFY_WITH_TIMEOUT(temporanei().size() >= 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(server.richieste(QStringLiteral("archiviouc.dat")) >= 1, 5000);
    QTest::qWait(300);
    QElapsedTimer t;
    t.start();
    QVERIFY(::kill(pid_t(p.pid()), segnale) == 0);
    QCOMPARE(p.attendiUscita(5000), 0);
    qInfo("ended %lld ms after the signal; temporary files left: %s", t.elapsed(),
          qPrintable(temporanei().join(u' ')));
    QCOMPARE(temporanei(), QStringList{QStringLiteral(".dbcvn.dat.b2.tmp")});
    QCOMPARE(leggi(archivio), vecchio);
}

QTEST_GUILESS_MAIN(TstE2eServer)
#include "tst_e2e_server.moc"
