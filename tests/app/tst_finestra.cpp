/*
 * Tests the main window FrmMain as the Banco bench builds it: the decoding of the constants stored
 * in the program, the place of every control against the disposizione table, the state right after
 * start-up, how the EchoLink station check chooses between running, stopping a link station and
 * showing the about text, the exit timers, and the pictures with their ready-made pixels. Most
 * tests build the window with banco.carica(), which gives no window when EchoLink is absent. They
 * then read what Banco recorded: download requests, fatal errors and termination codes. Geometry
 * tests construct FrmMain directly from banco.ambiente(). Two tests skip without /proc/self/maps
 * or the CVN_FOTO variable.
 */
#include "banco.h"

#include "app/disposizione.h"
#include "core/costanti.h"
#include "core/testi.h"

#include <QSignalSpy>
#include <QtTest>

// Each private slot is a QtTest case; a slot with a _data twin runs once per row the twin adds,
// and QFETCH reads that row's columns by name.
class TstFinestra : public QObject {
    Q_OBJECT

private slots:
    void decodificaCostante_data();
    void decodificaCostante();
    void costantiDellaBuild();
    void indirizzoNelRiquadro();
    void geometria_data();
    void geometria();
    void geometriaCampione();
    void statoDopoAvvio();
    void avvioConEchoLinkInRicezione();
    void echoLinkIrraggiungibile();
    void verificaStazione_data();
    void verificaStazione();
    void stazioneLinkTerminaDopoQuindiciSecondi();
    void chiusuraFinestraTerminaSubito();
    void iconaTermina();
    void timerPrecisi();
    void tempi();
    void cursoreManina();
    void immaginiAllaMisura();
    void iconeAlleDueDensita();
    void sfondoProntoDaDisegnare();
    void immaginiPronte_data();
    void immaginiPronte();
    void nessunLettoreDiImmaginiCaricato();
    void foto();
};

// Builds the input DecodificaCostante reverses: each character's code minus scartoCostanti(),
// written as two hex digits padded with '0', then uppercased. A character whose shifted code is 10
// becomes "0A". A shifted code of 256 or more would give three digits, so only characters within
// 255 above the offset can go through it.
static QString codifica(const QString& s) {
    QString out;
    for (QChar c : s)
        out += QStringLiteral("%1").arg(c.unicode() - scartoCostanti(), 2, 16, QLatin1Char('0'));
    return out.toUpper();
}

// Rows: empty in gives empty out, plain text goes both ways, an odd length leaves one digit at the
// end, and lower-case hex must read like upper case.
void TstFinestra::decodificaCostante_data() {
    QTest::addColumn<QString>("codificato");
    QTest::addColumn<QString>("atteso");
    QTest::newRow("vuoto") << QString() << QString();
    QTest::newRow("testo") << codifica(QStringLiteral("PORTEL")) << QStringLiteral("PORTEL");
    // A trailing single digit is read on its own: "3" is 3, plus the offset.
    QTest::newRow("dispari") << codifica(QStringLiteral("AB")) + QStringLiteral("3")
                             << QStringLiteral("AB") + QChar(3 + scartoCostanti());
    // Lowering the encoded digits must not change the result, so the decoder takes hex digits in
    // either case.
    QTest::newRow("minuscole") << codifica(QStringLiteral("x")).toLower() << QStringLiteral("x");
}

void TstFinestra::decodificaCostante() {
    QFETCH(QString, codificato);
    QFETCH(QString, atteso);
    // The output starts non-empty, so the "vuoto" row proves the decoder replaces its output
    // rather than appending to it or leaving it alone.
    QString uscita = QStringLiteral("da scartare");
    DecodificaCostante(codificato, uscita);
    QCOMPARE(uscita, atteso);
}

