// EchoLink's events: receive and transmit indicators, the talker's rotating
// details, the station text, EchoLink's closing and its connections.

#include "banco.h"

#include "core/testi.h"
#include "echolink/processes.h"

#include <QProcess>
#include <QtTest>

class TstTraffico : public QObject {
    Q_OBJECT

private slots:
    void init();
    void ammissione_data();
    void ammissione();
    void prefissi_data();
    void prefissi();
    void txFalsoScriveDueVolte();
    void pttNascondeSoltanto();
    void rotazione_data();
    void rotazione();
    void testoStazione();
    void testoStazioneNodoSconosciuto();
    void controlliDiDirezione_data();
    void controlliDiDirezione();
    void testoStazioneInModoInformazioni();
    void controlloConferenzaBase_data();
    void controlloConferenzaBase();
    void chiusuraDiEchoLink();
    void connessioneEDisconnessione();
    void connessioneDiStazioneLink();
    void erroreNonAttesoTerminaIlProgramma();

private:
    // Owns the Banco that loads each window and the EchoLink object whose signals the tests emit;
    // it is remade by avvia before every test, so no state carries from one test to the next.
    std::unique_ptr<Banco> banco;
    // The window under test, loaded by banco->carica(); the slots read its labels, fields and
    // timers after each emitted signal.
    std::unique_ptr<FrmMain> w;
    // The old window is dropped before a new Banco replaces the one it was loaded from, and
    // prepara is stored as preparaEcho before carica runs, so a test can shape the EchoLink object
    // ahead of the load.
    void avvia(std::function<void(EchoLinkFinto&)> prepara = {}) {
        w.reset();
        banco = std::make_unique<Banco>();
        banco->preparaEcho = std::move(prepara);
        w = banco->carica();
    }
};

// Runs before each test: a fresh window, then a dbcvn.dat with a user that has a name and
// location, a repeater whose frequency field is "Digipeate" with tone 94.8 and shift "bidir", and
// a user with every field empty; the station-text tests read their details from these three
// records.
void TstTraffico::init() {
    avvia();
    banco->scrivi(QStringLiteral("dbcvn.dat"),
                  recordDB("QQ1ABC", "Mario Rossi", "PC User", "", "", "Roma (RM)") +
                      recordDB("QQ9XYZ-R", "Ari Monte", "Digipeate", "94.8", "bidir", "") +
                      recordDB("QQ2AB", "", "", "", "", ""));
}

// The own call sign, the connection state and the info mode decide admission: a plain call sign
// and one ending "-L" pass, one ending "-R" does not, and a state of 0 or info mode 1 refuses even
// a plain one.
void TstTraffico::ammissione_data() {
    QTest::addColumn<QString>("nominativo");
    QTest::addColumn<int>("stato");
    QTest::addColumn<int>("modoInfo");
    QTest::addColumn<bool>("ammesso");
    QTest::newRow("user") << "QQ0ABC" << 1 << 0 << true;
    QTest::newRow("esente") << "QQ9AAA-L" << 1 << 0 << true;
    QTest::newRow("link") << "QQ5AB-R" << 1 << 0 << false;
    QTest::newRow("senza connessione") << "QQ0ABC" << 0 << 0 << false;
    QTest::newRow("modo informazioni") << "QQ0ABC" << 1 << 1 << false;
}

// RX(true) shows the RX line and the EchoLink-traffic caption only when admitted; TX(true), when
// admitted, hides that line and records the own call sign as the transmitting one.
void TstTraffico::ammissione() {
    QFETCH(QString, nominativo);
    QFETCH(int, stato);
    QFETCH(int, modoInfo);
    QFETCH(bool, ammesso);
    w->mioNominativo = nominativo;
    w->modoInfo = qint16(modoInfo);
    banco->echo->connectionState = stato;
    emit banco->echo->RX(true);
    QCOMPARE(!w->LabelInfo(Info::RigaRX)->isHidden(), ammesso);
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(),
             ammesso ? Testi::trafficoEchoLink : QString());
    // Shown again so the TX check starts from a visible line, whatever RX did to it.
    w->LabelInfo(Info::RigaRX)->show();
    emit banco->echo->TX(true);
    QCOMPARE(w->LabelInfo(Info::RigaRX)->isHidden(), ammesso);
    QCOMPARE(w->nominativoTX, ammesso ? nominativo : QString());
}

