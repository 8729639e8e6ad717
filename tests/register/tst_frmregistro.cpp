// The register window on the offscreen platform: keyboard walk and names,
// a chosen station, the chart's pixels, the reason shown when the file cannot
// be read, and the main window's door to it.

#include "banco.h"
#include "register/frmregistro.h"
#include "registroprova.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using namespace Consulta;

// The store's side as the window sees it.
class ArchivioFinto : public QObject {
    Q_OBJECT
public:
    enum class Stato { Chiuso, InApertura, Attivo, NonDisponibile };
    Stato stato() const { return stato_; }
    QString motivo() const { return motivo_; }
    QStringList osservati() const { return osservati_; }
    void imposta(Stato stato, const QString& motivo) {
        stato_ = stato;
        motivo_ = motivo;
        emit statoCambiato();
    }
    void aggiungiOsservato(const QString& n) {
        // Names are stored in capitals, while rimuoviOsservato removes only exact matches, so
        // removing a lower-case name takes nothing away.
        osservati_.append(n.toUpper());
        emit osservatiCambiati();
    }
    void rimuoviOsservato(const QString& n) {
        osservati_.removeAll(n);
        emit osservatiCambiati();
    }

signals:
    void statoCambiato();
    void osservatiCambiati();

private:
    Stato stato_ = Stato::Chiuso;
    QString motivo_;
    // The starting list differs from the one row riempi puts in the file, so a test can tell which
    // of the two lists the window shows.
    QStringList osservati_{QStringLiteral("IZ9ZZZ"), QStringLiteral("IK0AAA")};
};

namespace {

const QDate oggi(2026, 3, 10);
// A fixed clock at 15:20 on a fixed day, the moment the second run in riempi ends, so views and
// the chart do not depend on the real date.
const QDateTime adesso(oggi, {15, 20});

} // namespace

class TstFrmRegistro : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void percorsoDaTastiera_data();
    void percorsoDaTastiera();
    void ogniControlloHaUnNome();
    void stazioneScelta_data();
    void stazioneScelta();
    void filtroEPresenze();
    void osservati();
    void legatoAllArchivio();
    void mezzanotte_data();
    void mezzanotte();
    void graficoMonitorSpento();
    void motivoQuandoManca();
    void finestraPrincipale();

private:
    void riempi();
    std::unique_ptr<FrmRegistro> apri();

    std::unique_ptr<QTemporaryDir> cartella;
    QString percorso;
};

void TstFrmRegistro::init() {
    // A new folder for each test; the file itself is not created here, which motivoQuandoManca
    // relies on.
    cartella = std::make_unique<QTemporaryDir>();
    percorso = cartella->filePath(QStringLiteral("registro.sqlite"));
}

void TstFrmRegistro::cleanup() {
    // Removes the folder and the register file after every test.
    cartella.reset();
}

void TstFrmRegistro::riempi() {
    // Only a connection is opened here, and RegistroProva removes it when it goes out of scope,
    // before any window reads the file.
    RegistroProva r(percorso);
    r.esecuzione(ms(oggi, {6, 0}), ms(oggi, {9, 30}));
    r.esecuzione(ms(oggi, {13, 0}), ms(oggi, {15, 20}));
    // IK0ABC transmits twice, at 08:10 and at 14:00, and I0TEST once at 09:00, so the latest view
    // has three rows and, newest first, I0TEST is the second.
    r.trasmissione(ms(oggi, {8, 10}), 90'000, QStringLiteral("IK0ABC"), QStringLiteral("Mario"),
                   QStringLiteral("Roma (RM)"));
    r.trasmissione(ms(oggi, {9, 0}), 60'000, QStringLiteral("I0TEST"), QStringLiteral("Anna"),
                   QStringLiteral("Palermo (PA)"), QStringLiteral("*PORTEL*"));
    r.trasmissione(ms(oggi, {14, 0}), 120'000, QStringLiteral("IK0ABC"), QStringLiteral("Mario"),
                   QStringLiteral("Roma (RM)"));
    r.presenza(ms(oggi, {7, 0}), ms(oggi, {9, 0}), QStringLiteral("IK0ABC"));
    r.presenza(ms(oggi, {8, 30}), ms(oggi, {9, 10}), QStringLiteral("I0TEST"));
    r.osservato(QStringLiteral("IZ0XYZ"));
}

