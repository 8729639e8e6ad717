#include "e2e.h"

#include "echolink/processes.h"

#include <QFile>
#include <QtTest>

using namespace E2e;

// EchoLink announces its closing: the program shows its stop message at once,
// ends the EchoLink processes left in memory two seconds later, and ends itself
// fifteen seconds later. The EchoLink process here is a copy of /bin/sleep
// named echolink.exe, started by the test.
class TstE2eChiusura : public QObject {
    Q_OBJECT

private slots:
    void chiusuraDiEchoLink();
};

namespace {

QProcess* avviaCopiaDiSleep(const QString& cartella, const QString& nome, QObject* parent) {
    const QString copia = cartella + u'/' + nome;
    if (!QFile::copy(QStringLiteral("/bin/sleep"), copia))
        return nullptr;
    QFile::setPermissions(copia, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto* p = new QProcess(parent);
    p->start(copia, {QStringLiteral("300")});
    return p->waitForStarted(5000) ? p : nullptr;
}

const QString messaggio2 =
    QStringLiteral("Il software principale EchoLink \u00e9 stato chiuso, \u00e9 andato in errore "
                   "oppure \u00e9 rimasto in memoria in forma non corretta.\r\n\r\n"
                   "Questo programmino verr\u00e0 terminato tra qualche secondo...");

} // namespace

void TstE2eChiusura::chiusuraDiEchoLink() {
    // The program ends every echolink.exe of this user: only when the test's
    // own dummy is the only one.
    if (!userProcessesNamed(QStringLiteral("echolink.exe")).isEmpty())
        QSKIP("an echolink.exe of this user is already running");

    Impianto impianto;
    QVERIFY2(impianto.avvia(), qPrintable(impianto.programma.descrizione()));
    Programma& p = impianto.programma;
    QTemporaryDir cartella;
    QProcess* echolink = avviaCopiaDiSleep(cartella.path(), QStringLiteral("echolink.exe"), this);
    QVERIFY(echolink);
    // A process of a similar name is left alone.
    QProcess* simile = avviaCopiaDiSleep(cartella.path(), QStringLiteral("echolink"), this);
    QVERIFY(simile);

    QElapsedTimer tempo;
    tempo.start();
    impianto.simulatore.send("closing 20000\n");

    E2E_ATTENDI(p, campo(s, "LblInfo4.caption").toString() == messaggio2, 2000);
    const QJsonObject s = p.stato();
    QVERIFY(!campo(s, "enabled").toBool());
    QVERIFY(!campo(s, "LblInfo4.hidden").toBool());
    QCOMPARE(campo(s, "LblInfo4.color").toString(), QStringLiteral("#ff0000"));
    QCOMPARE(campo(s, "modoInfo").toInt(), 1);
    QVERIFY(!campo(s, "timer.Timer6").toBool());
    QVERIFY(campo(s, "timer.TimerEsci").toBool());
    QVERIFY(campo(s, "timer.TimerEchoChiuso").toBool());
    QVERIFY(campo(s, "ImageIcon.1.hidden").toBool());
    QCOMPARE(numeroRighe(s), 0);

    // The program lets go of EchoLink at once, so the simulator can finish.
    QVERIFY(impianto.simulatore.waitForStderr(QStringLiteral("the last client has let go"), 5000));
    QCOMPARE(impianto.simulatore.waitForExit(5000), 0);

    // Two seconds later the leftover EchoLink is ended.
    QVERIFY(echolink->waitForFinished(6000));
    const qint64 fineEchoLink = tempo.elapsed();
    qInfo("Closing sent; echolink.exe ended after %lld ms", fineEchoLink);
    QVERIFY2(fineEchoLink >= 1500 && fineEchoLink <= 5000,
             qPrintable(QString::number(fineEchoLink)));
    QCOMPARE(echolink->exitStatus(), QProcess::CrashExit);
    QCOMPARE(simile->state(), QProcess::Running);
    QVERIFY(p.inEsecuzione());

    // Fifteen seconds after the message the program ends, with status 0.
    QCOMPARE(p.attendiUscita(25000), 0);
    const qint64 fine = tempo.elapsed();
    qInfo("Closing sent; the program ended after %lld ms", fine);
    QVERIFY2(fine >= 13500 && fine <= 21000, qPrintable(QString::number(fine)));

    simile->kill();
    simile->waitForFinished(3000);
}

QTEST_GUILESS_MAIN(TstE2eChiusura)
#include "tst_e2e_chiusura.moc"
