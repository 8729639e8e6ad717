#include "e2e.h"

#include <QFile>
#include <QtTest>

using namespace E2e;

// A server that accepts the request and never answers, waited out in full:
// the program keeps showing the archive it has, stays usable, and 30 seconds
// later its transfers give up and leave the empty file of a failure.
class TstE2eServerMuto : public QObject {
    Q_OBJECT

private slots:
    void trasferimentoOltreIlLimite();
};

namespace {

QByteArray leggi(const QString& percorso) {
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TstE2eServerMuto::trasferimentoOltreIlLimite() {
    ServerGuasti server;
    QVERIFY(server.avvia());
    Programma p;
    SimProcess sim{DefaultSocket{p.runtime()}};
    QVERIFY(inPortel(sim));
    QVERIFY2(p.avvia(), qPrintable(p.descrizione()));
    const QString archivio = p.file(QStringLiteral("archiviouc.dat"));

    E2E_ESEGUI(p, "click ImageIcon 1");
    E2E_ATTENDI(p, cicloFinito(s) && numeroRighe(s) == righeCampione(), 15000);
    const QString statoArchivio = caption(p.stato(), 2);

    const QString nome = QStringLiteral("archiviouc.dat");
    server.imposta(nome, {ServerGuasti::Modo::Muto, {}});
    const int primaDelSilenzio = server.richieste(nome);
    E2E_ESEGUI(p, "click ImageIcon 1");
    QElapsedTimer dallaRichiesta;
    while (server.richieste(nome) == primaDelSilenzio)
        QTest::qWait(5);
    dallaRichiesta.start();

    // Neither transfer is over at the fourth tick: the archive on screen and
    // in the folder is the one before.
    E2E_ATTENDI(p, cicloFinito(s), 15000);
    QJsonObject s = p.stato();
    QCOMPARE(numeroRighe(s), righeCampione());
    QCOMPARE(caption(s, 2), statoArchivio);
    QCOMPARE(leggi(archivio), archivioCampione());

    // The window answers meanwhile.
    const int riga = rigaDi(s, QStringLiteral("QQ1ABC"));
    E2E_ESEGUI(p, QStringLiteral("select %1").arg(riga));
    QCOMPARE(
        caption(p.stato(), 4),
        QStringLiteral("QQ1ABC (su Conf.*PORTEL*)\nOperatore: Mario Bellini\nQTH: Torino (TO)\n"));

    // The program's 30-second transfer timeout (a coarse timer: up to 5% early);
    // until then the file is whole.
    int letture = 0;
    while (!leggi(archivio).isEmpty() && dallaRichiesta.elapsed() < 45000) {
        QCOMPARE(leggi(archivio), archivioCampione());
        ++letture;
        QTest::qWait(50);
    }
    const qint64 scadenza = dallaRichiesta.elapsed();
    qInfo("the folder's archive emptied %lld ms after the silent server took the first "
          "request; %d reads before, all whole",
          scadenza, letture);
    QVERIFY2(scadenza >= 28000 && scadenza <= 36000, qPrintable(QString::number(scadenza)));
    QVERIFY(p.inEsecuzione());
    QCOMPARE(numeroRighe(p.stato()), righeCampione());

    // The next fetch, against the same silent server, finds the empty file.
    E2E_ESEGUI(p, "click ImageIcon 1");
    E2E_ATTENDI(p, cicloFinito(s), 15000);
    s = p.stato();
    QCOMPARE(numeroRighe(s), 0);
    QCOMPARE(caption(s, 2),
             QStringLiteral("Utenti connessi sul C.V.N. (archivio non disponibile)"));
    QCOMPARE(server.richieste(nome), primaDelSilenzio + 4);
}

QTEST_GUILESS_MAIN(TstE2eServerMuto)
#include "tst_e2e_server_muto.moc"
