// Times the work that runs inside one handler on the window's thread: the
// table build of the download cycle, the node database lookup and the
// station-text analysis.

#include "banco.h"

#include "station/nodedb.h"
#include "station/testostazione.h"

#include <QtTest>

class Bench : public QObject {
    Q_OBJECT

private slots:
    void costruzioneTabella_data();
    void costruzioneTabella();
    void ricercaNodo_data();
    void ricercaNodo();
    void analisiTestoStazione();
};

void Bench::costruzioneTabella_data() {
    QTest::addColumn<int>("record");
    for (int n : {1000, 10000, 32767})
        QTest::newRow(qPrintable(QString::number(n))) << n;
}

void Bench::costruzioneTabella() {
    QFETCH(int, record);
    Banco banco;
    auto w = banco.carica();
    QByteArray archivio;
    archivio.reserve(qsizetype(record) * 102);
    const char* conferenze[] = {"*VESTORA*", "*PORTEL*", "*MONTARGO*"};
    for (int i = 0; i < record; ++i)
        archivio += recordUC(QStringLiteral("QQ%1%2").arg(i).arg(i % 7 == 0 ? "-L" : ""),
                             "Operatore", "145.000", "94.8", "-0.6", "Roma (RM)",
                             QString::fromLatin1(conferenze[i % 3]));
    banco.scrivi(QStringLiteral("archiviouc.dat"), archivio);
    w->show();
    QBENCHMARK {
        w->CaricaArchivio();
        // What the user waits for: the rebuilt table on screen.
        QCoreApplication::processEvents();
    }
    QCOMPARE(w->ListViewUC->topLevelItemCount(), record);
}

void Bench::ricercaNodo_data() {
    QTest::addColumn<int>("record");
    QTest::addColumn<bool>("trovato");
    for (int n : {1000, 10000, 100000}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 ultimo").arg(n))) << n << true;
        QTest::newRow(qPrintable(QStringLiteral("%1 assente").arg(n))) << n << false;
    }
}

void Bench::ricercaNodo() {
    QFETCH(int, record);
    QFETCH(bool, trovato);
    QTemporaryDir cartella;
    const QString percorso = cartella.filePath(QStringLiteral("dbcvn.dat"));
    QByteArray db;
    db.reserve(qsizetype(record) * 92);
    for (int i = 0; i < record; ++i)
        db += recordDB(QStringLiteral("QQ%1").arg(i), "Operatore", "145.000", "94.8", "bidir",
                       "Roma (RM)");
    QFile f(percorso);
    f.open(QIODevice::WriteOnly);
    f.write(db);
    f.close();
    const QString chiave = trovato ? QStringLiteral("QQ%1").arg(record - 1) : QStringLiteral("QQX");
    std::optional<RecordDB> r;
    QBENCHMARK {
        r = FindNodeRecord(percorso, chiave);
    }
    QCOMPARE(r.has_value(), trovato);
}

void Bench::analisiTestoStazione() {
    // 100 lines, about 4 KB, the talker line near the end.
    QString testo = QStringLiteral("*PORTEL*\r");
    for (int i = 0; i < 97; ++i)
        testo += QStringLiteral("QQ%1 Stazione numero %1 collegata\r").arg(i, 4, 10, QChar(u'0'));
    testo += QStringLiteral("->*VESTORA* (QQ9XYZ-R Ponte)\r*VESTORA* (QQ9XYZ-R Ponte)\r");
    QVERIFY(testo.size() > 3500 && testo.size() < 4600);
    AnalisiTesto a;
    QBENCHMARK {
        a = analizzaTestoStazione(testo, QStringLiteral("*PORTEL*"), QStringLiteral("*VESTORA*"));
    }
    QVERIFY(a.baseCollegata);
}

QTEST_MAIN(Bench)
#include "bench.moc"
