// The archive's download cycle, the table build, the counters, the
// highlighting and the minute supervisor, driven tick by tick.

#include "banco.h"

#include "core/testi.h"

#include <QtTest>

namespace {

// Drives the main window's archive handling through the Banco test bench, calling its timer and
// click handlers directly rather than waiting on real timers. Each test builds a fresh Banco and
// loads the window. It then either writes the archive file itself and calls CaricaArchivio, or
// queues a reply in the bench's downloader and steps TimerRilev_Timer tick by tick. The helpers
// below read the table back through its model, so assertions see what the view would draw: texts,
// pictures and foreground colour. The supervisor tests set contaMinuti one short of
// Tempi::minutiPerControllo so the next Timer6_Timer runs the EchoLink check, and inject failures
// per operation through the fake EchoLink's error map.
const QString fileArchivio = QStringLiteral("archiviouc.dat");

// What the table shows in a column of every row, as its model gives it to the view.
QVariantList colonna(const FrmMain& w, int colonna, int ruolo) {
    // Walks every model row for one column and role, so the list length always equals rowCount; a
    // row with no data for that role contributes an invalid QVariant rather than being skipped.
    QVariantList v;
    const QAbstractItemModel* m = w.ListViewUC->model();
    for (int i = 0; i < m->rowCount(); ++i)
        v.append(m->index(i, colonna).data(ruolo));
    return v;
}

// Column 1's display text, the call sign of each row, in table order.
QStringList nominativi(const FrmMain& w) {
    QStringList n;
    for (const QVariant& t : colonna(w, 1, Qt::DisplayRole))
        n.append(t.toString());
    return n;
}

// Classifies each row's column-0 icon by QIcon cacheKey, so only the very icons of ImageList1
// match, not look-alikes: entry 1 gives 2, entry 0 gives 1, anything else, no icon included, gives
// 0.
QList<int> figure(const FrmMain& w) {
    QList<int> f;
    for (const QVariant& v : colonna(w, 0, Qt::DecorationRole)) {
        const QIcon icona = v.value<QIcon>();
        f.append(icona.cacheKey() == w.ImageList1[1].cacheKey()   ? 2
                 : icona.cacheKey() == w.ImageList1[0].cacheKey() ? 1
                                                                  : 0);
    }
    return f;
}

// Keeps the call signs whose column-1 foreground is exactly pure blue; a row without a foreground
// role yields a default QBrush, whose colour is black, so it is left out. Both lists come from the
// same rowCount, so indexing them in parallel stays in range.
QStringList blu(const FrmMain& w) {
    QStringList n;
    const QVariantList colori = colonna(w, 1, Qt::ForegroundRole);
    const QStringList testi = nominativi(w);
    for (int i = 0; i < colori.size(); ++i)
        if (colori[i].value<QBrush>().color() == QColor(0, 0, 255))
            n.append(testi[i]);
    return n;
}

// Three stations: a repeater, the exempt link, a user.
QByteArray treStazioni() {
    // Only the repeater's record names a conference; the other two pass just a call sign.
    return recordUC(QStringLiteral("QQ1AB-R"), {}, {}, {}, {}, {}, QStringLiteral("*VESTORA*")) +
           recordUC(QStringLiteral("QQ9AAA-L")) + recordUC(QStringLiteral("QQ0XY"));
}

} // namespace

// Every slot makes its own Banco, so no window, file or fake state carries over between tests;
// each _data slot feeds the slot of the same name through QFETCH.
class TstArchivio : public QObject {
    Q_OBJECT

private slots:
    void caricaArchivio();
    void statoEDataDellArchivio();
    void archivioNonDisponibile();
    void selezioneDellaRiga_data();
    void selezioneDellaRiga();
    void contatoriEConferenzeMaiAzzerate();
    void testiAlPassaggioRestano();
    void cicloPassoPasso();
    void cicloArchivioVuoto();
    void cicloInModoInformazioni();
    void evidenzia_data();
    void evidenzia();
    void clicSuEtichettaVuotaNonFaNulla();
    void clicPrimaDelPrimoArchivio();
    void supervisoreComandoOgniMinuto();
    void supervisoreControlloOgniQuintoTick();
    void supervisoreEchoLinkScomparso_data();
    void supervisoreEchoLinkScomparso();
    void supervisoreErroriInterni_data();
    void supervisoreErroriInterni();
    void supervisoreLinkDiventaRifiutato();
    void supervisoreSenzaConferenza();
};