// The texts built into the program are stored encoded: each must decode to its expected text and
// its stored form must differ from that text. The server address is checked only for its shape.
void TstFinestra::costantiDellaBuild() {
    const auto& costanti = costantiMemorizzate();
    const std::pair<const char*, QString> attese[] = {
        {costanti.titolo, QStringLiteral("Monitor Utenti C.V.N.")},
        {costanti.confBase, QStringLiteral("VESTORA")},
        {costanti.confSeconda, QStringLiteral("PORTEL")},
        {costanti.confTerza, QStringLiteral("MONTARGO")},
    };
    for (const auto& [codificato, atteso] : attese) {
        QString uscita;
        DecodificaCostante(QString::fromLatin1(codificato), uscita);
        QCOMPARE(uscita, atteso);
        // Holds the encoded form apart from the plain text, so none of these names is stored
        // readable.
        QVERIFY(QString::fromLatin1(codificato) != atteso);
    }
    QString server;
    DecodificaCostante(QString::fromLatin1(costanti.server), server);
    // Begins with "http" and ends with '/', so a file name such as dbcvn.dat can be appended
    // directly, as statoDopoAvvio expects.
    QVERIFY(server.startsWith(QStringLiteral("http")));
    QVERIFY(server.endsWith(u'/'));
}

// The web address is one word: wider than its box it would be cut at both ends.
void TstFinestra::indirizzoNelRiquadro() {
    Banco banco;
    // Built directly from the environment, without carica, so only the constructed layout is
    // measured.
    FrmMain w(banco.ambiente());
    const Etichetta* sito = w.LabelInfo(Info::Sito);
    const QString indirizzo = QString::fromUtf8(costantiMemorizzate().sitoWeb);
    QCOMPARE(sito->caption(), indirizzo);
    // Measured with the label's own font, the one that draws the text.
    const QFontMetrics metrica(sito->font());
    const int larghezza = metrica.horizontalAdvance(indirizzo);
    // Logs the width and the font family, so a failure on a machine with other fonts can be
    // compared with a passing run.
    qInfo("%s: %d of %d pixels in %s", qPrintable(indirizzo), larghezza, sito->width(),
          qPrintable(QFontInfo(sito->font()).family()));
    QVERIFY2(larghezza <= sito->width(),
             qPrintable(QStringLiteral("%1 is %2 pixels wide, its box %3")
                            .arg(indirizzo)
                            .arg(larghezza)
                            .arg(sito->width())));
    // The line height must fit too, or the single line would be clipped at the bottom.
    QVERIFY(metrica.height() <= sito->height());
}

// One row per entry of disposizione, named after its control, with the rectangle in twips as the
// table gives it.
void TstFinestra::geometria_data() {
    QTest::addColumn<QString>("controllo");
    QTest::addColumn<QRect>("twips");
    for (const Posizione& p : disposizione)
        QTest::newRow(p.controllo)
            << QString::fromLatin1(p.controllo) << QRect(p.left, p.top, p.width, p.height);
}

void TstFinestra::geometria() {
    QFETCH(QString, controllo);
    QFETCH(QRect, twips);
    Banco banco;
    FrmMain w(banco.ambiente());
    // Controls are found by objectName, so every name in the table must match a widget's
    // objectName.
    auto* c = w.findChild<QWidget*>(controllo);
    QVERIFY(c);
    // px converts each of the four twip values on its own.
    QCOMPARE(c->geometry(),
             QRect(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height())));
    // The window's size is the same whichever row runs.
    QCOMPARE(w.size(), QSize(455, 666));
}

// The table above is the window's own: a few places written out here catch a
// slip in it.
void TstFinestra::geometriaCampione() {
    Banco banco;
    FrmMain w(banco.ambiente());
    // Adding or removing a control in the table must change this count too.
    QCOMPARE(std::size(disposizione), size_t(31));
    const std::pair<QWidget*, QRect> campione[] = {
        {w.LabelInfo(Info::Dettaglio), {176, 257, 249, 95}},
        {w.LabelInfo(Contatore::NodiDigitali), {313, 202, 104, 20}},
        {w.ImageIcon(Icona::Termina), {402, 64, 16, 16}},
        {w.ListViewUC, {32, 56, 137, 565}},
        {w.LblInfo(4), {184, 384, 233, 145}},
    };
    for (const auto& [controllo, pixel] : campione)
        QCOMPARE(controllo->geometry(), pixel);
    // The details box reaches down over the information box with the map.
    QCOMPARE(altezzaDettaglioConCartina, 4185);
}