// The prefix follows the call sign: a plain one reads "User", while "-R" and "-L" read "Link
// Radio"; QQ9AAA-L has no record in dbcvn.dat, so its prefix comes from the suffix alone.
void TstTraffico::prefissi_data() {
    QTest::addColumn<QString>("talker");
    QTest::addColumn<QString>("attuale");
    QTest::addColumn<QString>("ultimo");
    QTest::newRow("user") << "QQ1ABC"
                          << "Attuale User in TX: QQ1ABC"
                          << "Ultimo User in TX: QQ1ABC";
    QTest::newRow("ripetitore") << "QQ9XYZ-R"
                                << "Attuale Link Radio in TX: QQ9XYZ-R"
                                << "Ultimo Link Radio in TX: QQ9XYZ-R";
    QTest::newRow("esente") << "QQ9AAA-L"
                            << "Attuale Link Radio in TX: QQ9AAA-L"
                            << "Ultimo Link Radio in TX: QQ9AAA-L";
}

// While RX is on, ScriviTX writes "Attuale ..."; RX(false) turns the same talker into "Ultimo ..."
// and puts "RX EchoLink" back on the RX line.
void TstTraffico::prefissi() {
    QFETCH(QString, talker);
    QFETCH(QString, attuale);
    QFETCH(QString, ultimo);
    emit banco->echo->RX(true);
    w->nominativoTX = talker;
    w->ScriviTX();
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), attuale);
    emit banco->echo->RX(false);
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), ultimo);
    QCOMPARE(w->LabelInfo(Info::RigaRX)->caption(), QStringLiteral("RX EchoLink"));
    // With no talker known the line empties.
    w->nominativoTX.clear();
    emit banco->echo->RX(false);
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), QString());
}

void TstTraffico::txFalsoScriveDueVolte() {
    // TX true at a user station: its own call sign as the last talker.
    emit banco->echo->TX(true);
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), QStringLiteral("Ultimo User in TX: QQ0ABC"));
    // Cleared so the count below covers the calls made by TX(false) alone.
    banco->echo->chiamate.clear();
    emit banco->echo->TX(false);
    // The admission test runs once for TX and again for the RX it runs.
    QCOMPARE(banco->echo->chiamate.count(QStringLiteral("ConnectionState")), 2);
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), QStringLiteral("Ultimo User in TX: QQ0ABC"));
}

// Either PTT value hides the RX line and resets both captions; the caption set just before proves
// the reset really happens.
void TstTraffico::pttNascondeSoltanto() {
    for (bool valore : {true, false}) {
        emit banco->echo->RX(true);
        w->LabelInfo(Info::RigaRX)->setCaption(QStringLiteral("QQ1ABC su Conf. *PORTEL*"));
        emit banco->echo->PTT(valore);
        QVERIFY(w->LabelInfo(Info::RigaRX)->isHidden());
        QCOMPARE(w->LabelInfo(Info::RigaRX)->caption(), QStringLiteral("RX EchoLink"));
        QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), Testi::trafficoEchoLink);
    }
}

// Each TimerR tick shows the next detail line. With three lines the cycle is four ticks long (uno,
// due, 145.000 Mhz, blank); with an empty third line it is three (uno, due, blank), as the six
// ticks of each row show.
void TstTraffico::rotazione_data() {
    QTest::addColumn<QString>("terza");
    QTest::addColumn<QStringList>("sequenza");
    QTest::newRow("tre righe") << "145.000 Mhz"
                               << QStringList{"uno", "due", "145.000 Mhz", "", "uno", "due"};
    QTest::newRow("terza vuota") << "" << QStringList{"uno", "due", "", "uno", "due", ""};
}

