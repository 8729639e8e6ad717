// The station detail panel and the region map, over small archives.

#include "banco.h"

#include "core/testi.h"

#include <QtTest>

namespace {

// Name of the users archive in the bench folder; `init` writes it and loads it, and several tests
// overwrite it with other records afterwards.
const QString fileArchivio = QStringLiteral("archiviouc.dat");

// Seven records, and the table shows them in file order from row 1: QQ0AB is row 1, I0TEST
// (Palermo) is row 5, I1PROV (Genova) is row 6, and the repeated QQ0AB is row 7.
QByteArray archivioDiProva() {
    return recordUC("QQ0AB", "Mario Rossi", "PC User", "", "", "Roma (RM)", "*VESTORA*") +
           recordUC("QQ5AB-L", "Postazione fissa Monte Cavo", "430.150", "94.8", "-1.6",
                    "Rocca di Papa (RM)", "*PORTEL*") +
           recordUC("QQ6AB-R", "", "145.600", "-", "bidir", "", "") +
           recordUC("QQ-R7AB", "Luigi", "144.800", "", "", "Bari (BA)", "*MONTARGO*") +
           recordUC("I0TEST", "Anna", "PC User", "", "", "Palermo (PA)", "*PORTEL*") +
           recordUC("I1PROV", "Piero", "PC User", "", "", "Genova", "*PORTEL*") +
           recordUC("QQ0AB", "Doppione", "", "", "", "", "*PORTEL*");
}

} // namespace

class TstStazione : public QObject {
    Q_OBJECT

private slots:
    void init();
    void pannello_data();
    void pannello();
    void stazioneNonPiuInArchivio();
    void guardia();
    void tastiSpazioEInvio();
    void cartinaSegueLaSelezione();
    void cartinaChiusa();
    void cartinaSenzaTabellaProvince();
    void cursoreSullaCartina();
    void cartinaVeraDiOgniProvincia();

private:
    // `banco` is declared before `w`, so members are destroyed in reverse order and the window
    // goes before the bench whose callbacks capture it.
    std::unique_ptr<Banco> banco;
    std::unique_ptr<FrmMain> w;
    // Selects the row and then calls the click handler directly, the way a mouse click would; the
    // handler reads the table's current selection.
    void seleziona(int riga) {
        w->ListViewUC->selezionaRiga(riga);
        w->ListViewUC_Click();
    }
};

void TstStazione::init() {
    // The old window is dropped first so that it never outlives the old bench and its temporary
    // folder when `banco` is replaced. QtTest runs `init` before every test function.
    w.reset();
    banco = std::make_unique<Banco>();
    w = banco->carica();
    banco->scrivi(fileArchivio, archivioDiProva());
    // Maps a province code to a map key. PA appears twice, and `cartinaSegueLaSelezione` expects
    // M_SIC, so the first line for a code is the one that counts.
    banco->scrivi(QStringLiteral("pvmap.dat"), "RM M_LAZ\r\nPA M_SIC\r\nPA M_TOS\r\nBA M_PUG\r\n");
    w->CaricaArchivio();
}

// `riga` is the 1-based table row and `testo` is the caption the detail panel must show for it.
void TstStazione::pannello_data() {
    QTest::addColumn<int>("riga");
    QTest::addColumn<QString>("testo");
    QTest::newRow("user") << 1
                          << "QQ0AB (su Conf.*VESTORA*)\nOperatore: Mario Rossi\nQTH: Roma (RM)\n";
    QTest::newRow("link con Postaz")
        << 2
        << "QQ5AB-L (su Conf.*PORTEL*)\nPostazione fissa Monte Cavo\nQTH: Rocca di Papa "
           "(RM)\n430.150 Mhz Tono 94.8 Shift -1.6";
    // With an empty operator, QTH and conference, the caption still keeps "(su Conf.)" and shows
    // the placeholder line instead of a name.
    QTest::newRow("ripetitore senza gestore, QTH e conferenza")
        << 3 << "QQ6AB-R (su Conf.)\n\n(informazioni non presenti in archivio)\n145.600 Mhz";
    QTest::newRow("-R in mezzo: un ripetitore qui")
        << 4 << "QQ-R7AB (su Conf.*MONTARGO*)\nGestore: Luigi\nQTH: Bari (BA)\n144.800 Mhz";
    QTest::newRow("doppione: il primo del file")
        << 7 << "QQ0AB (su Conf.*VESTORA*)\nOperatore: Mario Rossi\nQTH: Roma (RM)\n";
}

