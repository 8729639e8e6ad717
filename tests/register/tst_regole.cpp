// The register's recording rules: sequences of the monitor's events and the
// rows they make.

#include "register/regole.h"

#include <QTest>

using namespace Registrazione;

namespace {

// One event a word group, groups separated by ';':
//   T <ms> <call> [<conference>]   a talker named
//   R <ms>                         receive indicator off
//   D <ms>                         EchoLink disconnected
//   C <ms>                         EchoLink closing
//   A <ms> [<call>,<call>...]      an archive read (no list: an empty one)
//   K <ms> [<conference>]          connected conference (none without a name)
//   M <ms>                         minute tick
//   F <ms>                         program end
QList<Evento> eventi(const QString& testo) {
    // Field 0 chooses the event by its first letter, field 1 is the time, and fields 2 and 3 are
    // optional. value() returns an empty string for a missing field, so "K 4000" has an empty
    // conference.
    QList<Evento> elenco;
    for (const QString& gruppo : testo.split(u';', Qt::SkipEmptyParts)) {
        const QStringList p = gruppo.split(u' ', Qt::SkipEmptyParts);
        Evento e;
        e.quando = p.value(1).toLongLong();
        const QString arg = p.value(2);
        // A letter that is not listed sets no type and leaves whatever Evento defaults to.
        switch (p.value(0).at(0).unicode()) {
        case 'T':
            e.tipo = Evento::Talker;
            e.nominativo = arg;
            e.conferenza = p.value(3);
            // The operator is derived from the call ("op QQ1ABC"), so each row shows which talker
            // event's data was kept.
            e.operatore = QStringLiteral("op ") + arg;
            break;
        case 'R':
            e.tipo = Evento::FineRicezione;
            break;
        case 'D':
            e.tipo = Evento::Disconnessione;
            break;
        case 'C':
            e.tipo = Evento::ChiusuraEchoLink;
            break;
        case 'A':
            e.tipo = Evento::Archivio;
            // "A" with no list yields an empty list.
            e.nominativi = arg.split(u',', Qt::SkipEmptyParts);
            break;
        case 'K':
            e.tipo = Evento::Conferenza;
            e.conferenza = arg;
            break;
        case 'M':
            e.tipo = Evento::Minuto;
            break;
        case 'F':
            e.tipo = Evento::Fine;
            break;
        }
        elenco.append(e);
    }
    return elenco;
}

// The rows, one line each, in the order the events asked for them:
//   start <ms> <call>                         a transmission started
//   tx <start> <duration> <call> <kind> <conference> <operator>
//   open|close <ms> <call>                    presence sessions
//   seen <ms>                                 an archive that counts
//   link <conference> <start> <end>           a connected stretch (open / extended)
//   unlink <conference> <start> <end>         a connected stretch ended
//   run <end> [done]                          the run's end
QStringList righe(const QList<Evento>& sequenza) {
    // One Regole instance handles the whole sequence, so its state carries from event to event.
    // For each event the lines follow a fixed order: finished transmissions, start, archive with
    // opens before closes, unlink, link, run end. The expected lists follow that order.
    Regole regole;
    QStringList r;
    for (const Evento& e : sequenza) {
        const Uscita u = regole.applica(e);
        for (const Trasmissione& t : u.concluse)
            r << QStringLiteral("tx %1 %2 %3 %4 %5 %6")
                     .arg(t.inizio)
                     .arg(t.durata)
                     .arg(t.nominativo)
                     .arg(int(t.tipo))
                     .arg(t.conferenza.isEmpty() ? QStringLiteral("-") : t.conferenza)
                     .arg(t.operatore.isEmpty() ? QStringLiteral("-")
                                                : QString(t.operatore).replace(u' ', u'_'));
        if (u.iniziata)
            r << QStringLiteral("start %1 %2").arg(u.iniziata->inizio).arg(u.iniziata->nominativo);
        if (u.archivio) {
            r << QStringLiteral("seen %1").arg(u.quandoArchivio);
            for (const QString& n : u.aperte)
                r << QStringLiteral("open %1 %2").arg(u.quandoArchivio).arg(n);
            for (const QString& n : u.chiuse)
                r << QStringLiteral("close %1 %2").arg(u.quandoArchivio).arg(n);
        }
        if (u.collegamentoChiuso)
            r << QStringLiteral("unlink %1 %2 %3")
                     .arg(u.collegamentoChiuso->conferenza)
                     .arg(u.collegamentoChiuso->inizio)
                     .arg(u.collegamentoChiuso->fine);
        if (u.collegamentoAperto)
            r << QStringLiteral("link %1 %2 %3")
                     .arg(u.collegamentoAperto->conferenza)
                     .arg(u.collegamentoAperto->inizio)
                     .arg(u.collegamentoAperto->fine);
        // "done" is appended only when the output reports the run as concluded, as after F.
        if (u.fineEsecuzione)
            r << QStringLiteral("run %1%2").arg(*u.fineEsecuzione).arg(u.conclusa ? " done" : "");
    }
    return r;
}

} // namespace