void TstTraffico::rotazione() {
    QFETCH(QString, terza);
    QFETCH(QStringList, sequenza);
    w->rigaTX1 = QStringLiteral("uno");
    w->rigaTX2 = QStringLiteral("due");
    w->rigaTX3 = terza;
    // Zero starts the cycle at the first line, so the first tick shows "uno".
    w->contaRigaTX = 0;
    QStringList viste;
    for (int i = 0; i < sequenza.size(); ++i) {
        w->TimerR_Timer();
        viste.append(w->LabelInfo(Info::RigaParlante)->caption());
    }
    QCOMPARE(viste, sequenza);
}

// The talker follows "->" and its details come from dbcvn.dat. For QQ1ABC that gives an operator
// and a location but no third line, because its frequency field is empty. The first detail is
// shown at once, and the counter stands at 1 with TimerR running, ready for the next tick.
void TstTraffico::testoStazione() {
    emit banco->echo->RX(true);
    emit banco->echo->StationTextReceived(
        QStringLiteral("*PORTEL*\r->QQ1ABC Mario\r*VESTORA* (QQ9XYZ-R Ponte)\r"));
    QCOMPARE(w->LabelInfo(Info::RigaRX)->caption(), QStringLiteral("QQ1ABC su Conf. *PORTEL*"));
    QCOMPARE(w->nominativoTX, QStringLiteral("QQ1ABC"));
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), QStringLiteral("Attuale User in TX: QQ1ABC"));
    QCOMPARE(w->rigaTX1, QStringLiteral("Operatore: Mario Rossi"));
    QCOMPARE(w->rigaTX2, QStringLiteral("QTH: Roma (RM)"));
    QCOMPARE(w->rigaTX3, QString());
    QCOMPARE(w->LabelInfo(Info::RigaParlante)->caption(), QStringLiteral("Operatore: Mario Rossi"));
    QVERIFY(w->TimerR->isActive());
    QCOMPARE(w->contaRigaTX, qint16(1));

    // A repeater through the linked base conference, details from the node database.
    emit banco->echo->StationTextReceived(
        QStringLiteral("*PORTEL*\r->*VESTORA* (QQ9XYZ-R Ponte)\r"));
    QCOMPARE(w->LabelInfo(Info::RigaRX)->caption(), QStringLiteral("QQ9XYZ-R su Conf. *VESTORA* "));
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(),
             QStringLiteral("Attuale Link Radio in TX: QQ9XYZ-R"));
    QCOMPARE(w->rigaTX1, QStringLiteral("Gestore: Ari Monte"));
    QCOMPARE(w->rigaTX2, QStringLiteral("QTH: "));
    QCOMPARE(w->rigaTX3, QStringLiteral("Digipeater/Crosslink Mhz Tono 94.8"));
    // Reaching the base conference through the link does not start the stop timer.
    QVERIFY(w->TimerEsci->isActive() == false);

    // A user with no name and no location: the prefixes alone, then a pause.
    emit banco->echo->StationTextReceived(QStringLiteral("x\r->QQ2AB \r*VESTORA* ("));
    // The caption shown at once, then three ticks: the empty third line shows as a blank, and the
    // fourth view wraps back to the first.
    QStringList viste{w->LabelInfo(Info::RigaParlante)->caption()};
    for (int i = 0; i < 3; ++i) {
        w->TimerR_Timer();
        viste.append(w->LabelInfo(Info::RigaParlante)->caption());
    }
    QCOMPARE(viste, (QStringList{"Operatore: ", "QTH: ", "", "Operatore: "}));
}