void TstArchivio::caricaArchivio() {
    Banco banco;
    auto w = banco.carica();
    // The fourth call sign has "-R" inside it rather than at the end, which is what the picture
    // check below tells apart.
    banco.scrivi(fileArchivio, treStazioni() + recordUC(QStringLiteral("QQ-R5AB")));
    w->CaricaArchivio();
    QCOMPARE(nominativi(*w), (QStringList{"QQ1AB-R", "QQ9AAA-L", "QQ0XY", "QQ-R5AB"}));
    // "-R" in the middle: the house picture, counted as a user.
    QCOMPARE(figure(*w), (QList<int>{2, 2, 1, 2}));
    // Worked count: QQ1AB-R and QQ9AAA-L are the two links; QQ0XY and QQ-R5AB are the two users.
    QCOMPARE(w->LabelInfo(Contatore::LinkRadio)->caption(), QStringLiteral("2 Link Radio"));
    QCOMPARE(w->LabelInfo(Contatore::User)->caption(), QStringLiteral("2 User"));
    QCOMPARE(w->LabelInfo(Contatore::NodiDigitali)->caption(), QStringLiteral("0 Nodi Digitali"));
    QCOMPARE(w->LabelInfo(Contatore::Conferenze)->caption(), QStringLiteral("2 Conferenze"));
    QCOMPARE(w->LabelInfo(Contatore::LinkRadio)->toolTip(),
             QStringLiteral(" Fai click qui per evidenziare nella tabella i Link Radio -L e -R "));
    QCOMPARE(w->LabelInfo(Contatore::User)->toolTip(),
             QStringLiteral(" Fai click qui per evidenziare nella tabella gli User "));
    // A counter at zero gets no hover text; testiAlPassaggioRestano shows a text set earlier
    // survives a later zero.
    QCOMPARE(w->LabelInfo(Contatore::NodiDigitali)->toolTip(), QString());
    QVERIFY(blu(*w).isEmpty());
    // Selection is 1-based here: row 1 is the first record, QQ1AB-R, as cicloPassoPasso's detail
    // panel confirms.
    QCOMPARE(w->ListViewUC->rigaSelezionata(), 1);
}

void TstArchivio::statoEDataDellArchivio() {
    Banco banco;
    auto w = banco.carica();
    banco.scrivi(fileArchivio, treStazioni());
    // The archive date comes from the file's modification time, not its contents, so the test
    // stamps the file before loading.
    QFile f(banco.file(fileArchivio));
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime(QDate(2023, 5, 1), QTime(14, 51, 33)),
                  QFileDevice::FileModificationTime);
    f.close();
    w->CaricaArchivio();
    // The stored date keeps seconds; the title below shows the same moment cut to minutes,
    // 14:51:33 becoming 14:51.
    QCOMPARE(w->dataArchivio, QStringLiteral("01/05/2023 14:51:33"));
    QCOMPARE(w->LabelInfo(Info::TitoloElenco)->caption(),
             QStringLiteral("Utenti connessi sul C.V.N. (archivio 01/05/2023 14:51)"));
}

