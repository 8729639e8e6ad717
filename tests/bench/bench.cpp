// Times the work that runs inside one handler on the window's thread: the
// table build of the download cycle, the node database lookup and the
// station-text analysis. Also weighs the memory a full table takes.

#include "banco.h"

#include "station/nodedb.h"
#include "station/testostazione.h"

#include <QtTest>

#include <malloc.h>

namespace {

// An archive of `record` stations, one in seven a link, spread over the
// three conferences.
QByteArray archivioDi(int record) {
    QByteArray archivio;
    archivio.reserve(qsizetype(record) * 102);
    const char* conferenze[] = {"*VESTORA*", "*PORTEL*", "*MONTARGO*"};
    for (int i = 0; i < record; ++i)
        archivio += recordUC(QStringLiteral("QQ%1%2").arg(i).arg(i % 7 == 0 ? "-L" : ""),
                             "Operatore", "145.000", "94.8", "-0.6", "Roma (RM)",
                             QString::fromLatin1(conferenze[i % 3]));
    return archivio;
}

// Bytes the allocator has handed out, mapped blocks included.
qint64 heapInUso() {
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

// Resident set size in bytes.
qint64 residente() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> campi = f.readAll().split(' ');
    return campi.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

} // namespace

class Bench : public QObject {
    Q_OBJECT

private slots:
    void costruzioneTabella_data();
    void costruzioneTabella();
    void memoriaTabella_data();
    void memoriaTabella();
    void ricercaNodo_data();
    void ricercaNodo();
    void analisiTestoStazione();
};

void Bench::costruzioneTabella_data() {
    QTest::addColumn<int>("record");
    for (int n : {1000, 10000, 32767, 160000})
        QTest::newRow(qPrintable(QString::number(n))) << n;
}

void Bench::costruzioneTabella() {
    QFETCH(int, record);
    Banco banco;
    banco.controllaModello = false;
    auto w = banco.carica();
    banco.scrivi(QStringLiteral("archiviouc.dat"), archivioDi(record));
    w->show();
    QBENCHMARK {
        w->CaricaArchivio();
        // What the user waits for: the rebuilt table on screen.
        QCoreApplication::processEvents();
    }
    QCOMPARE(w->ListViewUC->numeroRighe(), record);
}

void Bench::memoriaTabella_data() {
    QTest::addColumn<bool>("heap");
    QTest::newRow("160000 heap") << true;
    QTest::newRow("160000 rss") << false;
}

// The memory a table of 160,000 rows, laid out and drawn, holds beyond the
// empty table: the allocator's count of bytes in use, or the resident set.
void Bench::memoriaTabella() {
    QFETCH(bool, heap);
    const int record = 160000;
    Banco banco;
    banco.controllaModello = false;
    auto w = banco.carica();
    const QByteArray archivio = archivioDi(record);
    banco.scrivi(QStringLiteral("archiviouc.dat"), {});
    w->show();
    w->CaricaArchivio();
    QCoreApplication::processEvents();
    QCOMPARE(w->ListViewUC->numeroRighe(), 0);
    banco.scrivi(QStringLiteral("archiviouc.dat"), archivio);

    malloc_trim(0);
    const qint64 prima = heap ? heapInUso() : residente();
    w->CaricaArchivio();
    QCoreApplication::processEvents();
    malloc_trim(0);
    const qint64 dopo = heap ? heapInUso() : residente();
    QCOMPARE(w->ListViewUC->numeroRighe(), record);
    QTest::setBenchmarkResult(qreal(dopo - prima), QTest::BytesAllocated);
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