// QQ7NEW has no record in dbcvn.dat. Its name and the RX line still show, but the old detail line
// is cleared, nothing is shown in its place, and TimerR is not running. Without RX on, the prefix
// reads "Ultimo".
void TstTraffico::testoStazioneNodoSconosciuto() {
    w->rigaTX1 = QStringLiteral("vecchia");
    emit banco->echo->StationTextReceived(
        QStringLiteral("x\r->QQ7NEW Ugo\r*VESTORA* (QQ9XYZ-R Ponte)\r"));
    QCOMPARE(w->LabelInfo(Info::RigaRX)->caption(), QStringLiteral("QQ7NEW su Conf. *PORTEL*"));
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), QStringLiteral("Ultimo User in TX: QQ7NEW"));
    QCOMPARE(w->rigaTX1, QString());
    QCOMPARE(w->LabelInfo(Info::RigaParlante)->caption(), QString());
    QVERIFY(!w->TimerR->isActive());
    // A one-line text is never searched.
    emit banco->echo->StationTextReceived(QStringLiteral("->QQ1ABC Mario *VESTORA* ("));
    // The talker from the previous text is left untouched.
    QCOMPARE(w->nominativoTX, QStringLiteral("QQ7NEW"));
}

// Each of the twelve direction controls is placed both inside and before the call sign, giving 24
// rows. In every row the expected captions have the control removed.
void TstTraffico::controlliDiDirezione_data() {
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QString>("rigaRX");
    QTest::addColumn<QString>("parlante");
    const char16_t controlli[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                                  0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C};
    for (const char16_t c : controlli) {
        const QString x(QChar{c});
        QTest::addRow("U+%04X in the call sign", unsigned(c))
            << QStringLiteral("x\r->QQ1") + x + QStringLiteral("RTL Ugo\r")
            << QStringLiteral("QQ1RTL su Conf. *PORTEL*")
            << QStringLiteral("Attuale User in TX: QQ1RTL");
        QTest::addRow("U+%04X before the call sign", unsigned(c))
            << QStringLiteral("x\r->") + x + QStringLiteral("QQ1RTL Ugo\r")
            << QStringLiteral("QQ1RTL su Conf. *PORTEL*")
            << QStringLiteral("Attuale User in TX: QQ1RTL");
    }
    // Texts without them are shown as they are, other invisible characters too.
    QTest::newRow("zero-width space") << QStringLiteral("x\r->QQ1\u200BRTL Ugo\r")
                                      << QStringLiteral("QQ1\u200BRTL su Conf. *PORTEL*")
                                      << QStringLiteral("Attuale User in TX: QQ1\u200BRTL");
    QTest::newRow("Hebrew letters") << QStringLiteral("x\r->QQ1\u05D0\u05D1 Ugo\r")
                                    << QStringLiteral("QQ1\u05D0\u05D1 su Conf. *PORTEL*")
                                    << QStringLiteral("Attuale User in TX: QQ1\u05D0\u05D1");
}

// A station cannot turn what the window shows around with Unicode's
// direction controls ("QQ1RTL" drawn "LTR1QQ").
void TstTraffico::controlliDiDirezione() {
    QFETCH(QString, testo);
    QFETCH(QString, rigaRX);
    QFETCH(QString, parlante);
    // RX on, so the talker line reads "Attuale" rather than "Ultimo".
    emit banco->echo->RX(true);
    emit banco->echo->StationTextReceived(testo);
    QCOMPARE(w->LabelInfo(Info::RigaRX)->caption(), rigaRX);
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), parlante);
}

// In info mode a station text changes nothing: the RX line keeps its default, no talker is taken,
// and no stop is scheduled.
void TstTraffico::testoStazioneInModoInformazioni() {
    w->modoInfo = 1;
    emit banco->echo->StationTextReceived(QStringLiteral("x\r->QQ1ABC Mario\r"));
    QCOMPARE(w->LabelInfo(Info::RigaRX)->caption(), QStringLiteral("RX EchoLink"));
    QVERIFY(w->nominativoTX.isEmpty());
    QVERIFY(!w->TimerEsci->isActive());
}