void TstArchivio::archivioNonDisponibile() {
    Banco banco;
    auto w = banco.carica();
    banco.scrivi(fileArchivio, treStazioni());
    // Setting archivioVuoto by hand makes the build treat the archive as missing although the file
    // holds three records.
    w->archivioVuoto = 1;
    w->CaricaArchivio();
    QCOMPARE(w->ListViewUC->numeroRighe(), 0);
    QCOMPARE(w->LabelInfo(Info::TitoloElenco)->caption(),
             QStringLiteral("Utenti connessi sul C.V.N. (archivio non disponibile)"));
    QCOMPARE(w->LblInfo(4)->caption(),
             QStringLiteral("\rL'archivio Utenti connessi non \u00e8 al momento disponibile sul "
                            "server VESTORA:\r\rquesto programmino riprover\u00e0 a scaricare "
                            "l'archivio tra circa un minuto."));
    // Each counter is blanked entirely rather than shown as "0 ...".
    for (int i : Contatore::tutti)
        QCOMPARE(w->LabelInfo(i)->caption(), QString());
}

void TstArchivio::selezioneDellaRiga_data() {
    QTest::addColumn<int>("rigaSelezionata");
    QTest::addColumn<int>("attesa");
    // Out of range values, 0 or 5 with three rows, fall back to row 1; 2 lies within range and is
    // kept.
    QTest::newRow("0") << 0 << 1;
    QTest::newRow("2 di 3") << 2 << 2;
    QTest::newRow("5 di 3") << 5 << 1;
}

void TstArchivio::selezioneDellaRiga() {
    QFETCH(int, rigaSelezionata);
    QFETCH(int, attesa);
    Banco banco;
    auto w = banco.carica();
    banco.scrivi(fileArchivio, treStazioni());
    w->rigaSelezionata = rigaSelezionata;
    w->CaricaArchivio();
    QCOMPARE(w->ListViewUC->rigaSelezionata(), attesa);
}

void TstArchivio::contatoriEConferenzeMaiAzzerate() {
    Banco banco;
    auto w = banco.carica();
    banco.scrivi(fileArchivio, recordUC(QStringLiteral("QQ0AA"), {}, {}, {}, {}, {},
                                        QStringLiteral("*VESTORA*")));
    w->CaricaArchivio();
    QCOMPARE(w->LabelInfo(Contatore::Conferenze)->caption(), QStringLiteral("1 Conferenze"));
    QCOMPARE(w->LabelInfo(Contatore::User)->caption(), QStringLiteral("1 User"));
    QCOMPARE(w->LabelInfo(Contatore::LinkRadio)->caption(), QStringLiteral("0 Link Radio"));
    // The second archive names two different conferences, one written in lower case, and replaces
    // the first file before the rebuild.
    banco.scrivi(
        fileArchivio,
        recordUC(QStringLiteral("QQ0AA"), {}, {}, {}, {}, {}, QStringLiteral("*MONTARGO*")) +
            recordUC(QStringLiteral("QQ0AB"), {}, {}, {}, {}, {}, QStringLiteral("*portel*")));
    w->CaricaArchivio();
    QCOMPARE(w->LabelInfo(Contatore::Conferenze)->caption(), QStringLiteral("2 Conferenze"));
}

void TstArchivio::testiAlPassaggioRestano() {
    Banco banco;
    auto w = banco.carica();
    banco.scrivi(fileArchivio, treStazioni());
    w->CaricaArchivio();
    // Only the repeater remains, so the user count drops to zero while the earlier hover text must
    // stay.
    banco.scrivi(fileArchivio, recordUC(QStringLiteral("QQ1AB-R")));
    w->CaricaArchivio();
    QCOMPARE(w->LabelInfo(Contatore::User)->caption(), QStringLiteral("0 User"));
    QCOMPARE(w->LabelInfo(Contatore::User)->toolTip(),
             QStringLiteral(" Fai click qui per evidenziare nella tabella gli User "));
}