// With the default fake EchoLink the call sign is QQ0ABC and the station sits on *PORTEL*: the
// conference is found (confTrovata 1), modoInfo stays 0, and conference names carry asterisks on
// both sides.
void TstFinestra::statoDopoAvvio() {
    Banco banco;
    auto w = banco.carica();
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Monitor Utenti C.V.N. v1.0.2023"));
    QCOMPARE(w->nomeVestora, QStringLiteral("*VESTORA*"));
    QCOMPARE(w->nomePortel, QStringLiteral("*PORTEL*"));
    QCOMPARE(w->nomeMontargo, QStringLiteral("*MONTARGO*"));
    QVERIFY(w->indirizzoServer.endsWith(QStringLiteral("/perprogesterni/")));
    QCOMPARE(w->mioNominativo, QStringLiteral("QQ0ABC"));
    QCOMPARE(w->modoInfo, qint16(0));
    QCOMPARE(w->confTrovata, qint16(1));
    QCOMPARE(w->confCollegata, QStringLiteral("*PORTEL*"));
    // Hidden at start: the waiting panel, the receive indicator, the map and its close icon.
    QVERIFY(w->ShapeUC(Riquadro::Attesa)->isHidden());
    QVERIFY(w->LabelInfo(Info::RigaRX)->isHidden());
    QVERIFY(w->ImageRegione(Regione::Cartina)->isHidden());
    QVERIFY(w->ImageRegione(Regione::ChiudiCartina)->isHidden());
    QVERIFY(!w->ImageRegione(Regione::ApriCartina)->isHidden());
    QVERIFY(!w->ImageIcon(Icona::Scarica)->isHidden());
    // These captions stay empty until an archive is loaded.
    for (int i : {3, 4, 6, 7, 8, 9, 10})
        QCOMPARE(w->LabelInfo(i)->caption(), QString());
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->height(), px(altezzaDettaglio));
    QCOMPARE(w->LblInfo(4)->caption(), Testi::suggerimentoNormale);
    QCOMPARE(w->LblInfo(4)->foreColor(), QColor(Qt::black));
    // Two columns: the row picture, 24 pixels wide, and the call sign, 88.
    QCOMPARE(w->ListViewUC->model()->columnCount(), 2);
    QCOMPARE(w->ListViewUC->columnWidth(0), 24);
    QCOMPARE(w->ListViewUC->columnWidth(1), 88);
    // Only the supervisor runs; the node database is fetched once.
    QVERIFY(w->Timer6->isActive());
    QCOMPARE(w->Timer6->interval(), Tempi::minuto);
    for (QTimer* t : {w->TimerR, w->TimerRilev, w->TimerEchoChiuso, w->TimerEsci})
        QVERIFY(!t->isActive());
    // The single request asks for dbcvn.dat at the server address and saves it to the bench's own
    // file of that name.
    QCOMPARE(banco.scaricatore->richieste.size(), 1);
    QCOMPARE(banco.scaricatore->richieste[0].indirizzo.toString(),
             w->indirizzoServer + QStringLiteral("dbcvn.dat"));
    QCOMPARE(banco.scaricatore->richieste[0].destinazione, banco.file(QStringLiteral("dbcvn.dat")));
}