std::unique_ptr<FrmRegistro> TstFrmRegistro::apri() {
    auto w = std::make_unique<FrmRegistro>(percorso);
    QSignalSpy pronta(w.get(), &FrmRegistro::vistaAggiornata);
    // The clock is set before the window is shown, so the first view and the day in the presences
    // tab use the fixed moment.
    w->impostaOrologio([] { return adesso; });
    w->show();
    QApplication::setActiveWindow(w.get());
    // A window that does not become active only produces a warning; the test then goes on and
    // fails on focus if it must.
    if (!QTest::qWaitForWindowActive(w.get()))
        qWarning("the register window did not become active");
    return w;
}

void TstFrmRegistro::percorsoDaTastiera_data() {
    QTest::addColumn<int>("scheda");
    QTest::addColumn<QStringList>("nomi");
    const QString filtro = QStringLiteral("Filtro per nominativo");
    const QString esporta = QStringLiteral("Esporta la vista in CSV");
    const QString schede = QStringLiteral("Viste del registro");
    // The common tail ends at the filter again, which shows that Tab cycles back to where the walk
    // started.
    const QStringList coda = {QStringLiteral("Nominativi osservati"),
                              QStringLiteral("Osserva il nominativo scelto"),
                              QStringLiteral("Togli il nominativo dagli osservati"), filtro};
    QTest::newRow("ultimi")
        << int(FrmRegistro::Ultimi)
        << (QStringList{filtro, esporta, schede, QStringLiteral("Ultimi ascoltati")} + coda);
    QTest::newRow("presenze") << int(FrmRegistro::Presenze)
                              // Tab walks the date's day, month and year first.
                              << (QStringList{filtro, esporta, schede,
                                              QStringLiteral("Giorno delle presenze"),
                                              QStringLiteral("Giorno delle presenze"),
                                              QStringLiteral("Giorno delle presenze"),
                                              QStringLiteral("Presenze del giorno")} +
                                  coda);
    QTest::newRow("attività")
        << int(FrmRegistro::Attivita)
        << (QStringList{filtro, esporta, schede, QStringLiteral("Grafico dell'attività")} + coda);
}

void TstFrmRegistro::percorsoDaTastiera() {
    QFETCH(int, scheda);
    QFETCH(QStringList, nomi);
    riempi();
    auto w = apri();
    w->schede()->setCurrentIndex(scheda);
    w->filtro()->setFocus();
    QStringList visti;
    for (int passo = 0; passo < nomi.size(); ++passo) {
        QWidget* f = QApplication::focusWidget();
        QVERIFY(f);
        // A control that hands its focus to an inner one is named on the outside.
        QWidget* nominato = f;
        while (nominato->accessibleName().isEmpty() && nominato->parentWidget() &&
               nominato->parentWidget()->focusProxy() == nominato)
            nominato = nominato->parentWidget();
        visti.append(nominato->accessibleName());
        // The Tab goes to the widget that actually holds focus, not to the named outer one.
        QTest::keyClick(f, Qt::Key_Tab);
    }
    QCOMPARE(visti, nomi);
}

void TstFrmRegistro::ogniControlloHaUnNome() {
    auto w = apri();
    for (QWidget* c : w->findChildren<QWidget*>()) {
        // Widgets that take no focus, pass it on to another, or are disabled are skipped.
        if (c->focusPolicy() == Qt::NoFocus || c->focusProxy() || !c->isEnabled())
            continue;
        // Inner parts of a control (the date's line, a scroll area's viewport)
        // take their name from the control.
        QWidget* nominato = c;
        while (nominato->accessibleName().isEmpty() && nominato->parentWidget() &&
               nominato->parentWidget()->focusProxy() == nominato)
            nominato = nominato->parentWidget();
        QVERIFY2(!nominato->accessibleName().isEmpty(), c->metaObject()->className());
    }
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->buddy())
            QVERIFY2(l->text().contains(u'&'), qPrintable(l->text()));
}

void TstFrmRegistro::stazioneScelta_data() {
    QTest::addColumn<int>("scheda");
    QTest::addColumn<bool>("tastiera");
    QTest::addColumn<QString>("atteso");
    QTest::newRow("ultimi, doppio clic") << int(FrmRegistro::Ultimi) << false << "I0TEST";
    QTest::newRow("ultimi, Invio") << int(FrmRegistro::Ultimi) << true << "I0TEST";
    QTest::newRow("presenze, doppio clic") << int(FrmRegistro::Presenze) << false << "IK0ABC";
    QTest::newRow("presenze, Invio") << int(FrmRegistro::Presenze) << true << "IK0ABC";
}

