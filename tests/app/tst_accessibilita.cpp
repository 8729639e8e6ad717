// What a screen reader gets from the window: labels as their text, pictures
// with their tooltips, command icons and counters as buttons that press as
// a click does.

#include "banco.h"

#include "core/testi.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QtTest>

namespace {

QAccessibleInterface* interfaccia(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w);
}

QString nome(QWidget* w) {
    return interfaccia(w)->text(QAccessible::Name);
}

QStringList azioni(QWidget* w) {
    auto* a = interfaccia(w)->actionInterface();
    return a ? a->actionNames() : QStringList{};
}

void premi(QWidget* w) {
    auto* a = interfaccia(w)->actionInterface();
    QVERIFY(a);
    a->doAction(QAccessibleActionInterface::pressAction());
}

QStringList blu(const FrmMain& w) {
    QStringList n;
    const QAbstractItemModel* m = w.ListViewUC->model();
    for (int i = 0; i < m->rowCount(); ++i) {
        const QModelIndex nominativo = m->index(i, 1);
        if (nominativo.data(Qt::ForegroundRole).value<QBrush>().color() == QColor(0, 0, 255))
            n.append(nominativo.data().toString());
    }
    return n;
}

// The events the window sends to assistive tools.
QList<std::pair<QObject*, QAccessible::Event>> eventi;

void registra(QAccessibleEvent* e) {
    eventi.append({e->object(), e->type()});
}

} // namespace

class TstAccessibilita : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { eventi.clear(); }
    void etichette_data();
    void etichette();
    void nomeAnnunciato();
    void immagini_data();
    void immagini();
    void iconaScaricaAvviaIlCiclo();
    void iconaTerminaChiude();
    void iconeCartina();
    void iconaNascostaNonSiPreme();
    void contatori_data();
    void contatori();
    void tabellaLeggibile();
    void tabellaNominataEvidenziata();
    void ordineDiLettura();
    void cartinaNominata();
    void finestra();
};

void TstAccessibilita::initTestCase() {
    QAccessible::installUpdateHandler(registra);
}

void TstAccessibilita::etichette_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("nome");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blanks kept") << "        Info sull'Utente selezionato"
                                 << "        Info sull'Utente selezionato";
    QTest::newRow("CR LF") << "Prima riga\r\n\r\nTerza"
                           << "Prima riga\n\nTerza";
    QTest::newRow("CR") << "QQ0ABC\rRoma"
                        << "QQ0ABC\nRoma";
    QTest::newRow("LF first") << "\nL'archivio"
                              << "\nL'archivio";
}

// Every label, the information text among them, is static text named by what it shows.
void TstAccessibilita::etichette() {
    QFETCH(QString, caption);
    QFETCH(QString, nome);
    Banco banco;
    auto w = banco.carica();
    QList<Etichetta*> tutte{w->LblInfo(4)};
    for (int i = 0; i < 12; ++i)
        tutte.append(w->LabelInfo(i));
    for (Etichetta* e : tutte) {
        if (e == w->LabelInfo(Contatore::LinkRadio) || e == w->LabelInfo(Contatore::User) ||
            e == w->LabelInfo(Contatore::NodiDigitali) || e == w->LabelInfo(Contatore::Conferenze))
            continue;
        e->setCaption(caption);
        QCOMPARE(interfaccia(e)->role(), QAccessible::StaticText);
        QCOMPARE(::nome(e), nome);
        QCOMPARE(azioni(e), QStringList{});
    }
}

// A screen reader hears a label change as it happens, once per change.
// Events flow only while an assistive tool listens, which the offscreen
// platform never reports: CVN_ANNUNCI says this run has a listening
// accessibility bus (tests/atspi), where they must flow.
void TstAccessibilita::nomeAnnunciato() {
    if (qEnvironmentVariableIsSet("CVN_ANNUNCI"))
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    else if (!QAccessible::isActive())
        QSKIP("no assistive technology listens on this platform");
    Banco banco;
    auto w = banco.carica();
    eventi.clear();
    w->LabelInfo(Info::Parlante)->setCaption(QStringLiteral(" Traffico EchoLink "));
    w->LabelInfo(Info::Parlante)->setCaption(QStringLiteral(" Traffico EchoLink "));
    const std::pair<QObject*, QAccessible::Event> atteso{w->LabelInfo(Info::Parlante),
                                                         QAccessible::NameChanged};
    QCOMPARE(eventi.count(atteso), 1);
    QCOMPARE(nome(w->LabelInfo(Info::Parlante)), QStringLiteral(" Traffico EchoLink "));

    // The counters' hover texts, their description, change with the table.
    eventi.clear();
    w->LabelInfo(Contatore::User)->setToolTip(Testi::hoverUser);
    QVERIFY(eventi.contains(std::pair<QObject*, QAccessible::Event>{
        w->LabelInfo(Contatore::User), QAccessible::DescriptionChanged}));
    QCOMPARE(interfaccia(w->LabelInfo(Contatore::User))->text(QAccessible::Description),
             Testi::hoverUser);
}