// A station already receiving at start shows the RX indicator at once; the talker label keeps its
// blanks and the talker line stays empty.
void TstFinestra::avvioConEchoLinkInRicezione() {
    Banco banco;
    banco.preparaEcho = [](EchoLinkFinto& e) { e.receiving = true; };
    auto w = banco.carica();
    QVERIFY(!w->LabelInfo(Info::RigaRX)->isHidden());
    QCOMPARE(w->LabelInfo(Info::RigaRX)->caption(), QStringLiteral("RX EchoLink"));
    QCOMPARE(w->LabelInfo(Info::Parlante)->caption(), QStringLiteral(" Traffico EchoLink "));
    QCOMPARE(w->LabelInfo(Info::RigaParlante)->caption(), QString());
}

// With EchoLink absent carica gives no window, records exactly one fatal error and leaves no
// top-level widget behind.
void TstFinestra::echoLinkIrraggiungibile() {
    Banco banco;
    banco.echoLinkAssente = true;
    auto w = banco.carica();
    QVERIFY(!w);
    QCOMPARE(banco.erroriFatali.size(), 1);
    QVERIFY(banco.erroriFatali[0].contains(QStringLiteral("EchoLink non \u00e8 in esecuzione")));
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);

    // The whole program: non-zero status, no window left behind.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // eseguiProgramma runs the whole start in the same environment and returns status 1.
    QCOMPARE(eseguiProgramma(*app, banco.ambiente()), 1);
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

// A call sign ending in upper-case "-L" or "-R" gets the stop message, with modoInfo 1 and no
// conference. QQ9AAA-L is exempt, and lower-case "-l" or a lone "R" count as users. No connection,
// or only an unknown conference, gives the about text.
void TstFinestra::verificaStazione_data() {
    QTest::addColumn<QString>("nominativo");
    QTest::addColumn<int>("stato");
    QTest::addColumn<QStringList>("connessioni");
    QTest::addColumn<int>("messaggio"); // 0 none, 1 stop, -1 about text
    QTest::addColumn<int>("modoInfo");
    QTest::addColumn<QString>("confCollegata");

    const QStringList portel{QStringLiteral("*PORTEL*")};
    QTest::newRow("user") << "QQ0ABC" << 1 << portel << 0 << 0 << "*PORTEL*";
    QTest::newRow("esente") << "QQ9AAA-L" << 1 << portel << 0 << 0 << "*PORTEL*";
    QTest::newRow("link -L") << "QQ5XY-L" << 1 << portel << 1 << 1 << "";
    QTest::newRow("ripetitore -R") << "QQ5XY-R" << 1 << portel << 1 << 1 << "";
    QTest::newRow("-l minuscola") << "QQ5XY-l" << 1 << portel << 0 << 0 << "*PORTEL*";
    QTest::newRow("un carattere") << "R" << 1 << portel << 0 << 0 << "*PORTEL*";
    QTest::newRow("nessuna connessione") << "QQ0ABC" << 0 << portel << -1 << 0 << "";
    QTest::newRow("altra conferenza") << "QQ0ABC" << 1 << QStringList{"*ALTRA*"} << -1 << 1 << "";
    // With two known conferences connected, the one taken here is *MONTARGO*.
    QTest::newRow("due conferenze")
        << "QQ0ABC" << 1 << QStringList{"*MONTARGO*", "*VESTORA*"} << 0 << 0 << "*MONTARGO*";
}