void TstFrmRegistro::stazioneScelta() {
    QFETCH(int, scheda);
    QFETCH(bool, tastiera);
    QFETCH(QString, atteso);
    riempi();
    auto w = apri();
    QSignalSpy pronta(w.get(), &FrmRegistro::vistaAggiornata);
    w->schede()->setCurrentIndex(scheda);
    QTableView* vista = scheda == FrmRegistro::Ultimi ? w->vistaUltimi() : w->vistaPresenze();
    // Three transmissions in the latest view and two call signs among the presences of the fixed
    // day.
    QTRY_VERIFY(vista->model()->rowCount() == (scheda == FrmRegistro::Ultimi ? 3 : 2));
    QSignalSpy scelta(w.get(), &FrmRegistro::stazioneScelta);
    // The second row: newest first, or call signs in order.
    const QModelIndex indice = vista->model()->index(1, 0);
    if (tastiera) {
        vista->setFocus();
        vista->setCurrentIndex(indice);
        QTest::keyClick(vista, Qt::Key_Return);
    } else {
        const QPoint punto = vista->visualRect(indice).center();
        // A single click first, so the double click lands on a row already current; every emission
        // must carry the expected call sign.
        QTest::mouseClick(vista->viewport(), Qt::LeftButton, {}, punto);
        QTest::mouseDClick(vista->viewport(), Qt::LeftButton, {}, punto);
    }
    QVERIFY(!scelta.isEmpty());
    for (const auto& s : scelta)
        QCOMPARE(s.at(0).toString(), atteso);
    QCOMPARE(w->nominativoScelto(), atteso);
}

void TstFrmRegistro::filtroEPresenze() {
    riempi();
    auto w = apri();
    QTRY_COMPARE(w->modelloUltimi()->rowCount(), 3);
    // Filtered on Enter, exactly.
    QTest::keyClicks(w->filtro(), QStringLiteral("ik0abc"));
    QTest::keyClick(w->filtro(), Qt::Key_Return);
    // Typing alone does not filter; only Return sets the filter, and it is kept as typed.
    QTRY_COMPARE(w->modelloUltimi()->nominativo(), QStringLiteral("ik0abc"));
    // The match is exact and case-sensitive, so "ik0abc" finds no rows.
    QTRY_COMPARE(w->modelloUltimi()->rowCount(), 0);
    w->filtro()->setText(QStringLiteral("IK0ABC"));
    QTest::keyClick(w->filtro(), Qt::Key_Return);
    QTRY_COMPARE(w->modelloUltimi()->rowCount(), 2);
    QCOMPARE(w->modelloUltimi()->index(0, 0).data().toString(),
             QStringLiteral("2026-03-10 14:00:00"));
    // A duration of 120,000 ms, two minutes, is shown as "2:00".
    QCOMPARE(w->modelloUltimi()->index(0, 5).data().toString(), QStringLiteral("2:00"));
    // The same filter on the presences; the day from the clock.
    w->schede()->setCurrentIndex(FrmRegistro::Presenze);
    QCOMPARE(w->giorno()->date(), oggi);
    QTRY_COMPARE(w->modelloPresenze()->rowCount(), 1);
    QCOMPARE(w->modelloPresenze()->index(0, 1).data().toString(), QStringLiteral("07:00"));
    // The presence runs from 07:00 to 09:00, so it counts 120 minutes.
    QCOMPARE(w->modelloPresenze()->index(0, 3).data().toString(), QStringLiteral("120"));
    // The shown view, as CSV.
    QSignalSpy esportata(w.get(), &FrmRegistro::esportazioneConclusa);
    const QString csv = cartella->filePath(QStringLiteral("presenze.csv"));
    w->esportaIn(csv);
    QTRY_COMPARE(esportata.size(), 1);
    QCOMPARE(esportata.at(0).at(0).toBool(), true);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The export writes a header and CR LF line endings, with times in full date form and the
    // day's single row for IK0ABC.
    QCOMPARE(file.readAll(), QByteArray("Nominativo,Primo visto,Ultimo visto,Minuti in rete\r\n"
                                        "IK0ABC,2026-03-10 07:00:00,2026-03-10 09:00:00,120\r\n"));
    w->giorno()->setDate(oggi.addDays(-1));
    // The day before holds no presences, so changing the date empties the view.
    QTRY_COMPARE(w->modelloPresenze()->rowCount(), 0);
}

