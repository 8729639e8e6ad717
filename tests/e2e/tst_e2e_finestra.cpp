/*
 * End-to-end tests that drive the real program's window through text commands and read its whole
 * state back as JSON. `init()` builds a fresh `Impianto` before every slot and `cleanup()`
 * destroys it after, so no slot sees another's table, timers or server request counts. Each slot
 * works the same way: it sends commands with `E2E_ESEGUI` or through the simulator, waits on a
 * condition over the state with `E2E_ATTENDI`, then checks fields of a `p.stato()` snapshot. Slots
 * that need a filled table first call `scaricaArchivio()`; `avvioCollegatoAPortel` and
 * `scaricamentoConClic` instead start from the empty table.
 */
#include "e2e.h"

#include <QFileInfo>
#include <QImage>
#include <QtTest>

using namespace E2e;

// The window driven as a user drives it: fetch icon, table rows, keyboard,
// region map, counters, and EchoLink's traffic from the simulator. Each test
// has a program of its own, started beside the simulator and the sample
// files on a real web server; none lives a minute, so the supervisor's first
// tick never interferes.
class TstE2eFinestra : public QObject {
    Q_OBJECT

private slots:
    // A failed start fails only the slot about to run, and the message carries the program's own
    // description of what went wrong.
    void init();
    // Resetting ends the program, the simulator and the web server of this slot before `init()`
    // starts the next ones.
    void cleanup();

    void avvioCollegatoAPortel();
    void scaricamentoConClic();
    void dettaglioDelNominativo();
    void tastieraSullaTabella();
    void cartinaRegionale();
    void evidenziaContatori();
    void stazioneCheParla();

private:
    // Null between `cleanup()` and the next `init()`; every slot reaches the program only through
    // it.
    std::unique_ptr<Impianto> impianto;
};

namespace {

// The status line's fixed part; after a fetch the program appends the archive's date to it.
const QString utentiConnessi = QStringLiteral("Utenti connessi sul C.V.N.");

} // namespace

void TstE2eFinestra::init() {
    impianto = std::make_unique<Impianto>();
    QVERIFY2(impianto->avvia(), qPrintable(impianto->programma.descrizione()));
}

void TstE2eFinestra::cleanup() {
    impianto.reset();
}

// The state straight after start, before any fetch: no rows, information mode 0, the minute
// counter at 0, `Timer6` running and the conference found by the bridge.
void TstE2eFinestra::avvioCollegatoAPortel() {
    Programma& p = impianto->programma;
    const QJsonObject s = p.stato();
    QCOMPARE(campo(s, "title").toString(), QStringLiteral("Monitor Utenti C.V.N. v1.0.2023"));
    QCOMPARE(campo(s, "modoInfo").toInt(), 0);
    QCOMPARE(campo(s, "confTrovata").toInt(), 1);
    QCOMPARE(campo(s, "confCollegata").toString(), QStringLiteral("*PORTEL*"));
    QCOMPARE(campo(s, "mioNominativo").toString(), QStringLiteral("QQ0DEM"));
    QCOMPARE(caption(s, 2), utentiConnessi);
    QCOMPARE(campo(s, "LblInfo4.caption").toString(),
             QStringLiteral("\nL'archivio aggiornato viene scaricato in automatico ogni minuto."));
    QCOMPARE(campo(s, "LblInfo4.color").toString(), QStringLiteral("#000000"));
    QCOMPARE(numeroRighe(s), 0);
    QVERIFY(!campo(s, "ImageIcon.1.hidden").toBool());
    QVERIFY(campo(s, "timer.Timer6").toBool());
    QCOMPARE(campo(s, "contaMinuti").toInt(), 0);
    // The node database is fetched once at start, the archive not yet.
    QTRY_COMPARE_WITH_TIMEOUT(impianto->server.richieste(QStringLiteral("dbcvn.dat")), 1, 5000);
    // Checked only once the node database request has arrived, so the start-up requests have had
    // time to reach the server.
    QCOMPARE(impianto->server.richieste(QStringLiteral("archiviouc.dat")), 0);
    // The size must equal the sample's exactly, which shows the downloaded file was written whole.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(p.file(QStringLiteral("dbcvn.dat"))).size(),
                              qint64(nodiCampione().size()), 5000);
}