void TstArchivio::cicloPassoPasso() {
    Banco banco;
    auto w = banco.carica();
    // The fake downloader answers a request for this name with three stations; without the entry
    // nothing arrives, as cicloArchivioVuoto shows.
    banco.scaricatore->risposte.insert(fileArchivio, treStazioni());
    w->ImageIcon_Click(Icona::Scarica);
    // The start of the cycle.
    QVERIFY(w->TimerRilev->isActive());
    QCOMPARE(w->TimerRilev->interval(), Tempi::tickCiclo);
    QCOMPARE(w->ProgBarXP1->value(), 1);
    QCOMPARE(w->ProgBarXP1->text(), QStringLiteral("10%"));
    QVERIFY(!w->ProgBarXP1->isHidden() && !w->ImageUC->isHidden() &&
            !w->ShapeUC(Riquadro::Attesa)->isHidden());
    // While the cycle runs, every control in this list stays hidden until the fifth tick restores
    // them.
    for (QWidget* c : std::initializer_list<QWidget*>{
             w->ImageIcon(Icona::Termina), w->ImageIcon(Icona::Scarica), w->LblInfo(4),
             w->LabelInfo(Info::TitoloStazione), w->LabelInfo(Info::TitoloElenco),
             w->LabelInfo(Info::Dettaglio), w->LabelInfo(Info::TitoloInformazioni),
             w->ImageRegione(Regione::ApriCartina), w->ShapeUC(Riquadro::Termina),
             w->ShapeUC(Riquadro::Scarica), w->ShapeUC(Riquadro::Informazioni)})
        QVERIFY(c->isHidden());

    // Progress starts at 1 and rises by 2 per tick: 3, 5, 7, 9. fetch counts archive requests made
    // so far: one at tick 1, two from tick 2 onwards.
    const int valori[] = {3, 5, 7, 9};
    const int fetch[] = {1, 2, 2, 2};
    for (int tick = 1; tick <= 4; ++tick) {
        w->TimerRilev_Timer();
        QCOMPARE(w->contaRilev, qint16(tick));
        QCOMPARE(w->ProgBarXP1->value(), valori[tick - 1]);
        // The node database at start-up, then the archive at ticks 1 and 2.
        QCOMPARE(banco.scaricatore->richieste.size(), 1 + fetch[tick - 1]);
        // The interval switches to the faster tick from tick Tempi::tickPrimoRapido on, and keeps
        // it.
        QCOMPARE(w->TimerRilev->interval(),
                 tick >= Tempi::tickPrimoRapido ? Tempi::tickCicloRapido : Tempi::tickCiclo);
    }
    // The archive URL is the server address followed directly by the file name, with no separator
    // added.
    QCOMPARE(banco.scaricatore->richieste.last().indirizzo.toString(),
             w->indirizzoServer + fileArchivio);
    // The two fetches are one cycle: a late failure of the second never
    // empties what the first delivered.
    QCOMPARE(banco.scaricatore->richieste[1].ciclo, Scaricatore::Ciclo::Nuovo);
    QCOMPARE(banco.scaricatore->richieste[2].ciclo, Scaricatore::Ciclo::Stesso);
    // By tick 4 the table is already built with three rows, yet the detail panel stays empty until
    // the fifth tick.
    QCOMPARE(w->archivioVuoto, qint16(0));
    QCOMPARE(w->ListViewUC->numeroRighe(), 3);
    QCOMPARE(w->LblInfo(4)->caption(),
             QStringLiteral("\nL'archivio aggiornato viene scaricato in automatico ogni minuto."
                            "\n\nFai click sul Nominativo in tabella per visualizzare le relative "
                            "informazioni nel riquadro superiore di questo programma."));
    QVERIFY(w->LabelInfo(Info::Dettaglio)->caption().isEmpty());

    // The fifth tick closes the cycle: timer stopped, progress elements hidden, controls back and
    // the detail filled from the selected row.
    w->TimerRilev_Timer();
    QVERIFY(!w->TimerRilev->isActive());
    QVERIFY(w->ProgBarXP1->isHidden() && w->ImageUC->isHidden() &&
            w->ShapeUC(Riquadro::Attesa)->isHidden());
    for (QWidget* c : std::initializer_list<QWidget*>{
             w->ImageIcon(Icona::Termina), w->ImageIcon(Icona::Scarica), w->LblInfo(4),
             w->LabelInfo(Info::TitoloStazione), w->LabelInfo(Info::TitoloElenco),
             w->LabelInfo(Info::Dettaglio), w->LabelInfo(Info::TitoloInformazioni),
             w->ImageRegione(Regione::ApriCartina), w->ShapeUC(Riquadro::Termina),
             w->ShapeUC(Riquadro::Scarica), w->ShapeUC(Riquadro::Informazioni)})
        QVERIFY(!c->isHidden());
    // The panel shows the selected row's station.
    QVERIFY(w->LabelInfo(Info::Dettaglio)
                ->caption()
                .startsWith(QStringLiteral("QQ1AB-R (su Conf.*VESTORA*)\n")));
}

