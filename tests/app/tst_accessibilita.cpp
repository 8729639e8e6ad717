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
    QTest::newRow("fetch") << "ImageIcon1" << true << " Scarica adesso l'archivio aggiornato ";
    QTest::newRow("end") << "ImageIcon0" << true << " Termina questo programmino ";
    QTest::newRow("map close") << "ImageRegione1" << true
                               << " Chiudi la finestra con la cartina regionale ";
    QTest::newRow("map open") << "ImageRegione2" << true << "";
    QTest::newRow("map") << "ImageRegione0" << false << "";
    QTest::newRow("EchoLink logo") << "ImageLogo0" << false << "";
    QTest::newRow("network logo") << "ImageLogo1" << false << "";
    QTest::newRow("waiting") << "ImageUC" << false << "";
}

void TstAccessibilita::immagini() {
    QFETCH(QString, controllo);
    QFETCH(bool, pulsante);
    QFETCH(QString, descrizione);
    Banco banco;
    auto w = banco.carica();
    auto* c = w->findChild<QWidget*>(controllo);
    QVERIFY(c);
    QCOMPARE(c->toolTip(), descrizione);
    QCOMPARE(interfaccia(c)->role(), pulsante ? QAccessible::Button : QAccessible::Graphic);
    QCOMPARE(interfaccia(c)->text(QAccessible::Description), descrizione);
    QCOMPARE(nome(c), descrizione.trimmed());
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
    QCOMPARE(testi, (QStringList{"", "", "", "QQ0XY", "", "QQ1AB-R"}));
    // The build selects the first row, and a reader hears which one.
    QCOMPARE(selezionati, (QStringList{"", "QQ0XY"}));
}

void TstAccessibilita::finestra() {
    Banco banco;
    auto w = banco.carica();
    QCOMPARE(interfaccia(w.get())->role(), QAccessible::Window);
    QCOMPARE(nome(w.get()), QStringLiteral("Monitor Utenti C.V.N. v1.0.2023"));
}

QTEST_MAIN(TstAccessibilita)
#include "tst_accessibilita.moc"
