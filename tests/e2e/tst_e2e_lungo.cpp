#include "e2e.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace E2e;

// An hour of the program's life in a few minutes: the demo scenario's traffic
// played sixteen times as fast, sixty supervisor ticks (each one a fetch of the
// archive, every fifth one a check of EchoLink), and the user clicking a call
// sign, the map, a counter and the fetch icon every ten minutes. The timers
// keep their real intervals, so the supervisor's real minutes come on top.
// Its memory must stay flat.
class TstE2eLungo : public QObject {
    Q_OBJECT

private slots:
    void unOraDiTraffico();
};

namespace {

constexpr int accelerazione = 16;
constexpr int minuti = 60;

// The demo scenario with its pauses shortened.
bool scenarioVeloce(const QString& destinazione) {
    QFile origine(scenario(QStringLiteral("demo-portel.scn")));
    QFile file(destinazione);
    if (!origine.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly))
        return false;
    const QRegularExpression attesa(QStringLiteral("^wait (\\d+)$"));
    for (const QByteArray& riga : origine.readAll().split('\n')) {
        const auto m = attesa.match(QString::fromUtf8(riga).trimmed());
        if (m.hasMatch())
            file.write("wait " +
                       QByteArray::number(qMax(20, m.captured(1).toInt() / accelerazione)) + '\n');
        else
            file.write(riga + '\n');
    }
    return true;
}

} // namespace

void TstE2eLungo::unOraDiTraffico() {
    QTemporaryDir cartella;
    const QString traffico = cartella.filePath(QStringLiteral("demo-veloce.scn"));
    QVERIFY(scenarioVeloce(traffico));

    ServerWeb server;
    QVERIFY(server.avvia());
    Programma p;
    SimProcess sim{DefaultSocket{p.runtime()}};
    QVERIFY(sim.start({traffico}));
    QVERIFY(sim.waitForStderr(QStringLiteral("connect *PORTEL*"), 5000));
    QVERIFY2(p.avvia(), qPrintable(p.descrizione()));

    QElapsedTimer tempo;
    tempo.start();
    QList<QPair<int, qint64>> memoria;
    QSet<QString> parlanti;
    for (int minuto = 1; minuto <= minuti; ++minuto) {
        E2E_ESEGUI(p, "tick Timer6");
        E2E_ATTENDI(p, cicloFinito(s) && numeroRighe(s) == righeCampione(), 15000);
        QJsonObject s = p.stato();
        QCOMPARE(campo(s, "confTrovata").toInt(), 1);
        parlanti.insert(campo(s, "nominativoTX").toString());

        if (minuto % 10 == 5) {
            // The user looks around.
            const int riga = rigaDi(s, QStringLiteral("I0TEST"));
            E2E_ESEGUI(p, QStringLiteral("select %1\nclick ImageRegione 2").arg(riga));
            QCOMPARE(campo(p.stato(), "ImageRegione.0.hidden").toBool(), false);
            E2E_ESEGUI(p, "click ImageRegione 1\nclick LabelInfo 6");
            E2E_ESEGUI(p, "click ImageIcon 1");
            E2E_ATTENDI(p, cicloFinito(s) && numeroRighe(s) == righeCampione(), 15000);
        }
        if (minuto == 1 || minuto % 10 == 0) {
            memoria.append({minuto, p.memoriaKiB()});
            qInfo("minute %d: VmRSS %lld KiB, %lld s of real time", minuto, memoria.last().second,
                  tempo.elapsed() / 1000);
        }
    }

    const QJsonObject s = p.stato();
    QVERIFY(p.inEsecuzione());
    QCOMPARE(campo(s, "modoInfo").toInt(), 0);
    QVERIFY(campo(s, "timer.Timer6").toBool());
    // Two fetches per cycle: one cycle a minute and one click every ten
    // minutes, and the supervisor's own real minutes, which go on meanwhile.
    const int cicli = minuti + minuti / 10;
    const int minutiVeri = int(tempo.elapsed() / 57000) + 1;
    const int richieste = server.richieste(QStringLiteral("archiviouc.dat"));
    QVERIFY2(richieste >= 2 * cicli && richieste <= 2 * (cicli + minutiVeri),
             qPrintable(QString::number(richieste)));
    const int testi = int(sim.stderrText().count(QStringLiteral(": text \"")));
    qInfo("%d station texts played, %lld passes of the scenario, talkers seen at the ticks: %s",
          testi, sim.stderrText().count(QStringLiteral(": repeat")),
          qPrintable(QStringList(parlanti.values()).join(u' ')));
    QVERIFY2(testi >= 6 * 50, qPrintable(QString::number(testi)));
    QVERIFY(parlanti.size() >= 3);

    // Flat: the first minutes warm up caches (fonts, pictures, the map);
    // from minute 10 on, the hour adds less than 1 MiB.
    const qint64 primo = memoria.first().second;
    const qint64 decimo = memoria.at(1).second;
    const qint64 ultimo = memoria.last().second;
    const QString figure =
        QStringLiteral("VmRSS %1 KiB at minute 1, %2 at minute 10, %3 at minute %4")
            .arg(primo)
            .arg(decimo)
            .arg(ultimo)
            .arg(minuti);
    QVERIFY(primo > 0);
    QVERIFY2(ultimo - primo < 4096, qPrintable(figure));
    QVERIFY2(ultimo - decimo < 1024, qPrintable(figure));
    E2E_ESEGUI(p, "click ImageIcon 0");
    QCOMPARE(p.attendiUscita(5000), 0);
}

QTEST_GUILESS_MAIN(TstE2eLungo)
#include "tst_e2e_lungo.moc"
