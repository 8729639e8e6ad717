// The window without a mouse: Tab reaches every command in the order the
// eye reads them, Space and Return do what a click does, the focus is drawn
// and leaves no trace, and no other key gains a meaning.

#include "banco.h"

#include "core/testi.h"

#include <QApplication>
#include <QtTest>

namespace {

// What a command changes, read back after it.
QString stato(const FrmMain& w) {
    QStringList blu;
    const QAbstractItemModel* m = w.ListViewUC->model();
    for (int i = 0; i < m->rowCount(); ++i) {
        const QModelIndex nominativo = m->index(i, 1);
        if (nominativo.data(Qt::ForegroundRole).value<QBrush>().color() == QColor(0, 0, 255))
            blu.append(nominativo.data().toString());
    }
    return QStringLiteral("ciclo=%1 esci=%2 attesa=%3 cartina=%4 mostrata=%5 evidenzia=%6 blu=%7")
        .arg(w.TimerRilev->isActive())
        .arg(w.TimerEsci->isActive())
        .arg(!w.ImageUC->isHidden())
        .arg(w.mostraCartina)
        .arg(!w.ImageRegione(Regione::Cartina)->isHidden())
        .arg(w.evidenzia)
        .arg(blu.join(u','));
}

struct Finestra {
    Banco banco;
    std::unique_ptr<FrmMain> w;

    Finestra() {
        banco.scrivi(QStringLiteral("pvmap.dat"), "PI M_TOS\r\n");
        w = banco.carica();
        banco.scrivi(Testi::fileArchivio, recordUC(QStringLiteral("I5PI"), QStringLiteral("Mario"),
                                                   {}, {}, {}, QStringLiteral("Pisa (PI)")) +
                                              recordUC(QStringLiteral("QQ1AB-R")) +
                                              recordUC(QStringLiteral("QQ0XY")));
        w->CaricaArchivio();
        w->show();
        w->activateWindow();
    }
    bool attiva() { return QTest::qWaitForWindowActive(w.get()); }
    // The map shown, so that its closing icon is there to reach.
    void mostraCartina() {
        w->ListViewUC->selezionaRiga(1);
        w->ListViewUC_Click();
        w->ImageRegione_Click(Regione::ApriCartina);
    }
};

QWidget* controllo(const FrmMain& w, const QString& nome) {
    return w.findChild<QWidget*>(nome);
}

} // namespace

class TstTastiera : public QObject {
    Q_OBJECT

private slots:
    void tabNellOrdineDellOcchio();
    void tastoComeClic_data();
    void tastoComeClic();
    void altriTastiSenzaEffetto_data();
    void altriTastiSenzaEffetto();
    void ilMouseNonPrendeIlFuoco();
    void fuocoVisibileSenzaTraccia();
};

// Tab from the table through the right column and back, and Shift+Tab the
// other way; hidden commands are passed over as a mouse cannot click them.
void TstTastiera::tabNellOrdineDellOcchio() {
    Finestra f;
    QVERIFY(f.attiva());
    f.w->ListViewUC->setFocus();
    auto giro = [&](Qt::KeyboardModifiers mod) {
        QStringList visti;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, mod);
            visti.append(QApplication::focusWidget()->objectName());
            if (visti.last() == QLatin1String("ListViewUC"))
                break;
        }
        return visti;
    };
    const QStringList avanti{"ImageIcon1", "ImageIcon0", "LabelInfo10",   "LabelInfo6",
                             "LabelInfo8", "LabelInfo9", "ImageRegione2", "ListViewUC"};
    QCOMPARE(giro(Qt::NoModifier), avanti);
    QStringList indietro(avanti.rbegin() + 1, avanti.rend());
    indietro.append(QStringLiteral("ListViewUC"));
    QCOMPARE(giro(Qt::ShiftModifier), indietro);

    f.mostraCartina();
    f.w->ListViewUC->setFocus();
    QStringList conCartina = avanti;
    conCartina.insert(7, QStringLiteral("ImageRegione1"));
    QCOMPARE(giro(Qt::NoModifier), conCartina);
}

void TstTastiera::tastoComeClic_data() {
    QTest::addColumn<QString>("nome");
    QTest::addColumn<int>("tasto");
    QTest::addColumn<bool>("conCartina");
    const std::pair<const char*, int> tasti[] = {
        {"Space", Qt::Key_Space}, {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}};
    const std::pair<const char*, bool> comandi[] = {
        {"ImageIcon1", false},    {"ImageIcon0", false},   {"LabelInfo10", false},
        {"LabelInfo6", false},    {"LabelInfo8", false},   {"LabelInfo9", false},
        {"ImageRegione2", false}, {"ImageRegione1", true},
    };
    for (const auto& [nome, cartina] : comandi)
        for (const auto& [nomeTasto, tasto] : tasti)
            QTest::addRow("%s %s", nome, nomeTasto)
                << QString::fromLatin1(nome) << tasto << cartina;
}