void TstAccessibilita::immagini_data() {
    QTest::addColumn<QString>("controllo");
    QTest::addColumn<bool>("pulsante");
    QTest::addColumn<QString>("descrizione");
    QTest::addColumn<QString>("nome");
    QTest::newRow("fetch") << "ImageIcon1" << true << " Scarica adesso l'archivio aggiornato "
                           << "Scarica adesso l'archivio aggiornato";
    QTest::newRow("end") << "ImageIcon0" << true << " Termina questo programmino "
                         << "Termina questo programmino";
    QTest::newRow("map close") << "ImageRegione1" << true
                               << " Chiudi la finestra con la cartina regionale "
                               << "Chiudi la finestra con la cartina regionale";
    // The "?" icon's tooltip comes only with a selected station; its name stays.
    QTest::newRow("map open")
        << "ImageRegione2" << true << ""
        << "Visualizza la cartina con l'indicazione della regione relativa all'Utente "
           "selezionato";
    QTest::newRow("map") << "ImageRegione0" << false << ""
                         << "Cartina d'Italia con la regione Lazio";
    QTest::newRow("EchoLink logo") << "ImageLogo0" << false << ""
                                   << "Logo di EchoLink";
    QTest::newRow("network logo") << "ImageLogo1" << false << ""
                                  << "Logo della rete C.V.N.";
    QTest::newRow("waiting") << "ImageUC" << false << ""
                             << "Attendere: scaricamento dell'archivio in corso";
}

void TstAccessibilita::immagini() {
    QFETCH(QString, controllo);
    QFETCH(bool, pulsante);
    QFETCH(QString, descrizione);
    QFETCH(QString, nome);
    Banco banco;
    auto w = banco.carica();
    auto* c = w->findChild<QWidget*>(controllo);
    QVERIFY(c);
    QCOMPARE(c->toolTip(), descrizione);
    QCOMPARE(interfaccia(c)->role(), pulsante ? QAccessible::Button : QAccessible::Graphic);
    QCOMPARE(interfaccia(c)->text(QAccessible::Description), descrizione);
    QCOMPARE(::nome(c), nome);
    QCOMPARE(azioni(c),
             pulsante ? QStringList{QAccessibleActionInterface::pressAction()} : QStringList{});
}

void TstAccessibilita::iconaScaricaAvviaIlCiclo() {
    Banco banco;
    auto w = banco.carica();
    premi(w->ImageIcon(Icona::Scarica));
    QVERIFY(w->TimerRilev->isActive());
    QVERIFY(w->ImageIcon(Icona::Scarica)->isHidden());
    QVERIFY(!w->ImageUC->isHidden());
    QCOMPARE(w->ProgBarXP1->value(), 1);
}

void TstAccessibilita::iconaTerminaChiude() {
    Banco banco;
    auto w = banco.carica();
    premi(w->ImageIcon(Icona::Termina));
    QVERIFY(w->TimerEsci->isActive());
    QCOMPARE(w->TimerEsci->interval(), Tempi::ritardoFine);
}

void TstAccessibilita::iconeCartina() {
    Banco banco;
    auto w = banco.carica();
    premi(w->ImageRegione(Regione::ApriCartina));
    QCOMPARE(w->mostraCartina, qint16(1));
    w->ImageRegione(Regione::ChiudiCartina)->show();
    premi(w->ImageRegione(Regione::ChiudiCartina));
    QCOMPARE(w->mostraCartina, qint16(0));
}

// A mouse cannot click what is not shown, and neither can a press.
void TstAccessibilita::iconaNascostaNonSiPreme() {
    Banco banco;
    auto w = banco.carica();
    w->ImageIcon(Icona::Scarica)->hide();
    premi(w->ImageIcon(Icona::Scarica));
    QVERIFY(!w->TimerRilev->isActive());
    QVERIFY(w->ImageUC->isHidden());
    premi(w->ImageRegione(Regione::ChiudiCartina)); // hidden at start
    w->ImageRegione(Regione::ApriCartina)->hide();
    premi(w->ImageRegione(Regione::ApriCartina));
    QCOMPARE(w->mostraCartina, qint16(0));
}