void TstFrmRegistro::osservati() {
    riempi();
    auto w = apri();
    QTRY_COMPARE(w->elencoOsservati()->count(), 1);
    QCOMPARE(w->elencoOsservati()->item(0)->text(), QStringLiteral("IZ0XYZ"));
    QTRY_COMPARE(w->modelloUltimi()->rowCount(), 3);
    QSignalSpy osserva(w.get(), &FrmRegistro::osservaRichiesto);
    QSignalSpy togli(w.get(), &FrmRegistro::nonOsservareRichiesto);
    // Row 0 is the newest transmission, 14:00 by IK0ABC, which is the name the watch button must
    // send.
    w->vistaUltimi()->selectRow(0);
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Osserva il nominativo scelto"))
            b->click();
    QCOMPARE(osserva.size(), 1);
    QCOMPARE(osserva.at(0).at(0).toString(), QStringLiteral("IK0ABC"));
    // From the list, the list's entry.
    w->elencoOsservati()->setFocus();
    w->elencoOsservati()->setCurrentRow(0);
    // Alt+V removes the list's current entry, not the station chosen in the tables.
    QTest::keyClick(w->elencoOsservati(), Qt::Key_V, Qt::AltModifier);
    QTRY_COMPARE(togli.size(), 1);
    QCOMPARE(togli.at(0).at(0).toString(), QStringLiteral("IZ0XYZ"));
}

void TstFrmRegistro::legatoAllArchivio() {
    riempi();
    auto w = apri();
    ArchivioFinto archivio;
    archivio.imposta(ArchivioFinto::Stato::NonDisponibile,
                     QStringLiteral("Il registro non è disponibile: disco pieno."));
    // Once bound, the watched list and the state shown come from the store and no longer from the
    // file.
    collegaArchivio(w.get(), archivio);
    // The store's list, not the file's.
    QCOMPARE(w->elencoOsservati()->count(), 2);
    // The store holds IZ9ZZZ then IK0AAA, yet IK0AAA is first here, so the window orders the list
    // itself.
    QCOMPARE(w->elencoOsservati()->item(0)->text(), QStringLiteral("IK0AAA"));
    QTRY_COMPARE(w->modelloUltimi()->rowCount(), 3);
    QCOMPARE(w->stato()->text(), QStringLiteral("Il registro non è disponibile: disco pieno."));
    QVERIFY(w->stato()->isVisible());
    // A later read of the file that succeeds does not hide why the store cannot record.
    QSignalSpy letto(w.get(), &FrmRegistro::vistaAggiornata);
    w->aggiorna();
    QTRY_VERIFY(!letto.isEmpty());
    QCOMPARE(w->stato()->text(), QStringLiteral("Il registro non è disponibile: disco pieno."));
    QVERIFY(w->stato()->isVisible());
    // Recording: the reason goes, the view is read again.
    archivio.imposta(ArchivioFinto::Stato::Attivo, {});
    QVERIFY(!w->stato()->isVisible());
    // Becoming active clears the view at once and then reads the file again, as the later return
    // to three rows shows.
    QCOMPARE(w->modelloUltimi()->rowCount(), 0);
    QTRY_COMPARE(w->modelloUltimi()->rowCount(), 3);
    // Watching and unwatching go to the store; its list comes back.
    w->vistaUltimi()->selectRow(1);
    emit w->osservaRichiesto(w->nominativoScelto());
    // The request reaches aggiungiOsservato, which appends the capitalised name.
    QCOMPARE(archivio.osservati().last(), QStringLiteral("I0TEST"));
    QCOMPARE(w->elencoOsservati()->count(), 3);
    w->elencoOsservati()->setCurrentRow(0);
    emit w->nonOsservareRichiesto(w->elencoOsservati()->currentItem()->text());
    // The window's list is ordered I0TEST, IK0AAA, IZ9ZZZ, so row 0 was I0TEST and removing it
    // leaves the store as it started.
    QCOMPARE(archivio.osservati(), (QStringList{"IZ9ZZZ", "IK0AAA"}));
    QCOMPARE(w->elencoOsservati()->count(), 2);
}