void TstArchivio::cicloArchivioVuoto() {
    Banco banco;
    auto w = banco.carica();
    // Nothing arrives: the absent file is created empty at tick 3.
    w->ImageIcon_Click(Icona::Scarica);
    // With no reply queued, three ticks leave an empty file on disk and archivioVuoto at 1.
    for (int tick = 1; tick <= 3; ++tick)
        w->TimerRilev_Timer();
    QVERIFY(QFile::exists(banco.file(fileArchivio)));
    QCOMPARE(w->archivioVuoto, qint16(1));
    // Ticks 4 and 5 finish the cycle with the "not available" texts and bring back the download
    // icon.
    w->TimerRilev_Timer();
    w->TimerRilev_Timer();
    QCOMPARE(w->LabelInfo(Info::TitoloElenco)->caption(),
             QStringLiteral("Utenti connessi sul C.V.N. (archivio non disponibile)"));
    QVERIFY(w->LblInfo(4)->caption().startsWith(QStringLiteral("\rL'archivio Utenti connessi")));
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->caption(), QString());
    QVERIFY(!w->ImageIcon(Icona::Scarica)->isHidden());
}

void TstArchivio::cicloInModoInformazioni() {
    Banco banco;
    auto w = banco.carica();
    banco.scaricatore->risposte.insert(fileArchivio, treStazioni());
    w->ImageIcon_Click(Icona::Scarica);
    // Information mode is switched on after the cycle starts: both archive downloads still go out,
    // three requests with the start-up one, but no table, counters or download icon appear.
    w->modoInfo = 1;
    for (int tick = 1; tick <= 5; ++tick)
        w->TimerRilev_Timer();
    QCOMPARE(banco.scaricatore->richieste.size(), 3);
    QCOMPARE(w->ListViewUC->numeroRighe(), 0);
    QVERIFY(w->ImageIcon(Icona::Scarica)->isHidden());
    for (int i : Contatore::tutti)
        QCOMPARE(w->LabelInfo(i)->caption(), QString());
}

void TstArchivio::evidenzia_data() {
    QTest::addColumn<int>("etichetta");
    QTest::addColumn<QStringList>("blu");
    QTest::addColumn<QString>("hover");
    // Each row gives the counter label to click by index, the call signs expected in blue
    // afterwards and the hover text then shown; an empty hover text is not checked.
    QTest::newRow("link radio") << 6 << QStringList{"QQ1AB-R", "QQ9AAA-L"}
                                << " Fai click qui per evidenziare in blu i Link Radio -L e -R "
                                   "nella tabella ";
    QTest::newRow("user") << 8 << QStringList{"QQ0XY"}
                          << " Fai click qui per evidenziare in blu gli User nella tabella ";
    // These two counters turn nothing blue.
    QTest::newRow("nodi digitali") << 9 << QStringList{} << "";
    QTest::newRow("conferenze") << 10 << QStringList{} << "";
}