void TstAccessibilita::contatori_data() {
    QTest::addColumn<int>("indice");
    QTest::addColumn<QStringList>("blu");
    QTest::newRow("radio links") << 6 << QStringList{"QQ1AB-R", "QQ9AAA-L"};
    QTest::newRow("users") << 8 << QStringList{"QQ0XY"};
    QTest::newRow("digital nodes") << 9 << QStringList{};
    QTest::newRow("conferences") << 10 << QStringList{};
}

// A counter is a button while it shows a number; pressed, it highlights as a click does.
void TstAccessibilita::contatori() {
    QFETCH(int, indice);
    QFETCH(QStringList, blu);
    Banco banco;
    auto w = banco.carica();
    Etichetta* contatore = w->LabelInfo(indice);
    QCOMPARE(contatore->caption(), QString());
    QCOMPARE(interfaccia(contatore)->role(), QAccessible::StaticText);
    QCOMPARE(azioni(contatore), QStringList{});

    banco.scrivi(Testi::fileArchivio, recordUC(QStringLiteral("QQ1AB-R"), {}, {}, {}, {}, {},
                                               QStringLiteral("*VESTORA*")) +
                                          recordUC(QStringLiteral("QQ9AAA-L")) +
                                          recordUC(QStringLiteral("QQ0XY")));
    w->CaricaArchivio();
    QVERIFY(!contatore->caption().isEmpty());
    QCOMPARE(interfaccia(contatore)->role(), QAccessible::Button);
    QCOMPARE(nome(contatore), contatore->caption());
    QCOMPARE(interfaccia(contatore)->text(QAccessible::Description), contatore->toolTip());
    QCOMPARE(azioni(contatore), QStringList{QAccessibleActionInterface::pressAction()});
    QVERIFY(::blu(*w).isEmpty());
    premi(contatore);
    QCOMPARE(::blu(*w), blu);
    QCOMPARE(w->ListViewUC->numeroRighe(), 3);
}

// The table comes with Qt's own interface: rows and call signs are readable.
void TstAccessibilita::tabellaLeggibile() {
    Banco banco;
    auto w = banco.carica();
    banco.scrivi(Testi::fileArchivio,
                 recordUC(QStringLiteral("QQ0XY")) + recordUC(QStringLiteral("QQ1AB-R")));
    w->CaricaArchivio();
    QAccessibleInterface* tabella = interfaccia(w->ListViewUC);
    QVERIFY(tabella->tableInterface() || tabella->role() == QAccessible::Tree);
    QStringList testi, selezionati;
    std::function<void(QAccessibleInterface*)> visita = [&](QAccessibleInterface* i) {
        for (int c = 0; c < i->childCount(); ++c) {
            QAccessibleInterface* figlio = i->child(c);
            testi.append(figlio->text(QAccessible::Name));
            if (figlio->state().selected)
                selezionati.append(figlio->text(QAccessible::Name));
            visita(figlio);
        }
    };
    visita(tabella);
    // The hidden header's two empty titles, then picture and call sign of each row.
    QCOMPARE(testi, (QStringList{"", "", "Utente", "QQ0XY", "Link o ponte radio", "QQ1AB-R"}));
    // The build selects the first row, and a reader hears which one.
    QCOMPARE(selezionati, (QStringList{"Utente", "QQ0XY"}));
}