void TstFrmRegistro::mezzanotte_data() {
    QTest::addColumn<QTime>("primo");
    QTest::addColumn<int>("giorniDopo");
    QTest::addColumn<QTime>("ultimo");
    QTest::addColumn<QString>("primoMostrato");
    QTest::addColumn<QString>("ultimoMostrato");
    // A presence lasting until the next midnight is shown as 24:00, while one seen at midnight on
    // the same day shows 00:00 for both times.
    QTest::newRow("in rete oltre la mezzanotte") << QTime(22, 0) << 1 << QTime(0, 0) << "22:00"
                                                 << "24:00";
    QTest::newRow("dalla notte prima") << QTime(0, 0) << 0 << QTime(0, 40) << "00:00"
                                       << "00:40";
    QTest::newRow("visto a mezzanotte in punto") << QTime(0, 0) << 0 << QTime(0, 0) << "00:00"
                                                 << "00:00";
}

void TstFrmRegistro::mezzanotte() {
    QFETCH(QTime, primo);
    QFETCH(int, giorniDopo);
    QFETCH(QTime, ultimo);
    QFETCH(QString, primoMostrato);
    QFETCH(QString, ultimoMostrato);
    ModelloPresenze m;
    m.imposta({Presenza{QStringLiteral("IK0ABC"), ms(oggi, primo),
                        ms(oggi.addDays(giorniDopo), ultimo), 0}});
    QCOMPARE(m.index(0, 1).data().toString(), primoMostrato);
    QCOMPARE(m.index(0, 2).data().toString(), ultimoMostrato);
}

void TstFrmRegistro::graficoMonitorSpento() {
    Attivita a;
    a.ore = fasceOre(adesso);
    a.giorni = fasceGiorni(adesso);
    // All hours and days count as covered except hour 3 and day 10, which must appear as times the
    // monitor was off.
    for (Fascia& f : a.ore)
        f.copertura = 1;
    for (Fascia& f : a.giorni)
        f.copertura = 1;
    a.ore[3].copertura = 0;
    // Hour 5 has the most transmissions (8 against 2) and hour 6 the most minutes (8 against 4),
    // so each sets the top of its own scale.
    a.ore[5].trasmissioni = 8;
    a.ore[5].durata = 4 * 60'000;
    a.ore[6].trasmissioni = 2;
    a.ore[6].durata = 8 * 60'000;
    a.giorni[10].copertura = 0;
    GraficoAttivita g;
    g.resize(720, 440);
    g.imposta(a);
    const QImage immagine = g.grab().toImage();
    auto colori = [&](QRectF r) {
        QSet<QRgb> c;
        // Only pixels strictly inside the column are sampled, skipping its border, and alpha is
        // masked off before comparing.
        for (int y = int(r.top()) + 1; y < int(r.bottom()); ++y)
            for (int x = int(r.left()) + 1; x < int(r.right()); ++x)
                c.insert(immagine.pixel(x, y) & 0xffffff);
        return c;
    };
    const QRgb blu = GraficoAttivita::coloreTrasmissioni.rgb() & 0xffffff;
    const QRgb arancio = GraficoAttivita::coloreMinuti.rgb() & 0xffffff;
    const QRgb spento = GraficoAttivita::coloreSpento.rgb() & 0xffffff;
    // Not running: hatched, no bar.
    for (const QRectF& r : {g.colonna(0, 3), g.colonna(1, 10)}) {
        const QSet<QRgb> c = colori(r);
        QVERIFY(c.contains(spento));
        QVERIFY(!c.contains(blu));
        QVERIFY(!c.contains(arancio));
    }
    // Running and silent: white, not hatched.
    QCOMPARE(colori(g.colonna(0, 4)), QSet<QRgb>{0xffffff});
    // Bars to scale: the count's tallest at 5, the minutes' at 6.
    const QRectF c5 = g.colonna(0, 5);
    const QRectF c6 = g.colonna(0, 6);
    // At 30% of the width lies the count bar and at 70% the minutes bar; the tallest bar of each
    // reaches two pixels below the column's top.
    QCOMPARE(immagine.pixel(int(c5.left() + c5.width() * 0.3), int(c5.top() + 2)) & 0xffffff, blu);
    QCOMPARE(immagine.pixel(int(c6.left() + c6.width() * 0.7), int(c6.top() + 2)) & 0xffffff,
             arancio);
    // Hour 6 has 2 of the 8 transmissions, a bar a quarter of the column high, so at half height
    // its count side is still white.
    QCOMPARE(immagine.pixel(int(c6.left() + c6.width() * 0.3), int(c6.top() + c6.height() * 0.5)) &
                 0xffffff,
             0xffffffu);
    // The values in words for a screen reader.
    const QString d = g.accessibleDescription();
    // The description names each hour by its start time, formatted from the hour's start as HH:00.
    QVERIFY2(d.contains(QDateTime::fromMSecsSinceEpoch(a.ore[3].inizio).toString("HH:00") +
                        QStringLiteral(" monitor spento")),
             qPrintable(d));
    QVERIFY2(d.contains(QDateTime::fromMSecsSinceEpoch(a.ore[5].inizio).toString("HH:00") +
                        QStringLiteral(" 8 trasmissioni, 4 minuti")),
             qPrintable(d));
}