void TstArchivio::evidenzia() {
    QFETCH(int, etichetta);
    QFETCH(QStringList, blu);
    QFETCH(QString, hover);
    Banco banco;
    auto w = banco.carica();
    banco.scrivi(fileArchivio, treStazioni());
    w->CaricaArchivio();
    // Zero would fall back to row 1 in a build; the check below shows the click keeps it instead.
    w->rigaSelezionata = 0;
    // Saved so the check below proves the click recolours rows without recounting.
    const QString contatore = w->LabelInfo(Contatore::User)->caption();
    w->LabelInfo_Click(etichetta);
    QCOMPARE(::blu(*w), blu);
    QCOMPARE(w->evidenzia, qint16(0));
    QCOMPARE(w->ListViewUC->numeroRighe(), 3);
    QCOMPARE(w->LabelInfo(Contatore::User)->caption(), contatore);
    // No fallback to the first row.
    QCOMPARE(w->ListViewUC->rigaSelezionata(), 0);
    if (!hover.isEmpty())
        QCOMPARE(w->LabelInfo(etichetta)->toolTip(), hover);

    // The next cycle's build has no blue and its own hover texts.
    w->CaricaArchivio();
    QVERIFY(::blu(*w).isEmpty());
    QCOMPARE(w->LabelInfo(Contatore::User)->toolTip(),
             QStringLiteral(" Fai click qui per evidenziare nella tabella gli User "));
}

void TstArchivio::clicSuEtichettaVuotaNonFaNulla() {
    Banco banco;
    auto w = banco.carica();
    banco.scrivi(fileArchivio, treStazioni());
    w->CaricaArchivio();
    // Blanking the caption and emptying the table first shows that a click on an empty counter
    // does not rebuild the table.
    w->LabelInfo(Contatore::LinkRadio)->setCaption({});
    w->ListViewUC->clear();
    w->LabelInfo_Click(Contatore::LinkRadio);
    QCOMPARE(w->ListViewUC->numeroRighe(), 0);
}

void TstArchivio::clicPrimaDelPrimoArchivio() {
    Banco banco;
    auto w = banco.carica();
    // The status line shows text before any download; its click rebuilds
    // from an archive that does not exist yet.
    w->LabelInfo_Click(Info::TitoloElenco);
    // The click creates the missing archive file and builds an empty table with zero counters,
    // reporting no fatal error.
    QVERIFY(QFile::exists(banco.file(fileArchivio)));
    QCOMPARE(w->ListViewUC->numeroRighe(), 0);
    QVERIFY(w->LabelInfo(Info::TitoloElenco)
                ->caption()
                .startsWith(QStringLiteral("Utenti connessi sul C.V.N. (archivio ")));
    QCOMPARE(w->LabelInfo(Contatore::User)->caption(), QStringLiteral("0 User"));
    QVERIFY(banco.erroriFatali.isEmpty());
}

void TstArchivio::supervisoreComandoOgniMinuto() {
    Banco banco;
    auto w = banco.carica();
    // One minute tick counts the minute and starts a download cycle at progress 1.
    w->Timer6_Timer();
    QCOMPARE(w->contaMinuti, qint16(1));
    QVERIFY(w->TimerRilev->isActive());
    QVERIFY(w->ProgBarXP1->value() == 1);
    // While a cycle runs no second one starts.
    w->TimerRilev_Timer();
    w->Timer6_Timer();
    QCOMPARE(w->contaRilev, qint16(1));
    // No conference: no command.
    for (int i = 0; i < 4; ++i)
        w->TimerRilev_Timer();
    // With confTrovata cleared, the minute tick starts no cycle.
    w->confTrovata = 0;
    w->Timer6_Timer();
    QVERIFY(!w->TimerRilev->isActive());
}

void TstArchivio::supervisoreControlloOgniQuintoTick() {
    Banco banco;
    auto w = banco.carica();
    // Calls made while loading the window are dropped so only the supervisor's calls are counted.
    banco.echo->chiamate.clear();
    for (int i = 1; i <= 4; ++i) {
        w->Timer6_Timer();
        // Stopping the cycle after each minute lets the next minute tick start a fresh one.
        w->TimerRilev->stop();
    }
    QVERIFY(banco.echo->chiamate.isEmpty());
    // On the fifth tick contaMinuti wraps to 0 and the EchoLink queries run in exactly this order;
    // the download command still follows.
    w->Timer6_Timer();
    QCOMPARE(w->contaMinuti, qint16(0));
    QCOMPARE(banco.echo->chiamate,
             (QStringList{"LocalStation", "LocalStation", "ConnectionState", "IsConnectedTo",
                          "IsConnectedTo", "IsConnectedTo"}));
    QVERIFY(w->TimerRilev->isActive());
}