// After a plain selection the map is not open, so the open-map image keeps its long tooltip.
void TstStazione::pannello() {
    QFETCH(int, riga);
    QFETCH(QString, testo);
    seleziona(riga);
    QCOMPARE(w->rigaSelezionata, riga);
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->caption(), testo);
    QCOMPARE(w->ImageRegione(Regione::ApriCartina)->toolTip(),
             QStringLiteral(" Visualizza la cartina con l'indicazione della regione relativa "
                            "all'Utente selezionato "));
}

// The table keeps its rows, but the file now holds only QQ9ZZ, so row 2's call sign is no longer
// found and the caption falls back to two bare newlines.
void TstStazione::stazioneNonPiuInArchivio() {
    banco->scrivi(fileArchivio, recordUC("QQ9ZZ"));
    seleziona(2);
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->caption(), QStringLiteral("\n\n"));
}

// Three cases must leave the panel untouched: the fetch icon is hidden, the table is empty, or
// rows exist but none is selected.
void TstStazione::guardia() {
    seleziona(1);
    const QString prima = w->LabelInfo(Info::Dettaglio)->caption();
    // A download cycle hides the fetch icon: the panel does not react.
    w->ImageIcon(Icona::Scarica)->hide();
    seleziona(2);
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->caption(), prima);
    QCOMPARE(w->rigaSelezionata, 1);
    // An empty table.
    w->ImageIcon(Icona::Scarica)->show();
    w->ListViewUC->clear();
    w->ListViewUC_Click();
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->caption(), prima);
    // Rows, none selected.
    w->CaricaArchivio();
    w->ListViewUC->clearSelection();
    w->ListViewUC_Click();
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->caption(), prima);
}

// No row has been clicked yet, so the caption starts empty; 'a' leaves it that way, and only space
// (32) fills it.
void TstStazione::tastiSpazioEInvio() {
    w->ListViewUC->selezionaRiga(2);
    w->ListViewUC_KeyPress('a');
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->caption(), QString());
    w->ListViewUC_KeyPress(32);
    QVERIFY(w->LabelInfo(Info::Dettaglio)->caption().startsWith(QStringLiteral("QQ5AB-L")));
    w->ListViewUC->selezionaRiga(1);
    // Through the table: Enter reaches the handler and the table keeps the key.
    w->show();
    w->ListViewUC->setFocus();
    QTest::keyClick(w->ListViewUC, Qt::Key_Return);
    QVERIFY(w->LabelInfo(Info::Dettaglio)->caption().startsWith(QStringLiteral("QQ0AB ")));
    // Down moves the selection to row 2 and space shows it, so the table still handles arrow keys
    // itself.
    QTest::keyClick(w->ListViewUC, Qt::Key_Down);
    QTest::keyClick(w->ListViewUC, Qt::Key_Space);
    QVERIFY(w->LabelInfo(Info::Dettaglio)->caption().startsWith(QStringLiteral("QQ5AB-L")));
}