void TstFinestra::verificaStazione() {
    QFETCH(QString, nominativo);
    QFETCH(int, stato);
    QFETCH(QStringList, connessioni);
    QFETCH(int, messaggio);
    QFETCH(int, modoInfo);
    QFETCH(QString, confCollegata);

    Banco banco;
    // Captures by reference the values fetched above and applies them to the fake EchoLink before
    // the window loads.
    banco.preparaEcho = [&](EchoLinkFinto& e) {
        e.callsign = nominativo;
        e.connectionState = stato;
        e.connessioni = connessioni;
    };
    auto w = banco.carica();
    QVERIFY(w);
    QCOMPARE(w->modoInfo, qint16(modoInfo));
    QCOMPARE(w->confCollegata, confCollegata);
    // No archive is loaded, so the table is empty in every row.
    QCOMPARE(w->ListViewUC->numeroRighe(), 0);
    // The end icon stays visible in every case, so the user can always close the window.
    QVERIFY(!w->ImageIcon(Icona::Termina)->isHidden());
    const QString testo = w->LblInfo(4)->caption();
    if (messaggio == 0) {
        QCOMPARE(testo, Testi::suggerimentoNormale);
        QVERIFY(!w->ImageIcon(Icona::Scarica)->isHidden());
        QVERIFY(!w->TimerEsci->isActive());
        return;
    }
    // Both messages hide the fetch icon, turn the text red and clear every counter.
    QVERIFY(w->ImageIcon(Icona::Scarica)->isHidden());
    QCOMPARE(w->LblInfo(4)->foreColor(), QColor(255, 0, 0));
    for (int i : Contatore::tutti)
        QCOMPARE(w->LabelInfo(i)->caption(), QString());
    if (messaggio == 1) {
        QCOMPARE(testo, QStringLiteral(
                            "Questo programmino di supporto \u00e8 stato concepito e realizzato "
                            "per l'utilizzo come User EchoLink:\r\nutilizzandolo su un Link "
                            "Radio (-L o -R) risulterebbe superfluo e inutile.\r\n\r\nQuesto "
                            "programmino verr\u00e0 terminato tra qualche secondo..."));
        QVERIFY(w->TimerEsci->isActive());
        QVERIFY(!w->Timer6->isActive());
        // The stop message releases EchoL and stops the supervisor, yet the one database request
        // made at start is still recorded.
        QVERIFY(!w->EchoL);
        // The node database is still fetched.
        QCOMPARE(banco.scaricatore->richieste.size(), 1);
    } else {
        QCOMPARE(testo, QStringLiteral("Questo programmino \u00e8 fornito in forma gratuita ed "
                                       "\u00e8 utilizzabile se sei connesso su una delle "
                                       "Conferenze presenti nel Circuito VESTORA Network\r\n\r\n"
                                       "Per altre info oppure per conoscere i nomi delle "
                                       "Conferenze presenti sul Circuito VESTORA Network visita "
                                       "il sito web\r\nwww.cvn.example"));
        // The about text schedules no exit: the window stays open.
        QVERIFY(!w->TimerEsci->isActive());
    }
}

// The stop timer is set to ritardoArresto (15000 ms, as tempi checks). The test calls its slot
// directly instead of waiting.
void TstFinestra::stazioneLinkTerminaDopoQuindiciSecondi() {
    Banco banco;
    banco.preparaEcho = [](EchoLinkFinto& e) { e.callsign = QStringLiteral("QQ5XY-R"); };
    auto w = banco.carica();
    QCOMPARE(w->TimerEsci->interval(), Tempi::ritardoArresto);
    QVERIFY(banco.terminazioni.isEmpty());
    w->TimerEsci_Timer();
    // Firing records termination code 0 and unloads the window.
    QCOMPARE(banco.terminazioni, QList<int>{0});
    QVERIFY(w->scaricata());
    // Nothing runs after the unload.
    QVERIFY(!w->Timer6->isActive() && !w->TimerEsci->isActive());
}

// Closing the window ends the program at once with code 0, without waiting for the stop timer, and
// releases EchoL.
void TstFinestra::chiusuraFinestraTerminaSubito() {
    Banco banco;
    banco.preparaEcho = [](EchoLinkFinto& e) { e.callsign = QStringLiteral("QQ5XY-R"); };
    auto w = banco.carica();
    w->show();
    QVERIFY(w->close());
    QCOMPARE(banco.terminazioni, QList<int>{0});
    QVERIFY(!w->EchoL);
}