// The timer starts before the click, so the measured time includes the first tick's whole wait.
void TstE2eFinestra::scaricamentoConClic() {
    Programma& p = impianto->programma;
    QElapsedTimer tempo;
    tempo.start();
    E2E_ESEGUI(p, "click ImageIcon 1");

    // The cycle's first picture: the waiting image and the progress bar.
    QJsonObject s = p.stato();
    QVERIFY(!campo(s, "ProgBarXP1.hidden").toBool());
    QCOMPARE(campo(s, "ProgBarXP1.value").toInt(), 1);
    QVERIFY(!campo(s, "ImageUC.hidden").toBool());
    QVERIFY(campo(s, "ImageIcon.0.hidden").toBool());
    QVERIFY(campo(s, "ImageIcon.1.hidden").toBool());
    QVERIFY(nascosta(s, 2));
    QVERIFY(campo(s, "timer.TimerRilev").toBool());
    QCOMPARE(numeroRighe(s), 0);

    // The condition reads a fresh snapshot that the macro supplies as `s`, not the one taken
    // above.
    E2E_ATTENDI(p, numeroRighe(s) > 0, 15000);
    const qint64 riempita = tempo.elapsed();
    // Five ticks: 1 s, 1 s, 1 s, then 100 ms twice; the table comes at the fourth.
    QVERIFY2(riempita >= 2700 && riempita <= 8000, qPrintable(QString::number(riempita)));
    // The two 100 ms ticks that follow the table still have to run before the icons come back and
    // the counters settle.
    E2E_ATTENDI(p, cicloFinito(s), 5000);

    s = p.stato();
    QStringList tabella;
    for (const QJsonValue& r : righe(s)) {
        tabella.append(campo(r, "text").toString());
        // A plain fetch never highlights rows; only the counter labels do (see
        // `evidenziaContatori`).
        QVERIFY(!campo(r, "blue").toBool());
    }
    // Both order and content must match the sample list.
    QCOMPARE(tabella, nominativiCampione());
    const Contatori attesi = contatoriCampione();
    QCOMPARE(caption(s, 10), attesi.conferenze);
    QCOMPARE(caption(s, 6), attesi.link);
    QCOMPARE(caption(s, 8), attesi.user);
    QCOMPARE(caption(s, 9), QStringLiteral("0 Nodi Digitali"));
    QCOMPARE(etichetta(s, 6)["toolTip"].toString(),
             QStringLiteral(" Fai click qui per evidenziare nella tabella i Link Radio -L e -R "));
    QCOMPARE(etichetta(s, 8)["toolTip"].toString(),
             QStringLiteral(" Fai click qui per evidenziare nella tabella gli User "));
    // Unlike labels 6 and 8, label 9 gets no tooltip, because clicking it highlights nothing.
    QCOMPARE(etichetta(s, 9)["toolTip"].toString(), QString());

    // The status line carries the archive's own date, to the minute.
    const QString data = QFileInfo(p.file(QStringLiteral("archiviouc.dat")))
                             .lastModified()
                             .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    // The file's modification time, formatted exactly as the program shows it, must follow the
    // fixed text in brackets.
    QCOMPARE(caption(s, 2), utentiConnessi + QStringLiteral(" (archivio ") + data + u')');
    QCOMPARE(campo(s, "LblInfo4.caption").toString(),
             QStringLiteral("\nL'archivio aggiornato viene scaricato in automatico ogni minuto.\n\n"
                            "Fai click sul Nominativo in tabella per visualizzare le relative "
                            "informazioni nel riquadro superiore di questo programma."));
    QCOMPARE(campo(s, "LblInfo4.color").toString(), QStringLiteral("#000000"));

    // The first row is selected and its details shown.
    QCOMPARE(campo(s, "rigaTabella").toInt(), 1);
    QCOMPARE(campo(s, "rigaSelezionata").toInt(), 1);
    QVERIFY2(caption(s, 4).startsWith(tabella.first() + QStringLiteral(" (su Conf.")),
             qPrintable(caption(s, 4)));
    QVERIFY(!campo(s, "ImageIcon.0.hidden").toBool());
    QVERIFY(!campo(s, "ImageIcon.1.hidden").toBool());
    QVERIFY(!campo(s, "ImageRegione.2.hidden").toBool());
    QVERIFY(campo(s, "ImageUC.hidden").toBool());
    // Five ticks in one cycle, matching the five intervals checked above.
    QCOMPARE(campo(s, "contaRilev").toInt(), 5);

    // Two fetches of the archive per cycle; the file is the server's, whole.
    QCOMPARE(impianto->server.richieste(QStringLiteral("archiviouc.dat")), 2);
    QFile file(p.file(QStringLiteral("archiviouc.dat")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A byte-for-byte comparison, so any re-encoding or truncation of the archive fails here.
    QCOMPARE(file.readAll(), archivioCampione());
}

// Each case selects the named call sign's row and compares the whole of label 4 with the expected
// text. This covers operators, link managers with frequency and tone, Windows-1252 characters, and
// missing location, operator or conference.
void TstE2eFinestra::dettaglioDelNominativo() {
    QVERIFY(impianto->scaricaArchivio());
    Programma& p = impianto->programma;
    struct Caso {
        const char* nominativo;
        const char* dettaglio;
    };
    const Caso casi[] = {
        {"QQ1ABC", "QQ1ABC (su Conf.*PORTEL*)\nOperatore: Mario Bellini\nQTH: Torino (TO)\n"},
        {"QQ5XYZ-L", "QQ5XYZ-L (su Conf.*PORTEL*)\nGestore: Gruppo Radio Monte Serra\n"
                     "QTH: Monte Serra (PI)\n145.2875 Mhz Tono 94.8"},
        // The link whose tone the program knows by name; a bidirectional one has no shift.
        {"QQ2ABD-L", "QQ2ABD-L (su Conf.*VESTORA*)\nGestore: Carlo Sala\nQTH: Lecco (LC)\n"
                     "433.5000 Mhz Tono DCS 026"},
        // Windows-1252 text: an accented letter, and a typographic apostrophe,
        // which Latin-1 does not have.
        {"QQ8TST", "QQ8TST (su Conf.*PORTEL*)\nOperatore: Rocco Luc\u00e0\n"
                   "QTH: Reggio Calabria (RC)\n"},
        {"I8PROV", "I8PROV (su Conf.*VESTORA*)\nOperatore: Gianni D\u2019Angelo\n"
                   "QTH: Sant'Agata de' Goti (BN)\n"},
        // No location, no operator, no conference.
        {"QQ6NQ-L", "QQ6NQ-L (su Conf.*MONTARGO*)\nGestore: Stefano Marchetti\n"
                    "(informazioni non presenti in archivio)\n145.3375 Mhz"},
        {"QQ7EO", "QQ7EO (su Conf.*VESTORA*)\n\nQTH: Bari (BA)\n"},
        {"QQ8BL", "QQ8BL (su Conf.)\nOperatore: Vincenzo Esposito\nQTH: Napoli (NA)\n"},
    };
    for (const Caso& c : casi) {
        const QString nominativo = QString::fromLatin1(c.nominativo);
        // Rows are looked up by name in the current table rather than by fixed position; a result
        // of 0 or less means the call sign is not listed.
        const int riga = rigaDi(p.stato(), nominativo);
        QVERIFY2(riga > 0, c.nominativo);
        E2E_ESEGUI(p, QStringLiteral("select %1").arg(riga));
        const QJsonObject s = p.stato();
        QCOMPARE(campo(s, "rigaTabella").toInt(), riga);
        QCOMPARE(campo(s, "rigaSelezionata").toInt(), riga);
        QCOMPARE(caption(s, 4), QString::fromUtf8(c.dettaglio));
        // While the map is off, the region icon keeps its tooltip after every selection.
        QCOMPARE(campo(s, "ImageRegione.2.toolTip").toString(),
                 QStringLiteral(" Visualizza la cartina con l'indicazione della regione relativa "
                                "all'Utente selezionato "));
    }
}

// Worked trace from QQ1ABC at row r: Down moves the cursor to r+1, and another key leaves it at
// r+1 with nothing shown. Space shows row r+1, Up moves back to r without showing, and Enter shows
// row r again, so the final shown text equals the starting one. This needs a row below QQ1ABC.
void TstE2eFinestra::tastieraSullaTabella() {
    QVERIFY(impianto->scaricaArchivio());
    Programma& p = impianto->programma;
    const int qq1abc = rigaDi(p.stato(), QStringLiteral("QQ1ABC"));
    const QString dettaglioQQ1ABC =
        QStringLiteral("QQ1ABC (su Conf.*PORTEL*)\nOperatore: Mario Bellini\nQTH: Torino (TO)\n");
    E2E_ESEGUI(p, QStringLiteral("select %1").arg(qq1abc));
    QCOMPARE(caption(p.stato(), 4), dettaglioQQ1ABC);

    // Moving with the arrows selects without showing; Space or Enter shows;
    // any other key shows nothing.
    struct Passo {
        const char* tasto;
        int spostamento;
        bool mostra;
    };
    const Passo passi[] = {
        {"Down", 1, false}, {"97", 1, false}, {"32", 1, true}, {"Up", 0, false}, {"13", 0, true}};
    QString mostrato = dettaglioQQ1ABC;
    for (const Passo& passo : passi) {
        E2E_ESEGUI(p, QStringLiteral("key ") + QLatin1String(passo.tasto));
        const QJsonObject s = p.stato();
        // `rigaTabella` follows the cursor on every key, while `rigaSelezionata` and label 4
        // change only when a key shows a row.
        const int attesa = qq1abc + passo.spostamento;
        QCOMPARE(campo(s, "rigaTabella").toInt(), attesa);
        if (passo.mostra) {
            QCOMPARE(campo(s, "rigaSelezionata").toInt(), attesa);
            QVERIFY2(
                caption(s, 4).startsWith(campo(righe(s)[attesa - 1].toObject(), "text").toString() +
                                         QStringLiteral(" (su Conf.")),
                qPrintable(caption(s, 4)));
            mostrato = caption(s, 4);
        }
        // On keys that do not show a row, label 4 must still carry the last shown text, not the
        // text of the row under the cursor.
        QCOMPARE(caption(s, 4), mostrato);
    }
    QCOMPARE(mostrato, dettaglioQQ1ABC);
}

void TstE2eFinestra::cartinaRegionale() {
    QVERIFY(impianto->scaricaArchivio());
    Programma& p = impianto->programma;
    // Returns the command's success, so callers wrap it in `QVERIFY`; an unknown call sign would
    // select row 0 or lower.
    auto seleziona = [&](const char* nominativo) {
        return p.esegui(
            QStringLiteral("select %1").arg(rigaDi(p.stato(), QString::fromLatin1(nominativo))));
    };
    // The map counts as visible only when both its picture (image 0) and its close button (image
    // 1) are shown.
    auto cartinaVisibile = [](const QJsonObject& s) {
        return !campo(s, "ImageRegione.0.hidden").toBool() &&
               !campo(s, "ImageRegione.1.hidden").toBool();
    };
    const QString tooltipCartina = QStringLiteral(
        " Visualizza la cartina con l'indicazione della regione relativa all'Utente selezionato ");

    QVERIFY(seleziona("I0TEST"));
    E2E_ESEGUI(p, "click ImageRegione 2");
    QJsonObject s = p.stato();
    QVERIFY2(cartinaVisibile(s), qPrintable(p.descrizione()));
    QCOMPARE(campo(s, "ImageRegione.0.picture").toString(), QStringLiteral(":/mappe/M_LAZ.png"));
    QCOMPARE(campo(s, "mostraCartina").toInt(), 1);
    // Label 4 grows to 279 pixels while the map is shown and drops back to 95 when it is hidden
    // (checked below).
    QCOMPARE(etichetta(s, 4)["height"].toInt(), 279);
    QVERIFY(campo(s, "ShapeUC.5").toBool());
    QVERIFY(nascosta(s, 5));
    QVERIFY(campo(s, "LblInfo4.hidden").toBool());
    // The tooltip is emptied while the map is on and comes back once the map is closed.
    QCOMPARE(campo(s, "ImageRegione.2.toolTip").toString(), QString());
    QCOMPARE(
        caption(s, 4),
        QStringLiteral("I0TEST (su Conf.*PORTEL*)\nOperatore: Franco Orsini\nQTH: Roma (RM)\n"));

    // The map is really drawn: its box is no longer plain background.
    E2E_ESEGUI(p, "grab cartina.png");
    // The grab command writes the image into the program's probe folder, where it is read back.
    const QImage figura(QDir(p.sonda()).filePath(QStringLiteral("cartina.png")));
    QCOMPARE(figura.size(), QSize(455, 666));
    QSet<QRgb> colori;
    // Sampling every 4th pixel over x 240–368 and y 350–518 gives 33 × 43 = 1419 points. More than
    // 8 distinct colours among them rules out a blank or single-colour box.
    for (int y = 350; y < 520; y += 4)
        for (int x = 240; x < 370; x += 4)
            colori.insert(figura.pixel(x, y));
    QVERIFY2(colori.size() > 8, qPrintable(QString::number(colori.size())));

    // While the map is on, each selection redraws it, or hides it for a
    // station without a region, and brings it back for the next one.
    QVERIFY(seleziona("I9PROV"));
    s = p.stato();
    QVERIFY(cartinaVisibile(s));
    QCOMPARE(campo(s, "ImageRegione.0.picture").toString(), QStringLiteral(":/mappe/M_SIC.png"));
    QVERIFY(seleziona("QQ1ABC"));
    s = p.stato();
    // A station without a region hides the map, but `mostraCartina` stays at 1; that is what
    // brings the map back for I0TEST two steps later.
    QVERIFY(!cartinaVisibile(s));
    QCOMPARE(campo(s, "mostraCartina").toInt(), 1);
    QCOMPARE(etichetta(s, 4)["height"].toInt(), 95);
    QVERIFY(!campo(s, "ShapeUC.5").toBool());
    QVERIFY(!campo(s, "LblInfo4.hidden").toBool());
    QVERIFY(seleziona("I0TEST"));
    QVERIFY(cartinaVisibile(p.stato()));

    // Its close button.
    E2E_ESEGUI(p, "click ImageRegione 1");
    s = p.stato();
    QVERIFY(!cartinaVisibile(s));
    // The close button resets `mostraCartina` to 0, so the next selection (I9PROV, which does have
    // a region) leaves the map hidden.
    QCOMPARE(campo(s, "mostraCartina").toInt(), 0);
    QCOMPARE(etichetta(s, 4)["height"].toInt(), 95);
    QCOMPARE(campo(s, "ImageRegione.2.toolTip").toString(), tooltipCartina);
    QVERIFY(seleziona("I9PROV"));
    QVERIFY(!cartinaVisibile(p.stato()));
}

// Labels 6 and 8 highlight links or users in blue, while labels 9 and 10 clear the highlighting.
// Every click rebuilds the table, and the rebuilt table must keep its rows, the selection and the
// counters.
void TstE2eFinestra::evidenziaContatori() {
    QVERIFY(impianto->scaricaArchivio());
    Programma& p = impianto->programma;
    const int scelta = rigaDi(p.stato(), QStringLiteral("QQ1ABC"));
    E2E_ESEGUI(p, QStringLiteral("select %1").arg(scelta));

    enum Quali { Link, User, Nessuno };
    struct Caso {
        int etichetta;
        Quali blu;
        const char* tooltip;
    };
    const Caso casi[] = {
        {6, Link, " Fai click qui per evidenziare in blu i Link Radio -L e -R nella tabella "},
        {8, User, " Fai click qui per evidenziare in blu gli User nella tabella "},
        {9, Nessuno, ""},
        {10, Nessuno, ""},
    };
    for (const Caso& c : casi) {
        E2E_ESEGUI(p, QStringLiteral("click LabelInfo %1").arg(c.etichetta));
        const QJsonObject s = p.stato();
        QCOMPARE(numeroRighe(s), righeCampione());
        int blu = 0;
        for (const QJsonValue& r : righe(s)) {
            const QString n = campo(r, "text").toString();
            // Calls ending in -L or -R count as links, and every other row counts as a user.
            const bool link = n.endsWith(QStringLiteral("-L")) || n.endsWith(QStringLiteral("-R"));
            const bool attesa = (c.blu == Link && link) || (c.blu == User && !link);
            QVERIFY2(campo(r, "blue").toBool() == attesa, qPrintable(n));
            blu += campo(r, "blue").toBool() ? 1 : 0;
        }
        // As many as the counter says.
        QCOMPARE(blu, c.blu == Nessuno ? 0 : caption(s, c.etichetta).section(u' ', 0, 0).toInt());
        // Cases with an empty tooltip (labels 9 and 10) skip the tooltip check. The texts checked
        // differ from the ones shown after a plain fetch.
        if (*c.tooltip)
            QCOMPARE(etichetta(s, c.etichetta)["toolTip"].toString(), QLatin1String(c.tooltip));
        // The rebuilt table keeps the selection and the counters.
        QCOMPARE(campo(s, "rigaTabella").toInt(), scelta);
        QCOMPARE(caption(s, 6), contatoriCampione().link);
        QCOMPARE(caption(s, 8), contatoriCampione().user);
    }
    // A fetch draws the table plain again.
    QVERIFY(impianto->scaricaArchivio());
    for (const QJsonValue& r : righe(p.stato()))
        QVERIFY(!campo(r, "blue").toBool());
}

// For each case the simulator sends `rx on` with a station text whose talker line sits between a
// fixed header and tail. The test waits for the receive indicator, follows the rotating detail
// lines, then sends `rx off` and checks what remains.
void TstE2eFinestra::stazioneCheParla() {
    Programma& p = impianto->programma;
    SimProcess& sim = impianto->simulatore;
    const QByteArray intestazione = "text \"*PORTEL*\\rConferenza Portel\\r\\r";
    const QByteArray coda = "\\rQQ0DEM Demo\\r*VESTORA* (QQ9XYZ-R Ripetitore Monte)\\r\"\n";
    struct Caso {
        const char* riga;      // the talker's line of the station text
        const char* rx;        // the receive indicator
        const char* trasmette; // the transmit line while it talks
        const char* ultimo;    // and afterwards
        QStringList dettagli;  // the rotating lines from the node database
    };
    const QList<Caso> casi = {
        {"->QQ1ABC Mario",
         "QQ1ABC su Conf. *PORTEL*",
         "Attuale User in TX: QQ1ABC",
         "Ultimo User in TX: QQ1ABC",
         {QStringLiteral("Operatore: Mario Bellini"), QStringLiteral("QTH: Torino (TO)")}},
        {"->QQ5XYZ-L Link Colle",
         "QQ5XYZ-L su Conf. *PORTEL*",
         "Attuale Link Radio in TX: QQ5XYZ-L",
         "Ultimo Link Radio in TX: QQ5XYZ-L",
         {QStringLiteral("Gestore: Gruppo Radio Monte Serra"),
          QStringLiteral("QTH: Monte Serra (PI)"), QStringLiteral("145.2875 Mhz Tono 94.8")}},
        // Through a linked conference, a station name of several words: the
        // talker is the call sign alone, found in the node database.
        {"->*VESTORA* (QQ9XYZ-R Ripetitore Monte Soro)",
         "QQ9XYZ-R su Conf. *VESTORA* ",
         "Attuale Link Radio in TX: QQ9XYZ-R",
         "Ultimo Link Radio in TX: QQ9XYZ-R",
         {QStringLiteral("Gestore: Postazione fissa Monte Soro"),
          QStringLiteral("QTH: Cesar\u00f2 (ME)"),
          QStringLiteral("145.7375 Mhz Tono 123.0 Shift -0.6")}},
        // Not in the node database: named, without details.
        {"->QQ3ZZZ Ospite",
         "QQ3ZZZ su Conf. *PORTEL*",
         "Attuale User in TX: QQ3ZZZ",
         "Ultimo User in TX: QQ3ZZZ",
         {}},
    };
    for (const Caso& c : casi) {
        // The tail always lists the linked VESTORA conference, so in the third case the talker is
        // reached through that conference.
        sim.send("rx on\n" + intestazione + c.riga + coda);
        // An exact comparison, so the trailing space in the third case's expected text is part of
        // what the program must produce.
        E2E_ATTENDI(p, !nascosta(s, 0) && caption(s, 0) == QLatin1String(c.rx), 5000);
        QJsonObject s = p.stato();
        QCOMPARE(caption(s, 3), QLatin1String(c.trasmette));
        // The stored talker is the indicator's first word; for example, "QQ9XYZ-R su Conf.
        // *VESTORA* " gives QQ9XYZ-R.
        QCOMPARE(campo(s, "nominativoTX").toString(),
                 QString::fromLatin1(c.rx).section(u' ', 0, 0));
        QCOMPARE(campo(s, "modoInfo").toInt(), 0);
        if (c.dettagli.isEmpty()) {
            QCOMPARE(caption(s, 7), QString());
            // With nothing to rotate, label 7 stays empty and `TimerR` is not started.
            QVERIFY(!campo(s, "timer.TimerR").toBool());
        } else {
            // Each line in turn, every 3 seconds.
            QCOMPARE(caption(s, 7), c.dettagli.first());
            QVERIFY(campo(s, "timer.TimerR").toBool());
            // After the first line, each following detail must show within 4.5 s, which covers one
            // 3 s rotation with slack.
            for (const QString& dettaglio : c.dettagli.mid(1))
                E2E_ATTENDI(p, caption(s, 7) == dettaglio, 4500);
        }
        sim.send("rx off\n");
        E2E_ATTENDI(p, nascosta(s, 0), 5000);
        s = p.stato();
        QCOMPARE(caption(s, 0), QStringLiteral("RX EchoLink"));
        // After `rx off` the indicator goes back to its idle caption and label 3 switches from the
        // current talker to the last one.
        QCOMPARE(caption(s, 3), QLatin1String(c.ultimo));
    }
    // All four talkers, including the one missing from the node database, leave the program
    // running.
    QVERIFY(p.inEsecuzione());
}

QTEST_GUILESS_MAIN(TstE2eFinestra)
#include "tst_e2e_finestra.moc"