// Opening the map sets `mostraCartina` to 1, clears the tooltip, hides the information box and
// grows the detail label to make room for the picture.
void TstStazione::cartinaSegueLaSelezione() {
    seleziona(5); // I0TEST, Palermo (PA)
    w->ImageRegione_Click(Regione::ApriCartina);
    QCOMPARE(w->mostraCartina, qint16(1));
    QCOMPARE(w->ImageRegione(Regione::ApriCartina)->toolTip(), QString());
    QVERIFY(!w->ImageRegione(Regione::Cartina)->isHidden() &&
            !w->ImageRegione(Regione::ChiudiCartina)->isHidden());
    QCOMPARE(w->ImageRegione(Regione::Cartina)->picture(),
             w->ImageList2.value(QStringLiteral("M_SIC")));
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->height(), px(altezzaDettaglioConCartina));
    QVERIFY(w->ShapeUC(Riquadro::Informazioni)->isHidden() &&
            w->LabelInfo(Info::TitoloInformazioni)->isHidden() && w->LblInfo(4)->isHidden());

    // A station without a province code: the information box returns, the map stays asked for.
    seleziona(6);
    // Row 6's QTH is "Genova" with no "(XX)" code, so there is no map key to look up.
    QVERIFY(w->ImageRegione(Regione::Cartina)->isHidden() &&
            w->ImageRegione(Regione::ChiudiCartina)->isHidden());
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->height(), px(altezzaDettaglio));
    QVERIFY(!w->ShapeUC(Riquadro::Informazioni)->isHidden() &&
            !w->LabelInfo(Info::TitoloInformazioni)->isHidden() && !w->LblInfo(4)->isHidden());
    QCOMPARE(w->mostraCartina, qint16(1));
    // A non-Italian call sign: no map either.
    seleziona(1);
    // Row 1's QTH is Roma (RM), which has a table line (M_LAZ), yet no map is shown.
    QVERIFY(w->ImageRegione(Regione::Cartina)->isHidden());
    // Back to a station with a region: its map without another click.
    seleziona(5);
    QVERIFY(!w->ImageRegione(Regione::Cartina)->isHidden());
    QCOMPARE(w->ImageRegione(Regione::Cartina)->picture(),
             w->ImageList2.value(QStringLiteral("M_SIC")));

    // The next table build closes it.
    w->CaricaArchivio();
    // Rebuilding the table resets the map request, so the next station needs another open click.
    QCOMPARE(w->mostraCartina, qint16(0));
    QVERIFY(w->ImageRegione(Regione::Cartina)->isHidden());
}

// A click on the picture itself changes nothing. Only the close image resets `mostraCartina` and
// brings back the box, the height and the tooltip, while the caption stays on row 5.
void TstStazione::cartinaChiusa() {
    seleziona(5);
    w->ImageRegione_Click(Regione::ApriCartina);
    w->ImageRegione_Click(Regione::Cartina);
    QVERIFY(!w->ImageRegione(Regione::Cartina)->isHidden());
    w->ImageRegione_Click(Regione::ChiudiCartina);
    QCOMPARE(w->mostraCartina, qint16(0));
    QVERIFY(w->ImageRegione(Regione::Cartina)->isHidden() &&
            w->ImageRegione(Regione::ChiudiCartina)->isHidden());
    QCOMPARE(w->LabelInfo(Info::Dettaglio)->height(), px(altezzaDettaglio));
    QVERIFY(!w->ShapeUC(Riquadro::Informazioni)->isHidden() &&
            !w->LabelInfo(Info::TitoloInformazioni)->isHidden() && !w->LblInfo(4)->isHidden());
    QVERIFY(w->LabelInfo(Info::Dettaglio)
                ->caption()
                .startsWith(QStringLiteral("I0TEST (su Conf.*PORTEL*)")));
    QVERIFY(!w->ImageRegione(Regione::ApriCartina)->toolTip().isEmpty());
}

// Without the table file, or with a key that `ImageList2` lacks, the map stays hidden and nothing
// reaches the bench's fatal-error callback.
void TstStazione::cartinaSenzaTabellaProvince() {
    QFile::remove(banco->file(QStringLiteral("pvmap.dat")));
    seleziona(5);
    w->ImageRegione_Click(Regione::ApriCartina);
    QVERIFY(w->ImageRegione(Regione::Cartina)->isHidden());
    QVERIFY(!w->LblInfo(4)->isHidden());
    // A key that names no picture.
    banco->scrivi(QStringLiteral("pvmap.dat"), "PA M_XYZ\r\n");
    seleziona(5);
    QVERIFY(w->ImageRegione(Regione::Cartina)->isHidden());
    QVERIFY(banco->erroriFatali.isEmpty());
}