void TstFinestra::iconaTermina() {
    Banco banco;
    auto w = banco.carica();
    // QPointer turns null when the fake EchoLink is deleted, so the test can see it go.
    QPointer<EchoLinkFinto> echo = banco.echo;
    // The click releases EchoL at once and schedules the end ritardoFine later; termination
    // follows within 2 s.
    w->ImageIcon_Click(Icona::Termina);
    QVERIFY(!w->EchoL);
    QCOMPARE(w->TimerEsci->interval(), Tempi::ritardoFine);
    QVERIFY(w->TimerEsci->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(banco.terminazioni, QList<int>{0}, 2000);
    QTRY_VERIFY(echo.isNull());
}

// A mouse move sets the cursor from the caption at that moment: an arrow while empty, a hand once
// a count shows. The conference counter stays an arrow even with text.
void TstFinestra::cursoreManina() {
    Banco banco;
    auto w = banco.carica();
    for (int i : Contatore::tutti) {
        w->LabelInfo_MouseMove(i);
        QCOMPARE(w->LabelInfo(i)->cursor().shape(), Qt::ArrowCursor);
        w->LabelInfo(i)->setCaption(QStringLiteral("3 User"));
        w->LabelInfo_MouseMove(i);
        QCOMPARE(w->LabelInfo(i)->cursor().shape(),
                 i == Contatore::Conferenze ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
    w->ImageIcon_MouseMove(Icona::Scarica);
    QCOMPARE(w->ImageIcon(Icona::Scarica)->cursor().shape(), Qt::PointingHandCursor);
}

// Every picture is drawn at build time for the box that shows it: copied, not
// scaled, at one and at two device pixels per pixel. The names are what the
// probe reports.
void TstFinestra::immaginiAllaMisura() {
    Banco banco;
    auto w = banco.carica();
    // Each control with the resource path its picture must come from.
    const std::pair<Immagine*, const char*> immagini[] = {
        {w->Sfondo, ":/immagini/tablet.png"},
        {w->ImageIcon(Icona::Scarica), ":/immagini/scarica.png"},
        {w->ImageIcon(Icona::Termina), ":/immagini/termina.png"},
        {w->ImageLogo(Logo::EchoLink), ":/immagini/logo-echolink.png"},
        {w->ImageLogo(Logo::CVN), ":/immagini/logo-cvn.png"},
        {w->ImageRegione(Regione::ApriCartina), ":/immagini/cartina.png"},
        {w->ImageRegione(Regione::ChiudiCartina), ":/immagini/termina.png"},
        {w->ImageUC, ":/immagini/attesa.png"},
    };
    for (const auto& [controllo, nome] : immagini) {
        const QString risorsa = QString::fromLatin1(nome);
        QCOMPARE(controllo->picture(), risorsa);
        // The 1x file matches the control exactly and the @2x file is exactly double, so neither
        // density gets scaled.
        QCOMPARE(leggiPng(risorsa).size(), controllo->size());
        const QString doppia =
            QString(risorsa).replace(QStringLiteral(".png"), QStringLiteral("@2x.png"));
        QCOMPARE(leggiPng(doppia).size(), controllo->size() * 2);
    }
}

// Row pictures at both densities; the window icon at the sizes window
// managers ask for.
void TstFinestra::iconeAlleDueDensita() {
    Banco banco;
    auto w = banco.carica();
    // Five row pictures, each at 16 and 32 pixels.
    QCOMPARE(w->ImageList1.size(), 5);
    for (const QIcon& icona : std::as_const(w->ImageList1))
        QCOMPARE(icona.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}}));
    QCOMPARE(w->windowIcon().availableSizes(),
             (QList<QSize>{{16, 16}, {32, 32}, {64, 64}, {128, 128}}));
}