void TstArchivio::supervisoreEchoLinkScomparso_data() {
    QTest::addColumn<QString>("operazione");
    QTest::addColumn<int>("numero");
    // Each row names the failing EchoLink operation and the error number it raises.
    QTest::newRow("462 al nominativo") << "LocalStation" << 462;
    QTest::newRow("RPC alla connessione") << "ConnectionState" << -2147023170;
    QTest::newRow("462 alla conferenza") << "IsConnectedTo" << 462;
}

void TstArchivio::supervisoreEchoLinkScomparso() {
    QFETCH(QString, operazione);
    QFETCH(int, numero);
    Banco banco;
    auto w = banco.carica();
    // One short of the check interval, so this single tick runs the EchoLink check.
    w->contaMinuti = Tempi::minutiPerControllo - 1;
    banco.echo->errori.insert(operazione, numero);
    w->Timer6_Timer();
    // The end at once: no message, no 15-second wait.
    QCOMPARE(banco.terminazioni, QList<int>{0});
    // The window is unloaded, all three timers are stopped, the detail box is empty and no fatal
    // error was reported.
    QVERIFY(w->scaricata());
    QVERIFY(!w->TimerEsci->isActive() && !w->Timer6->isActive() && !w->TimerRilev->isActive());
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->caption(), QString());
    QVERIFY(banco.erroriFatali.isEmpty());
}

void TstArchivio::supervisoreErroriInterni_data() {
    QTest::addColumn<QString>("operazione");
    QTest::addColumn<int>("numero");
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<int>("modoInfo");
    QTest::addColumn<QString>("confCollegata");
    QTest::addColumn<bool>("ciclo");
    QTest::addColumn<QString>("testo");
    // Each row: the failing operation and the step the tick goes on with.
    QTest::newRow("nominativo: la verifica prosegue con i valori di prima")
        << "LocalStation" << 91 << "QQ0ABC" << 0 << "*PORTEL*" << true
        << "5:07 ERRORE INTERNO CODICE 91 nella routine Timer6";
    QTest::newRow("stato della connessione: modo informazioni")
        << "ConnectionState" << 13 << "QQ0ABC" << 1 << "*PORTEL*" << false << "";
    QTest::newRow("conferenza: contata come collegata, l'ultima resta")
        << "IsConnectedTo" << -5 << "QQ0ABC" << 0 << "*MONTARGO*" << true
        << "5:07 ERRORE INTERNO CODICE-5 nella routine Timer6";
}

void TstArchivio::supervisoreErroriInterni() {
    QFETCH(QString, operazione);
    QFETCH(int, numero);
    QFETCH(QString, callsign);
    QFETCH(int, modoInfo);
    QFETCH(QString, confCollegata);
    QFETCH(bool, ciclo);
    QFETCH(QString, testo);
    Banco banco;
    auto w = banco.carica();
    banco.echo->errori.insert(operazione, numero);
    // With a cycle already running, no download command wipes the error text.
    w->contaMinuti = Tempi::minutiPerControllo - 1;
    // A running cycle keeps the download command from starting, so the error text is still visible
    // for the checks below.
    w->TimerRilev->start();
    w->Timer6_Timer();
    QVERIFY(banco.terminazioni.isEmpty());
    // The bench's call sign stays in place after every failure, including the LocalStation one.
    QCOMPARE(w->mioNominativo, callsign);
    QCOMPARE(w->modoInfo, qint16(modoInfo));
    // Going by the row names, a failed IsConnectedTo counts as connected and leaves the last
    // conference checked, *MONTARGO*; the other failures keep *PORTEL*.
    QCOMPARE(w->confCollegata, confCollegata);
    // A failed ConnectionState ends the tick before confTrovata is looked at again.
    QCOMPARE(w->confTrovata, qint16(1));
    // The information mode clears the detail box after the error text.
    if (!testo.isEmpty())
        QCOMPARE(w->LabelInfo(Info::Dettaglio)->caption(), testo);

    // Without a running cycle the tick goes on to the download command.
    w->TimerRilev->stop();
    w->contaMinuti = Tempi::minutiPerControllo - 1;
    w->Timer6_Timer();
    // Only the ConnectionState row, which switched to information mode, starts no cycle.
    QCOMPARE(w->TimerRilev->isActive(), ciclo);
    if (operazione == u"ConnectionState")
        QVERIFY(!w->LabelInfo(Info::TitoloInformazioni)->isHidden());
}