// The open image shows a hand only while a station with a province is selected and the map is
// closed; the close image shows a hand and the picture an arrow.
void TstStazione::cursoreSullaCartina() {
    w->ImageRegione_MouseMove(Regione::ApriCartina);
    QCOMPARE(w->ImageRegione(Regione::ApriCartina)->cursor().shape(), Qt::ArrowCursor);
    seleziona(5);
    w->ImageRegione_MouseMove(Regione::ApriCartina);
    QCOMPARE(w->ImageRegione(Regione::ApriCartina)->cursor().shape(), Qt::PointingHandCursor);
    w->ImageRegione_Click(Regione::ApriCartina);
    w->ImageRegione_MouseMove(Regione::ApriCartina);
    QCOMPARE(w->ImageRegione(Regione::ApriCartina)->cursor().shape(), Qt::ArrowCursor);
    w->ImageRegione_MouseMove(Regione::ChiudiCartina);
    QCOMPARE(w->ImageRegione(Regione::ChiudiCartina)->cursor().shape(), Qt::PointingHandCursor);
    w->ImageRegione_MouseMove(Regione::Cartina);
    QCOMPARE(w->ImageRegione(Regione::Cartina)->cursor().shape(), Qt::ArrowCursor);
}

// The shipped table against the shipped pictures: every line leads to a map.
void TstStazione::cartinaVeraDiOgniProvincia() {
    QFile tabella(QStringLiteral(CVN_PVMAP));
    QVERIFY(tabella.open(QIODevice::ReadOnly));
    // Each line is a two-letter code, a space, and the key from column 3, as in "RM M_LAZ";
    // `trimmed` drops a trailing "\r".
    const QList<QByteArray> righe = tabella.readAll().split('\n');
    QVERIFY(righe.size() > 100);
    QFile::remove(banco->file(QStringLiteral("pvmap.dat")));
    QVERIFY(QFile::copy(QStringLiteral(CVN_PVMAP), banco->file(QStringLiteral("pvmap.dat"))));
    QByteArray archivio;
    QStringList chiavi;
    for (const QByteArray& riga : righe) {
        // Skips blank lines, including the empty piece after the final newline.
        if (riga.size() < 4)
            continue;
        // One record per line (I0T0, I0T1, …) with QTH "Paese (XX)", so row i+1 belongs to
        // `chiavi[i]`.
        archivio += recordUC(QStringLiteral("I0T%1").arg(chiavi.size()), "", "", "", "",
                             "Paese (" + riga.left(2) + ")");
        chiavi.append(QString::fromLatin1(riga.mid(3)).trimmed());
    }
    banco->scrivi(fileArchivio, archivio);
    w->CaricaArchivio();
    // Clicked once only: the map stays requested across selections, as `cartinaSegueLaSelezione`
    // shows.
    w->ImageRegione_Click(Regione::ApriCartina);
    for (int i = 0; i < chiavi.size(); ++i) {
        seleziona(i + 1);
        QVERIFY2(!w->ImageRegione(Regione::Cartina)->isHidden(), qPrintable(chiavi[i]));
        // The picture must be the resource ":/mappe/<key>.png", and the next check confirms that
        // this resource exists.
        QCOMPARE(w->ImageRegione(Regione::Cartina)->picture(),
                 QStringLiteral(":/mappe/%1.png").arg(chiavi[i]));
        QVERIFY(QFile::exists(w->ImageRegione(Regione::Cartina)->picture()));
    }
    seleziona(chiavi.indexOf(QStringLiteral("M_SIC")) + 1);
    w->show();
    // Renders the whole window with the map shown; when `CVN_FOTO` names a path, the image is
    // saved there.
    const QImage foto = w->grab().toImage();
    QVERIFY(!foto.isNull());
    if (const QString dest = qEnvironmentVariable("CVN_FOTO"); !dest.isEmpty())
        foto.save(dest);
}

// Creates the application object and runs each private slot in turn.
QTEST_MAIN(TstStazione)
#include "tst_stazione.moc"