class TestRegole : public QObject {
    Q_OBJECT
private slots:
    void sequenze_data();
    void sequenze();
    void tipi_data();
    void tipi();
};

void TestRegole::sequenze_data() {
    QTest::addColumn<QString>("sequenza");
    QTest::addColumn<QStringList>("attese");
    using L = QStringList;

    // ---- Transmissions ----
    QTest::newRow("a talker ends at RX off")
        << "T 1000 QQ1ABC *PORTEL*; R 4500"
        << L{"start 1000 QQ1ABC", "tx 1000 3500 QQ1ABC 0 *PORTEL* op_QQ1ABC"};
    // An R with nothing in progress produces no line.
    QTest::newRow("RX off without a talker writes nothing") << "R 1000; R 2000" << L{};
    QTest::newRow("named again in the same transmission: one row")
        << "T 1000 QQ1ABC *PORTEL*; T 2000 QQ1ABC *PORTEL*; T 3000 QQ1ABC *PORTEL*; R 5000"
        << L{"start 1000 QQ1ABC", "tx 1000 4000 QQ1ABC 0 *PORTEL* op_QQ1ABC"};
    // The first talker lasts 3000 - 1000 = 2000. The second is a -L call, so its kind is 1, and it
    // runs until the R at 8000.
    QTest::newRow("the next talker ends the previous one")
        << "T 1000 QQ1ABC *PORTEL*; T 3000 QQ5XYZ-L *PORTEL*; R 8000"
        << L{"start 1000 QQ1ABC", "tx 1000 2000 QQ1ABC 0 *PORTEL* op_QQ1ABC", "start 3000 QQ5XYZ-L",
             "tx 3000 5000 QQ5XYZ-L 1 *PORTEL* op_QQ5XYZ-L"};
    QTest::newRow("the same call sign after RX off is a new transmission")
        << "T 1000 QQ1ABC *PORTEL*; R 2000; T 3000 QQ1ABC *PORTEL*; R 3500"
        << L{"start 1000 QQ1ABC", "tx 1000 1000 QQ1ABC 0 *PORTEL* op_QQ1ABC", "start 3000 QQ1ABC",
             "tx 3000 500 QQ1ABC 0 *PORTEL* op_QQ1ABC"};
    // The conference named in the same millisecond is absorbed, and the row keeps *VESTORA* from
    // the first talker.
    QTest::newRow("through a linked conference, then the conference named: one row")
        << "T 1000 I9PROV *VESTORA*; T 1000 *VESTORA* *PORTEL*; R 9000"
        << L{"start 1000 I9PROV", "tx 1000 8000 I9PROV 0 *VESTORA* op_I9PROV"};
    // A *...* name on its own is kind 2.
    QTest::newRow("a conference alone is a conference row")
        << "T 1000 *VESTORA* *PORTEL*; R 2000"
        << L{"start 1000 *VESTORA*", "tx 1000 1000 *VESTORA* 2 *PORTEL* op_*VESTORA*"};
    // The transmission ends at D, 1700 - 1000 = 700, and the later R finds nothing open.
    QTest::newRow("ends at Disconnected")
        << "T 1000 QQ1ABC *PORTEL*; D 1700; R 2000"
        << L{"start 1000 QQ1ABC", "tx 1000 700 QQ1ABC 0 *PORTEL* op_QQ1ABC"};
    QTest::newRow("ends at Closing")
        << "T 1000 QQ7AB-R *PORTEL*; C 1200"
        << L{"start 1000 QQ7AB-R", "tx 1000 200 QQ7AB-R 1 *PORTEL* op_QQ7AB-R"};
    // After F no event produces any line, not even the minute tick.
    QTest::newRow("ends when the program ends, nothing after it")
        << "T 1000 QQ1ABC *PORTEL*; F 1600; T 2000 QQ2DEF *PORTEL*; R 3000; M 4000"
        << L{"start 1000 QQ1ABC", "tx 1000 600 QQ1ABC 0 *PORTEL* op_QQ1ABC", "run 1600 done"};
    // The run line from M 60000 comes before the tx line, which only appears at R 61000, 60000 ms
    // after the start.
    QTest::newRow("a minute tick does not end a transmission")
        << "T 1000 QQ1ABC *PORTEL*; M 60000; R 61000"
        << L{"start 1000 QQ1ABC", "run 60000", "tx 1000 60000 QQ1ABC 0 *PORTEL* op_QQ1ABC"};
    // With no ending event the transmission exists only as its start line.
    QTest::newRow("in progress at a kill: no row")
        << "T 1000 QQ1ABC *PORTEL*" << L{"start 1000 QQ1ABC"};

    // ---- Presence ----
    QTest::newRow("first archive opens a session per call sign, once each")
        << "A 60000 QQ1ABC,QQ2DEF,QQ1ABC"
        << L{"seen 60000", "open 60000 QQ1ABC", "open 60000 QQ2DEF"};
    // QQ3GHI opens and QQ1ABC closes, both stamped with the later archive's time.
    QTest::newRow("a later archive without it closes the session")
        << "A 60000 QQ1ABC,QQ2DEF; A 120000 QQ2DEF,QQ3GHI"
        << L{"seen 60000",  "open 60000 QQ1ABC",  "open 60000 QQ2DEF",
             "seen 120000", "open 120000 QQ3GHI", "close 120000 QQ1ABC"};
    // The empty archive at 120000 produces no "seen" line and leaves QQ1ABC open, so at 180000
    // there is no new open.
    QTest::newRow("an empty download neither opens nor closes")
        << "A 60000 QQ1ABC; A 120000; A 180000 QQ1ABC"
        << L{"seen 60000", "open 60000 QQ1ABC", "seen 180000"};
    // An archive whose time is equal to or earlier than the last counted one is ignored, even when
    // its list differs.
    QTest::newRow("the same archive read again is no news")
        << "A 60000 QQ1ABC; A 60000 QQ2DEF; A 50000 QQ2DEF" << L{"seen 60000", "open 60000 QQ1ABC"};
    QTest::newRow("back after a gap: a new session")
        << "A 60000 QQ1ABC; A 120000 QQ2DEF; A 180000 QQ1ABC,QQ2DEF"
        << L{"seen 60000",          "open 60000 QQ1ABC", "seen 120000",       "open 120000 QQ2DEF",
             "close 120000 QQ1ABC", "seen 180000",       "open 180000 QQ1ABC"};

    // ---- The run and its connected stretches ----
    QTest::newRow("minute ticks move the run's end and the stretch's")
        << "K 1000 *PORTEL*; M 60000; M 120000; F 130000"
        << L{"link *PORTEL* 1000 1000",
             "link *PORTEL* 1000 60000",
             "run 60000",
             "link *PORTEL* 1000 120000",
             "run 120000",
             "unlink *PORTEL* 1000 130000",
             "run 130000 done"};
    // "K 4000" with no name ends *VESTORA*'s stretch at 4000 and starts none.
    QTest::newRow("the same conference again changes nothing; another one starts a stretch")
        << "K 1000 *PORTEL*; K 2000 *PORTEL*; K 3000 *VESTORA*; K 4000"
        << L{"link *PORTEL* 1000 1000", "unlink *PORTEL* 1000 3000", "link *VESTORA* 3000 3000",
             "unlink *VESTORA* 3000 4000"};
    // After the unlink, the minute tick only moves the run's end.
    QTest::newRow("a disconnection ends the stretch")
        << "K 1000 *PORTEL*; D 5000; M 60000"
        << L{"link *PORTEL* 1000 1000", "unlink *PORTEL* 1000 5000", "run 60000"};
    // Without a conference name no link line is ever made, only the run's end.
    QTest::newRow("not connected: no stretch") << "K 1000; M 60000" << L{"run 60000"};
}

void TestRegole::sequenze() {
    QFETCH(QString, sequenza);
    QFETCH(QStringList, attese);
    QCOMPARE(righe(eventi(sequenza)), attese);
}

void TestRegole::tipi_data() {
    QTest::addColumn<QString>("nominativo");
    QTest::addColumn<int>("tipo");
    QTest::newRow("user") << "QQ1ABC" << 0;
    QTest::newRow("link") << "QQ5XYZ-L" << 1;
    QTest::newRow("repeater") << "QQ9XYZ-R" << 1;
    // Only a call that ends in -L or -R is kind 1; "QQ-LAB" does not end in either.
    QTest::newRow("-L inside is a user, as the counters say") << "QQ-LAB" << 0;
    QTest::newRow("conference") << "*VESTORA*" << 2;
    // A single asterisk is not a conference, so it is kind 0.
    QTest::newRow("a lone asterisk") << "*" << 0;
}

void TestRegole::tipi() {
    QFETCH(QString, nominativo);
    QFETCH(int, tipo);
    QCOMPARE(int(tipoStazione(nominativo)), tipo);
}

QTEST_GUILESS_MAIN(TestRegole)
#include "tst_regole.moc"