void TstArchivio::supervisoreLinkDiventaRifiutato() {
    // The exempt station switches to another link call sign: the first check
    // compares with the exempt one it stored, keeps the new one and ends the
    // tick quietly; the next check refuses it.
    Banco banco;
    // preparaEcho runs before carica, so the window starts with the exempt link call sign as its
    // own.
    banco.preparaEcho = [](EchoLinkFinto& e) { e.callsign = QStringLiteral("QQ9AAA-L"); };
    auto w = banco.carica();
    // Ten minute ticks hold two checks, at ticks 5 and 10; both accept the exempt link and leave
    // the window running.
    for (int i = 0; i < 10; ++i) {
        w->Timer6_Timer();
        w->TimerRilev->stop();
    }
    QVERIFY(!w->TimerEsci->isActive());
    QCOMPARE(w->modoInfo, qint16(0));

    banco.echo->callsign = QStringLiteral("QQ5XY-L");
    w->contaMinuti = Tempi::minutiPerControllo - 1;
    // First check after the switch: the new call sign is stored, and neither the exit timer nor a
    // download starts.
    w->Timer6_Timer();
    QCOMPARE(w->mioNominativo, QStringLiteral("QQ5XY-L"));
    QVERIFY(!w->TimerEsci->isActive());
    QVERIFY(!w->TimerRilev->isActive());
    w->contaMinuti = Tempi::minutiPerControllo - 1;
    // The second check compares against the stored QQ5XY-L and starts the exit timer with the
    // refusal message.
    w->Timer6_Timer();
    QVERIFY(w->TimerEsci->isActive());
    QVERIFY(w->LblInfo(4)->caption().startsWith(QStringLiteral("Questo programmino di supporto")));

    // A user turning into a link station is refused at the first check.
    Banco utente;
    // The second bench starts with its own user call sign, QQ0ABC, which the refused change leaves
    // untouched.
    auto w2 = utente.carica();
    utente.echo->callsign = QStringLiteral("QQ5XY-R");
    w2->contaMinuti = Tempi::minutiPerControllo - 1;
    w2->Timer6_Timer();
    QVERIFY(w2->TimerEsci->isActive());
    QCOMPARE(w2->mioNominativo, QStringLiteral("QQ0ABC"));
}

void TstArchivio::supervisoreSenzaConferenza() {
    Banco banco;
    auto w = banco.carica();
    // Only a conference outside the searched ones is connected, so confTrovata drops to 0,
    // information mode starts and no download is commanded.
    banco.echo->connessioni = {QStringLiteral("*ALTRA*")};
    w->contaMinuti = Tempi::minutiPerControllo - 1;
    w->Timer6_Timer();
    QCOMPARE(w->confTrovata, qint16(0));
    QCOMPARE(w->modoInfo, qint16(1));
    QVERIFY(!w->TimerRilev->isActive());
    QVERIFY(
        w->LblInfo(4)->caption().startsWith(QStringLiteral("Questo programmino \u00e8 fornito")));
    // No connection at all: the information mode, the header shown.
    banco.echo->connectionState = 0;
    w->contaMinuti = Tempi::minutiPerControllo - 1;
    w->Timer6_Timer();
    QCOMPARE(w->modoInfo, qint16(1));
    QVERIFY(!w->LabelInfo(Info::TitoloInformazioni)->isHidden());
}

// QTEST_MAIN builds the application object and runs the private slots in declaration order, each
// data-driven slot once per row of its _data function.
QTEST_MAIN(TstArchivio)
#include "tst_archivio.moc"