// The table is named by the heading above it, as it changes; each picture
// says what it stands for, and the blue highlighting is in the description.
void TstAccessibilita::tabellaNominataEvidenziata() {
    Banco banco;
    auto w = banco.carica();
    banco.scrivi(Testi::fileArchivio,
                 recordUC(QStringLiteral("QQ0XY")) + recordUC(QStringLiteral("QQ1AB-R")) +
                     recordUC(QStringLiteral("*VESTORA*")) + recordUC(QStringLiteral("QQ2ZZ-L")));
    w->CaricaArchivio();
    QAccessibleInterface* tabella = interfaccia(w->ListViewUC);
    QVERIFY(
        nome(w->ListViewUC).startsWith(QStringLiteral("Utenti connessi sul C.V.N. (archivio ")));
    QCOMPARE(nome(w->ListViewUC), w->LabelInfo(Info::TitoloElenco)->testoMostrato());
    QVERIFY(tabella->tableInterface());
    auto cella = [&](int riga, int colonna) {
        QAccessibleInterface* c =
            interfaccia(w->ListViewUC)->tableInterface()->cellAt(riga, colonna);
        return c ? std::pair{c->text(QAccessible::Name), c->text(QAccessible::Description)}
                 : std::pair{QStringLiteral("?"), QStringLiteral("?")};
    };
    QCOMPARE(cella(0, 0), std::pair(QStringLiteral("Utente"), QString()));
    QCOMPARE(cella(1, 0), std::pair(QStringLiteral("Link o ponte radio"), QString()));
    QCOMPARE(cella(2, 0), std::pair(QStringLiteral("Conferenza"), QString()));
    QCOMPARE(cella(3, 1), std::pair(QStringLiteral("QQ2ZZ-L"), QString()));

    // The radio-link counter, pressed: its rows turn blue, and say so.
    premi(w->LabelInfo(Contatore::LinkRadio));
    // A tree view lays its rows out when it is next drawn.
    w->ListViewUC->doItemsLayout();
    const QString evidenziato = QStringLiteral("evidenziato in blu");
    QCOMPARE(cella(3, 0), std::pair(QStringLiteral("Link o ponte radio"), evidenziato));
    QCOMPARE(cella(3, 1), std::pair(QStringLiteral("QQ2ZZ-L"), evidenziato));
    QCOMPARE(cella(0, 1), std::pair(QStringLiteral("QQ0XY"), QString()));
    QCOMPARE(nome(w->ListViewUC), w->LabelInfo(Info::TitoloElenco)->testoMostrato());
}

// A reader goes through the window as the eye does: the table under its
// heading, then the right column from top to bottom; the background and
// the panels behind the controls are not read.
void TstAccessibilita::ordineDiLettura() {
    Banco banco;
    auto w = banco.carica();
    QAccessibleInterface* finestra = interfaccia(w.get());
    QStringList nomi;
    for (int i = 0; i < finestra->childCount(); ++i) {
        QAccessibleInterface* figlio = finestra->child(i);
        QVERIFY(figlio);
        QCOMPARE(finestra->indexOfChild(figlio), i);
        QCOMPARE(figlio->parent()->object(), w.get());
        nomi.append(figlio->object()->objectName());
    }
    QCOMPARE(nomi, (QStringList{"LabelInfo2",    "ListViewUC", "ImageIcon1",  "ImageLogo0",
                                "ImageIcon0",    "ImageLogo1", "LabelInfo10", "LabelInfo6",
                                "LabelInfo8",    "LabelInfo9", "LabelInfo11", "LabelInfo1",
                                "ImageRegione2", "LabelInfo4", "ImageUC",     "ImageRegione0",
                                "LabelInfo5",    "LblInfo4",   "ProgBarXP1",  "ImageRegione1",
                                "LabelInfo0",    "LabelInfo3", "LabelInfo7"}));
    // Every picture of the window has a name.
    for (int i = 0; i < finestra->childCount(); ++i) {
        QAccessibleInterface* figlio = finestra->child(i);
        if (figlio->role() == QAccessible::Graphic || figlio->role() == QAccessible::Button)
            QVERIFY2(!figlio->text(QAccessible::Name).isEmpty(),
                     qPrintable(figlio->object()->objectName()));
    }
}

// The region map is named after the region it shows.
void TstAccessibilita::cartinaNominata() {
    Banco banco;
    banco.scrivi(QStringLiteral("pvmap.dat"), "PI M_TOS\r\n");
    auto w = banco.carica();
    banco.scrivi(Testi::fileArchivio, recordUC(QStringLiteral("I5PI"), QStringLiteral("Mario"), {},
                                               {}, {}, QStringLiteral("Pisa (PI)")));
    w->CaricaArchivio();
    w->ListViewUC->selezionaRiga(1);
    w->ListViewUC_Click();
    premi(w->ImageRegione(Regione::ApriCartina));
    QVERIFY(!w->ImageRegione(Regione::Cartina)->isHidden());
    QCOMPARE(nome(w->ImageRegione(Regione::Cartina)),
             QStringLiteral("Cartina d'Italia con la regione Toscana"));
}

void TstAccessibilita::finestra() {
    Banco banco;
    auto w = banco.carica();
    QCOMPARE(interfaccia(w.get())->role(), QAccessible::Window);
    QCOMPARE(nome(w.get()), QStringLiteral("Monitor Utenti C.V.N. v1.0.2023"));
}

QTEST_MAIN(TstAccessibilita)
#include "tst_accessibilita.moc"