// Connected to *VESTORA*, nothing stops. On *PORTEL*, a text with a "*VESTORA* (" line shows the
// link and nothing stops; without one, the stop timer starts. A one-line text, never searched for
// a talker, still goes through this check.
void TstTraffico::controlloConferenzaBase_data() {
    QTest::addColumn<QString>("conferenza");
    QTest::addColumn<QString>("testo");
    QTest::addColumn<bool>("stop");
    QTest::newRow("VESTORA, qualunque testo") << "*VESTORA*"
                                              << "x\r->QQ1ABC Mario\r" << false;
    QTest::newRow("PORTEL collegata") << "*PORTEL*"
                                      << "x\r*VESTORA* (QQ9XYZ-R)\r" << false;
    QTest::newRow("PORTEL non collegata") << "*PORTEL*"
                                          << "x\r->QQ1ABC Mario\r" << true;
    QTest::newRow("una riga senza base") << "*MONTARGO*"
                                         << "QQ1ABC" << true;
}

// On a stop the message goes to LblInfo(4), the EchoLink link is released and info mode is set,
// after the talker has been taken from a multi-line text.
void TstTraffico::controlloConferenzaBase() {
    QFETCH(QString, conferenza);
    QFETCH(QString, testo);
    QFETCH(bool, stop);
    w->confCollegata = conferenza;
    emit banco->echo->StationTextReceived(testo);
    QCOMPARE(w->TimerEsci->isActive(), stop);
    if (!stop)
        return;
    // The talker was shown before the stop.
    if (testo.contains(u'\r'))
        QCOMPARE(w->nominativoTX, QStringLiteral("QQ1ABC"));
    QCOMPARE(w->LblInfo(4)->caption(),
             QStringLiteral("Per utilizzare questo programmino la Conferenza dove sei connesso "
                            "deve essere connessa sulla Conferenza base *VESTORA*\r\n\r\nQuesto "
                            "programmino verr\u00e0 terminato tra qualche secondo..."));
    QVERIFY(!w->EchoL);
    QCOMPARE(w->modoInfo, qint16(1));
}

// Skipped when such a process already runs, because the hook below ends every echolink.exe process
// of this user.
void TstTraffico::chiusuraDiEchoLink() {
    if (!userProcessesNamed(QStringLiteral("echolink.exe")).isEmpty())
        QSKIP("an echolink.exe of this user is already running");
    // A dummy EchoLink left in memory: a copy of a harmless program under its name.
    QTemporaryDir d;
    const QString copia = d.filePath(QStringLiteral("echolink.exe"));
    // A copy of sleep with owner read and exec only, run for 300 seconds under the EchoLink name.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copia));
    QFile::setPermissions(copia, QFile::ReadOwner | QFile::ExeOwner);
    QProcess finto;
    finto.start(copia, {QStringLiteral("300")});
    QVERIFY(finto.waitForStarted());

    // A separate Banco whose environment swaps in a hook that really ends processes, so the shared
    // window from init is not used.
    Banco reale;
    auto ambiente = reale.ambiente();
    ambiente.terminaProcessiEchoLink = [] {
        endUserProcessesNamed(QStringLiteral("echolink.exe"));
    };
    auto f = caricaFinestra(ambiente);
    QVERIFY(f);
    QElapsedTimer orologio;
    orologio.start();
    emit reale.echo->Closing();
    // At once: beep, window disabled, message 2, supervisor stopped, EchoLink released.
    QCOMPARE(reale.beep, 1);
    QVERIFY(!f->isEnabled());
    QVERIFY(!f->Timer6->isActive());
    QVERIFY(!f->EchoL);
    QCOMPARE(f->LblInfo(4)->caption(),
             QStringLiteral("Il software principale EchoLink \u00e9 stato chiuso, \u00e9 andato in "
                            "errore oppure \u00e9 rimasto in memoria in forma non corretta.\r\n\r\n"
                            "Questo programmino verr\u00e0 terminato tra qualche secondo..."));
    QCOMPARE(f->TimerEchoChiuso->interval(), Tempi::attesaChiusura);
    QCOMPARE(f->TimerEsci->interval(), Tempi::ritardoArresto);
    // About two seconds later the dummy is gone.
    QTRY_VERIFY_WITH_TIMEOUT(finto.state() == QProcess::NotRunning, 4000);
    // At least about two seconds passed, so the process was ended by TimerEchoChiuso's tick rather
    // than at Closing itself, and with no exit recorded yet.
    QVERIFY(orologio.elapsed() >= 1900);
    QVERIFY(!f->TimerEchoChiuso->isActive());
    QVERIFY(reale.terminazioni.isEmpty());
    // The 15-second tick ends the program.
    QVERIFY(f->TimerEsci->isActive());
    // The tick is called directly instead of waiting; it records an exit with code 0.
    f->TimerEsci_Timer();
    QCOMPARE(reale.terminazioni, QList<int>{0});
}

