#include "e2e.h"

#include <QtTest>

using namespace E2e;

// The supervisor's first real minute: untouched, the program fetches the
// archive by itself and draws the table. The one test that waits a minute.
class TstE2eMinuto : public QObject {
    Q_OBJECT

private slots:
    void primoMinuto();
};

void TstE2eMinuto::primoMinuto() {
    QElapsedTimer dallAvvio;
    dallAvvio.start();
    Impianto impianto;
    QVERIFY2(impianto.avvia(), qPrintable(impianto.programma.descrizione()));
    Programma& p = impianto.programma;

    // Nothing happens for most of the minute (a 60 s coarse timer may fire 3 s early).
    while (dallAvvio.elapsed() < 55000) {
        const QJsonObject s = p.stato();
        QCOMPARE(numeroRighe(s), 0);
        QCOMPARE(campo(s, "contaMinuti").toInt(), 0);
        QVERIFY(!campo(s, "timer.TimerRilev").toBool());
        QCOMPARE(impianto.server.richieste(QStringLiteral("archiviouc.dat")), 0);
        QTest::qWait(500);
    }

    E2E_ATTENDI(p, numeroRighe(s) == righeCampione(), 25000);
    const qint64 riempita = dallAvvio.elapsed();
    qInfo("table drawn %lld ms after the start", riempita);
    QVERIFY2(riempita >= 59000 && riempita <= 75000, qPrintable(QString::number(riempita)));
    E2E_ATTENDI(p, cicloFinito(s), 5000);
    const QJsonObject s = p.stato();
    QCOMPARE(campo(s, "contaMinuti").toInt(), 1);
    QCOMPARE(impianto.server.richieste(QStringLiteral("archiviouc.dat")), 2);
    QCOMPARE(caption(s, 6), contatoriCampione().link);
    QCOMPARE(caption(s, 8), contatoriCampione().user);
    QVERIFY(caption(s, 2).startsWith(QStringLiteral("Utenti connessi sul C.V.N. (archivio ")));
    QCOMPARE(campo(s, "rigaSelezionata").toInt(), 1);
    QVERIFY2(caption(s, 4).startsWith(nominativiCampione().first() + QStringLiteral(" (su Conf.")),
             qPrintable(caption(s, 4)));
    QVERIFY(campo(s, "timer.Timer6").toBool());
}

QTEST_GUILESS_MAIN(TstE2eMinuto)
#include "tst_e2e_minuto.moc"
