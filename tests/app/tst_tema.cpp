// The window is a drawing in colours of its own: under a dark palette, or
// another widget style, chosen before the window or while it is shown, it is
// drawn to the pixel as under the default one.

#include "banco.h"

#include "core/testi.h"

#include <QApplication>
#include <QStyleFactory>
#include <QtTest>

namespace {

QPalette scura() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x19, 0x19, 0x19));
    p.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x0c, 0x0c, 0x20));
    p.setColor(QPalette::Mid, QColor(0x25, 0x25, 0x25));
    p.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0xe0, 0x60, 0x10));
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}

// The window with every colour in play: a long table with a selected row and
// its scroll bar, the blue highlighting, the selected station's details,
// the two transmit lines and the receive line.
struct Scena {
    Banco banco;
    std::unique_ptr<FrmMain> w;

    explicit Scena(bool scaricamento) {
        banco.scrivi(QStringLiteral("pvmap.dat"), "PI M_TOS\r\n");
        w = banco.carica();
        QByteArray archivio = recordUC(QStringLiteral("I5PI-L"), QStringLiteral("Mario"), {}, {},
                                       {}, QStringLiteral("Pisa (PI)"));
        for (int i = 0; i < 80; ++i)
            archivio += recordUC(QStringLiteral("QQ%1AB").arg(i));
        banco.scrivi(Testi::fileArchivio, archivio);
        w->CaricaArchivio();
        w->LabelInfo_Click(Contatore::User);
        w->ListViewUC->selezionaRiga(1);
        w->ListViewUC_Click();
        w->LabelInfo(Info::Parlante)->setCaption(QStringLiteral("Ultimo a parlare: QQ5PI-L"));
        w->LabelInfo(Info::RigaParlante)->setCaption(QStringLiteral("Gestore: Mario"));
        w->LabelInfo(Info::RigaRX)->show();
        if (scaricamento)
            w->ImageIcon_Click(Icona::Scarica);
        w->show();
        // The same focus in every picture: the table's, where it can take it.
        w->activateWindow();
        attiva = QTest::qWaitForWindowActive(w.get());
        w->ListViewUC->setFocus();
    }
    bool attiva = false;
    QImage foto() const { return w->grab().toImage(); }
};

} // namespace

class TstTema : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QApplication::setPalette(predefinita_);
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    void initTestCase() { predefinita_ = QApplication::palette(); }
    void cleanupTestCase() { init(); }
    void comeSempre_data();
    void comeSempre();

private:
    QPalette predefinita_;
};

void TstTema::comeSempre_data() {
    QTest::addColumn<bool>("scaricamento");
    QTest::addColumn<QString>("stile");
    QTest::addColumn<bool>("dopo");
    for (bool scaricamento : {false, true})
        for (const char* stile : {"Fusion", "Windows"})
            for (bool dopo : {false, true})
                QTest::addRow("%s, %s, %s", scaricamento ? "fetching" : "table", stile,
                              dopo ? "changed while shown" : "chosen first")
                    << scaricamento << QString::fromLatin1(stile) << dopo;
}

void TstTema::comeSempre() {
    QFETCH(bool, scaricamento);
    QFETCH(QString, stile);
    QFETCH(bool, dopo);
    QImage attesa;
    {
        Scena scena(scaricamento);
        QVERIFY(scena.attiva);
        attesa = scena.foto();
    }

    auto cambiaTema = [&] {
        QApplication::setStyle(QStyleFactory::create(stile));
        QApplication::setPalette(scura());
    };
    if (!dopo)
        cambiaTema();
    Scena scena(scaricamento);
    QVERIFY(scena.attiva);
    if (dopo)
        cambiaTema();
    QCoreApplication::processEvents();
    const QImage foto = scena.foto();
    if (foto != attesa) {
        const QString base = QDir::tempPath() + QStringLiteral("/cvn-tema-") +
                             QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        attesa.save(base + QStringLiteral("-atteso.png"));
        foto.save(base + QStringLiteral("-visto.png"));
        QFAIL(qPrintable(QStringLiteral("drawn differently; see %1-*.png").arg(base)));
    }
}

QTEST_MAIN(TstTema)
#include "tst_tema.moc"