// The key, on a focused command, leaves the window as the click leaves it.
void TstTastiera::tastoComeClic() {
    QFETCH(QString, nome);
    QFETCH(int, tasto);
    QFETCH(bool, conCartina);
    // The conference and digital-node counters show no number here: their
    // click does nothing, and so must the key.
    const bool cambia = nome != QLatin1String("LabelInfo10") && nome != QLatin1String("LabelInfo9");
    QString dopoClic, dopoTasto;
    {
        Finestra f;
        if (conCartina)
            f.mostraCartina();
        QWidget* c = controllo(*f.w, nome);
        QVERIFY(c);
        const QString prima = stato(*f.w);
        QTest::mouseClick(c, Qt::LeftButton, {}, c->rect().center());
        dopoClic = stato(*f.w);
        QVERIFY2((dopoClic != prima) == cambia, qPrintable(prima));
    }
    Finestra f;
    QVERIFY(f.attiva());
    if (conCartina)
        f.mostraCartina();
    QWidget* c = controllo(*f.w, nome);
    c->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), c);
    QTest::keyClick(c, Qt::Key(tasto));
    dopoTasto = stato(*f.w);
    QCOMPARE(dopoTasto, dopoClic);
}

void TstTastiera::altriTastiSenzaEffetto_data() {
    QTest::addColumn<int>("tasto");
    QTest::addColumn<int>("modificatori");
    QTest::newRow("a") << int(Qt::Key_A) << int(Qt::NoModifier);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("F1") << int(Qt::Key_F1) << int(Qt::NoModifier);
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier);
    QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << int(Qt::ControlModifier);
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier);
}

void TstTastiera::altriTastiSenzaEffetto() {
    QFETCH(int, tasto);
    QFETCH(int, modificatori);
    Finestra f;
    QVERIFY(f.attiva());
    for (const char* nome : {"ImageIcon1", "ImageIcon0", "LabelInfo10", "LabelInfo6", "LabelInfo8",
                             "LabelInfo9", "ImageRegione2"}) {
        QWidget* c = controllo(*f.w, QLatin1String(nome));
        c->setFocus(Qt::TabFocusReason);
        const QString prima = stato(*f.w);
        QTest::keyClick(c, Qt::Key(tasto), Qt::KeyboardModifiers(modificatori));
        QVERIFY2(stato(*f.w) == prima, nome);
        QCOMPARE(QApplication::focusWidget(), c);
    }
}

// A click does what it did, and the focus stays where it was.
void TstTastiera::ilMouseNonPrendeIlFuoco() {
    Finestra f;
    QVERIFY(f.attiva());
    f.w->ListViewUC->setFocus();
    QWidget* contatore = f.w->LabelInfo(Contatore::User);
    QTest::mouseClick(contatore, Qt::LeftButton, {}, contatore->rect().center());
    QVERIFY(stato(*f.w).endsWith(QLatin1String("blu=I5PI,QQ0XY")));
    QCOMPARE(QApplication::focusWidget(), f.w->ListViewUC);
}

// The focused command is marked inside its own box; once the focus leaves,
// the window is drawn as before to the pixel. (The table, which had the
// focus, draws its own focus as Qt does.)
void TstTastiera::fuocoVisibileSenzaTraccia() {
    Finestra f;
    QVERIFY(f.attiva());
    f.w->ListViewUC->setFocus();
    const QImage senza = f.w->grab().toImage();
    for (const char* nome : {"ImageIcon1", "ImageIcon0", "LabelInfo10", "LabelInfo6", "LabelInfo8",
                             "LabelInfo9", "ImageRegione2"}) {
        QWidget* c = controllo(*f.w, QLatin1String(nome));
        c->setFocus(Qt::TabFocusReason);
        const QImage con = f.w->grab().toImage();
        QCOMPARE(con.size(), senza.size());
        const QRect box = c->geometry();
        int diversi = 0;
        for (int y = 0; y < con.height(); ++y)
            for (int x = 0; x < con.width(); ++x)
                if (con.pixel(x, y) != senza.pixel(x, y) &&
                    !f.w->ListViewUC->geometry().contains(x, y)) {
                    QVERIFY2(box.contains(x, y), nome);
                    ++diversi;
                }
        // A ring of dots, not a speck.
        QVERIFY2(diversi >= box.width() + box.height(), nome);
    }
    f.w->ListViewUC->setFocus();
    QCOMPARE(f.w->grab().toImage(), senza);
}

QTEST_MAIN(TstTastiera)
#include "tst_tastiera.moc"