void TstFrmRegistro::motivoQuandoManca() {
    auto w = apri();
    // No riempi here, so the file does not exist yet and the reason must name its full path.
    QTRY_VERIFY(w->stato()->isVisible());
    QCOMPARE(w->stato()->text(),
             QStringLiteral("Il registro non è disponibile: il file %1 non esiste ancora.")
                 .arg(percorso));
    // Once the file is there, the next view hides the reason.
    riempi();
    w->aggiorna();
    QTRY_VERIFY(!w->stato()->isVisible());
}

void TstFrmRegistro::finestraPrincipale() {
    Banco banco;
    auto w = banco.carica();
    // Two records are written and CaricaArchivio is run, so the table holds I0TEST for the
    // selection checks below.
    banco.scrivi(QStringLiteral("archiviouc.dat"),
                 recordUC("QQ0AB", "Mario Rossi", "PC User", "", "", "Roma (RM)", "*VESTORA*") +
                     recordUC("I0TEST", "Anna", "PC User", "", "", "Palermo (PA)", "*PORTEL*"));
    w->CaricaArchivio();
    // One action on the window itself: the menu entry and its key.
    const QList<QAction*> azioni = w->actions();
    QCOMPARE(azioni.size(), 1);
    QCOMPARE(azioni.at(0)->text(), QStringLiteral("Registro…"));
    QCOMPARE(azioni.at(0)->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    // The one action also appears in the context menu of the main window.
    QCOMPARE(w->contextMenuPolicy(), Qt::ActionsContextMenu);

    w->show();
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // From the table, where the focus usually is.
    w->ListViewUC->setFocus();
    QList<FrmRegistro*> aperto;
    connect(w.get(), &FrmMain::registroAperto, this,
            [&aperto](FrmRegistro* f) { aperto.append(f); });
    // The key is sent to the table, so the shortcut must work from inside a child, not only from
    // the window.
    QTest::keyClick(w->ListViewUC, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(aperto.size(), 1);
    FrmRegistro* registro = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<FrmRegistro*>(t); r && r->isVisible())
            registro = r;
    QVERIFY(registro);
    QCOMPARE(aperto.at(0), registro);
    // Opened again: the same window, not bound twice.
    QTest::keyClick(w->ListViewUC, Qt::Key_R, Qt::ControlModifier);
    // A second Ctrl+R emits no second registroAperto: the open window is reused.
    QCOMPARE(aperto.size(), 1);
    QCOMPARE(registro->windowTitle(), QStringLiteral("Registro"));
    // No file yet in the program's folder: the window says so.
    QTRY_VERIFY(registro->stato()->isVisible());

    // A station chosen there is selected here, the panel as after a click.
    const int prima = w->ListViewUC->rigaSelezionata();
    emit registro->stazioneScelta(QStringLiteral("I0TEST"));
    QCOMPARE(w->ListViewUC->testoRiga(w->ListViewUC->rigaSelezionata()).trimmed(),
             QStringLiteral("I0TEST"));
    QVERIFY(w->ListViewUC->rigaSelezionata() != prima);
    QVERIFY(w->LabelInfo(Info::Dettaglio)->caption().startsWith(QStringLiteral("I0TEST")));
    // One the table does not hold changes nothing.
    const int scelta = w->ListViewUC->rigaSelezionata();
    // The lookup is case-sensitive: "i0test" does not match the row, the call returns false and
    // the selection stays put.
    QVERIFY(!w->SelezionaNominativo(QStringLiteral("i0test")));
    QCOMPARE(w->ListViewUC->rigaSelezionata(), scelta);
    // The register window goes with the main window.
    const QPointer<FrmRegistro> resta(registro);
    w.reset();
    // QTRY waits, since the register window may be deleted after the main one rather than at once.
    QTRY_VERIFY(resta.isNull());
}

// A full QApplication, since the test shows windows, sends keys and reads widgets' pixels.
QTEST_MAIN(TstFrmRegistro)
#include "tst_frmregistro.moc"