// Disconnection zeroes confTrovata, clears both talker lines, hides the RX line and switches to
// info mode, whose message replaces LblInfo(4).
void TstTraffico::connessioneEDisconnessione() {
    emit banco->echo->RX(true);
    w->LabelInfo(Info::RigaParlante)->setCaption(QStringLiteral("Operatore: x"));
    emit banco->echo->Disconnected(QStringLiteral("QQ1ABC"));
    QCOMPARE(w->confTrovata, qint16(0));
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), QString());
    QCOMPARE(w->LabelInfo(Info::RigaParlante)->caption(), QString());
    QVERIFY(w->LabelInfo(Info::RigaRX)->isHidden());
    QCOMPARE(w->modoInfo, qint16(1));
    QVERIFY(
        w->LblInfo(4)->caption().startsWith(QStringLiteral("Questo programmino \u00e8 fornito")));
    // A later connection to a network conference brings the normal mode back.
    banco->echo->connessioni = {QStringLiteral("*VESTORA*")};
    // Connecting to a conference in the connection list brings the normal mode back, records the
    // conference and shows the download icon.
    emit banco->echo->Connected(QStringLiteral("*VESTORA*"), QString(), QString());
    QCOMPARE(w->modoInfo, qint16(0));
    QCOMPARE(w->confCollegata, QStringLiteral("*VESTORA*"));
    QVERIFY(!w->ImageIcon(Icona::Scarica)->isHidden());
}

// With a "-L" call sign on both sides, connecting schedules the stop and releases EchoLink at
// once.
void TstTraffico::connessioneDiStazioneLink() {
    banco->echo->callsign = QStringLiteral("QQ5AB-L");
    w->mioNominativo = QStringLiteral("QQ5AB-L");
    emit banco->echo->Connected(QStringLiteral("*PORTEL*"), QString(), QString());
    QVERIFY(w->TimerEsci->isActive());
    QVERIFY(!w->EchoL);
}

// Error 462 on the ConnectionState call that RX(true) makes is recorded once as fatal, with its
// code in the message, and the window is unloaded.
void TstTraffico::erroreNonAttesoTerminaIlProgramma() {
    banco->echo->errori.insert(QStringLiteral("ConnectionState"), 462);
    emit banco->echo->RX(true);
    QCOMPARE(banco->erroriFatali.size(), 1);
    QVERIFY(banco->erroriFatali[0].contains(QStringLiteral("462")));
    QVERIFY(w->scaricata());
    // Nothing runs after it: a click on the status line no longer rebuilds the table.
    emit w->LabelInfo(Info::TitoloElenco)->clicked(2);
    QVERIFY(!QFile::exists(banco->file(QStringLiteral("archiviouc.dat"))));
}

QTEST_MAIN(TstTraffico)
#include "tst_traffico.moc"