// The background at 1x is drawn from pixels the build made ready, in place in
// the executable: the same picture as its PNG file, which dense screens and
// a build without the ready pixels read instead.
void TstFinestra::sfondoProntoDaDisegnare() {
    Banco banco;
    auto w = banco.carica();
    const QString sfondo = w->Sfondo->picture();
    const QImage pronta = leggiImmagine(sfondo, 1.0);
    QCOMPARE(pronta.format(), QImage::Format_ARGB32_Premultiplied);
    // The 1x image's pixels start 16 bytes into the .argb resource, so the image reads the
    // resource's bytes where they lie.
    QCOMPARE(pronta.constBits(), QResource(QStringLiteral(":/immagini/tablet.argb")).data() + 16);

    const QImage png = leggiPng(sfondo).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(pronta.size(), png.size());
    // The PNG keeps colours without their alpha applied: a step apart at most.
    int scarto = 0;
    for (int y = 0; y < png.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(pronta.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(png.constScanLine(y));
        for (int x = 0; x < png.width(); ++x)
            for (int spostamento : {0, 8, 16, 24})
                scarto = std::max(scarto, std::abs(int((a[x] >> spostamento) & 0xFF) -
                                                   int((b[x] >> spostamento) & 0xFF)));
    }
    QVERIFY2(scarto <= 1, qPrintable(QString::number(scarto)));

    // At 2.0 the picture comes from the @2x file.
    QCOMPARE(leggiImmagine(sfondo, 2.0).size(), QSize(904, 1328));
    QCOMPARE(leggiImmagine(w->ImageUC->picture(), 1.0).size(), w->ImageUC->size());
}

// Every picture of the first frame and every size of the window icon comes as
// ready pixels, with no PNG to decode at start; each is its PNG file's picture
// to within a step of colour.
void TstFinestra::immaginiPronte_data() {
    QTest::addColumn<QString>("png");
    // Rows: the first-frame pictures at 1x, the row pictures at 1x and @2x, and the window icon at
    // four sizes, all named by their PNG path.
    for (const char* nome : {"logo-echolink", "logo-cvn", "scarica", "termina", "cartina"})
        QTest::newRow(nome) << QStringLiteral(":/immagini/%1.png").arg(QLatin1String(nome));
    for (const char* nome :
         {"riga-persona", "riga-casa", "riga-croce", "riga-stop", "riga-monitor"}) {
        QTest::newRow(nome) << QStringLiteral(":/immagini/%1.png").arg(QLatin1String(nome));
        const QByteArray doppia = QByteArray(nome) + "@2x";
        QTest::newRow(doppia.constData())
            << QStringLiteral(":/immagini/%1.png").arg(QLatin1String(doppia));
    }
    for (const char* lato : {"16", "32", "64", "128"})
        QTest::newRow(lato)
            << QStringLiteral(":/immagini/icona-finestra-%1.png").arg(QLatin1String(lato));
}

void TstFinestra::immaginiPronte() {
    QFETCH(QString, png);
    Banco banco;
    auto w = banco.carica();
    // The ready pixels sit beside each PNG under the same name with .argb. They must be stored
    // uncompressed, as compressed resource bytes could not serve as pixels in place.
    const QString pronte = QString(png).replace(QStringLiteral(".png"), QStringLiteral(".argb"));
    const QResource risorsa(pronte);
    QVERIFY2(risorsa.isValid(), qPrintable(pronte));
    QCOMPARE(risorsa.compressionAlgorithm(), QResource::NoCompression);

    const QImage pronta = leggiImmagine(png, 1.0);
    QCOMPARE(pronta.format(), QImage::Format_ARGB32_Premultiplied);
    const QImage atteso = leggiPng(png).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(pronta.size(), atteso.size());
    // Same channel comparison as in sfondoProntoDaDisegnare: one step of colour at most.
    int scarto = 0;
    for (int y = 0; y < atteso.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(pronta.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(atteso.constScanLine(y));
        for (int x = 0; x < atteso.width(); ++x)
            for (int spostamento : {0, 8, 16, 24})
                scarto = std::max(scarto, std::abs(int((a[x] >> spostamento) & 0xFF) -
                                                   int((b[x] >> spostamento) & 0xFF)));
    }
    QVERIFY2(scarto <= 1, qPrintable(QString::number(scarto)));
}

// The window, every picture shown and drawn, loads no image plug-in: the SVG
// one would bring Qt Svg, which the program does not need.
void TstFinestra::nessunLettoreDiImmaginiCaricato() {
    // /proc/self/maps lists the files mapped into this process. It is opened once only to see that
    // it exists, and read again after drawing, so it includes everything loaded in between.
    QFile mappa(QStringLiteral("/proc/self/maps"));
    if (!mappa.open(QIODevice::ReadOnly))
        QSKIP("no /proc/self/maps here");
    mappa.close();
    Banco banco;
    auto w = banco.carica();
    w->show();
    // Shows every picture, including those hidden at start, so each one is really drawn.
    for (auto* immagine : w->findChildren<Immagine*>())
        immagine->show();
    QVERIFY(!w->grab().isNull());
    // Asking for pixmaps makes every icon render now, not lazily.
    for (const QIcon& icona : std::as_const(w->ImageList1))
        QVERIFY(!icona.pixmap(16, 16).isNull());
    QVERIFY(!w->windowIcon().pixmap(32, 32).isNull());

    QVERIFY(mappa.open(QIODevice::ReadOnly));
    const QByteArray caricati = mappa.readAll();
    // No mapped path may contain an image or icon plug-in folder or the Qt Svg library.
    for (const char* libreria : {"/imageformats/", "/iconengines/", "libQt6Svg"})
        QVERIFY2(!caricati.contains(libreria), libreria);
}

// Saves the window as the user sees it when CVN_FOTO names a file.
void TstFinestra::foto() {
    const QString destinazione = qEnvironmentVariable("CVN_FOTO");
    // Without the variable there is nowhere to save, so the test is skipped.
    if (destinazione.isEmpty())
        QSKIP("CVN_FOTO not set");
    Banco banco;
    auto w = banco.carica();
    w->show();
    QVERIFY(w->grab().save(destinazione));
}

// The other tests use the names; these are the figures behind them.
void TstFinestra::tempi() {
    // Name, value in use and expected figure. Intervals are in milliseconds, since Timer6 runs
    // every minuto, 60000 ms. QVERIFY2 reports the name that differs.
    const struct {
        const char* nome;
        int valore;
        int atteso;
    } casi[] = {
        {"minuto", Tempi::minuto, 60000},
        {"minutiPerControllo", Tempi::minutiPerControllo, 5},
        {"tickCiclo", Tempi::tickCiclo, 1000},
        {"tickCicloRapido", Tempi::tickCicloRapido, 100},
        {"tickPrimoRapido", Tempi::tickPrimoRapido, 3},
        {"rotazione", Tempi::rotazione, 3000},
        {"attesaChiusura", Tempi::attesaChiusura, 2000},
        {"ritardoArresto", Tempi::ritardoArresto, 15000},
        {"ritardoFine", Tempi::ritardoFine, 500},
    };
    for (const auto& c : casi)
        QVERIFY2(c.valore == c.atteso, c.nome);
}

void TstFinestra::timerPrecisi() {
    // Each timer stands for an exact delay (15 s to the end after a stop
    // message, 2 s to the clean-up after EchoLink closes, half a second after
    // the end icon, the fetch ticks, the minute): none may fire early, as
    // Qt's default coarse timers do by up to 5 %.
    Banco banco;
    auto w = banco.carica();
    // All five timers must be precise.
    for (QTimer* t : {w->TimerR, w->TimerRilev, w->TimerEchoChiuso, w->TimerEsci, w->Timer6})
        QCOMPARE(t->timerType(), Qt::PreciseTimer);
    // Time from the click to the first termination must reach ritardoFine, 500 ms. A coarse timer
    // could fire at 475 ms, 5% early.
    QElapsedTimer orologio;
    orologio.start();
    w->ImageIcon_Click(Icona::Termina);
    QTRY_VERIFY_WITH_TIMEOUT(!banco.terminazioni.isEmpty(), 3000);
    QVERIFY2(orologio.elapsed() >= 500, qPrintable(QString::number(orologio.elapsed())));
}

QTEST_MAIN(TstFinestra)
#include "tst_finestra.moc"
