// cvn-bench-registro FILE [--giri N] [--immagini DIR]
//
// Times the register window over a register file (a busy year from
// cvn-registro-gen): from creating the window to its first view drawn, a
// call-sign filter from Enter to the rows drawn, the activity chart from its
// tab to drawn (query and painting apart), and the resident memory the open
// window adds. Prints "name value unit" lines for scripts/registro-misure.sh.
// With --immagini, saves a picture of each view instead.

#include "register/frmregistro.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Consulta;

namespace {

qint64 rssKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& riga : f.readAll().split('\n'))
        if (riga.startsWith("VmRSS:"))
            return riga.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Waits for the view's answer, then for the window to be drawn with it.
bool attendiVista(FrmRegistro& w, QSignalSpy& spia, int scheda) {
    for (int giro = 0; giro < 600; ++giro) {
        for (const auto& s : std::as_const(spia))
            if (s.at(0).toInt() == scheda) {
                w.repaint();
                return true;
            }
        spia.wait(50);
    }
    return false;
}

// The process's CPU time, every thread: on a machine shared with other work
// the wall clock also counts the turns this program waited for a core.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall and CPU time of one step.
struct Misura {
    QElapsedTimer muro;
    double cpu0 = 0;
    void parti() {
        muro.restart();
        cpu0 = cpuMs();
    }
    void aggiungi(QList<double>& pareti, QList<double>& cpu) const {
        pareti.append(double(muro.nsecsElapsed()) / 1e6);
        cpu.append(cpuMs() - cpu0);
    }
};

double mediana(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

void riga(const char* nome, double valore, const char* unita) {
    std::printf("%s %.2f %s\n", nome, valore, unita);
    std::fflush(stdout);
}

void righe(const char* nome, const QList<double>& muro, const QList<double>& cpu) {
    std::printf("%s %.2f ms %.2f ms\n", nome, mediana(muro), mediana(cpu));
    std::fflush(stdout);
}

// The busiest call sign and one heard a few times: the filter's two ends.
QPair<QString, QString> nominativiDaCercare(const QString& file) {
    QPair<QString, QString> coppia;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("scelta"));
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
        QSqlQuery q(db);
        // From the last day's transmissions: a quick look, not a year's scan.
        q.exec(QStringLiteral("SELECT nominativo, COUNT(*) AS n FROM (SELECT nominativo FROM "
                              "trasmissioni ORDER BY inizio DESC LIMIT 5000) GROUP BY nominativo "
                              "ORDER BY n DESC"));
        QStringList tutti;
        while (q.next())
            tutti.append(q.value(0).toString());
        coppia = {tutti.value(0), tutti.value(tutti.size() - 1)};
    }
    QSqlDatabase::removeDatabase(QStringLiteral("scelta"));
    return coppia;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser p;
    p.addPositionalArgument(QStringLiteral("file"), QStringLiteral("register file"));
    p.addOption({QStringLiteral("giri"), QStringLiteral("rounds"), QStringLiteral("n"),
                 QStringLiteral("7")});
    p.addOption({QStringLiteral("immagini"), QStringLiteral("save the views as PNG files here"),
                 QStringLiteral("dir")});
    p.process(app);
    if (p.positionalArguments().size() != 1)
        p.showHelp(2);
    const QString file = p.positionalArguments().first();
    if (!QFileInfo::exists(file)) {
        std::fprintf(stderr, "%s does not exist\n", qPrintable(file));
        return 2;
    }

    if (p.isSet(QStringLiteral("immagini"))) {
        const QDir cartella(p.value(QStringLiteral("immagini")));
        FrmRegistro w(file);
        QSignalSpy spia(&w, &FrmRegistro::vistaAggiornata);
        w.resize(820, 600);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            return 1;
        const char* nomi[] = {"registro-ultimi.png", "registro-presenze.png",
                              "registro-attivita.png"};
        for (int scheda : {0, 1, 2}) {
            spia.clear();
            w.schede()->setCurrentIndex(scheda);
            if (scheda == 0)
                w.aggiorna();
            if (!attendiVista(w, spia, scheda))
                return 1;
            if (scheda == 1)
                w.vistaPresenze()->selectRow(3);
            if (scheda == 0)
                w.vistaUltimi()->selectRow(0);
            QTest::qWait(200);
            if (!w.grab().save(cartella.filePath(QString::fromLatin1(nomi[scheda]))))
                return 1;
        }
        return 0;
    }

    const int giri = std::max(1, p.value(QStringLiteral("giri")).toInt());
    const auto [frequente, raro] = nominativiDaCercare(file);

    // The floor: the application and a window shown, no register.
    QWidget base;
    base.resize(200, 100);
    base.show();
    if (!QTest::qWaitForWindowExposed(&base))
        return 1;
    QTest::qWait(100);
    const qint64 rssPrima = rssKiB();

    // Median wall and CPU milliseconds of each step.
    QList<double> apertura[2], filtroF[2], filtroR[2], presenze[2], grafico[2], disegno[2];
    double primaApertura[2] = {0, 0};
    qint64 rssDopo = 0;
    Misura m;
    for (int giro = 0; giro < giri; ++giro) {
        m.parti();
        auto* w = new FrmRegistro(file);
        QSignalSpy spia(w, &FrmRegistro::vistaAggiornata);
        w->show();
        if (!attendiVista(*w, spia, FrmRegistro::Ultimi))
            return 1;
        m.aggiungi(apertura[0], apertura[1]);
        if (giro == 0)
            primaApertura[0] = apertura[0].first(), primaApertura[1] = apertura[1].first();

        for (const auto& [nominativo, tempi] :
             {std::pair{frequente, filtroF}, std::pair{raro, filtroR}}) {
            w->filtro()->setText(nominativo);
            spia.clear();
            m.parti();
            QTest::keyClick(w->filtro(), Qt::Key_Return);
            if (!attendiVista(*w, spia, FrmRegistro::Ultimi))
                return 1;
            m.aggiungi(tempi[0], tempi[1]);
        }
        w->filtro()->clear();
        QTest::keyClick(w->filtro(), Qt::Key_Return);

        spia.clear();
        m.parti();
        w->schede()->setCurrentIndex(FrmRegistro::Presenze);
        if (!attendiVista(*w, spia, FrmRegistro::Presenze))
            return 1;
        m.aggiungi(presenze[0], presenze[1]);

        spia.clear();
        m.parti();
        w->schede()->setCurrentIndex(FrmRegistro::Attivita);
        if (!attendiVista(*w, spia, FrmRegistro::Attivita))
            return 1;
        m.aggiungi(grafico[0], grafico[1]);
        // The painting alone, as every later repaint costs.
        m.parti();
        w->grafico()->repaint();
        m.aggiungi(disegno[0], disegno[1]);

        // A user scrolls the last heard a few pages down.
        w->schede()->setCurrentIndex(FrmRegistro::Ultimi);
        for (int pagina = 0; pagina < 5; ++pagina) {
            spia.clear();
            w->vistaUltimi()->scrollToBottom();
            attendiVista(*w, spia, FrmRegistro::Ultimi);
        }
        QTest::qWait(50);
        rssDopo = std::max(rssDopo, rssKiB());
        delete w;
        QTest::qWait(20);
    }
    std::printf("apertura_prima %.2f ms %.2f ms\n", primaApertura[0], primaApertura[1]);
    righe("apertura", apertura[0], apertura[1]);
    righe("filtro_frequente", filtroF[0], filtroF[1]);
    righe("filtro_raro", filtroR[0], filtroR[1]);
    righe("presenze_oggi", presenze[0], presenze[1]);
    righe("grafico", grafico[0], grafico[1]);
    righe("grafico_disegno", disegno[0], disegno[1]);
    riga("memoria_aggiunta", double(rssDopo - rssPrima) / 1024.0, "MiB");
    riga("file", double(QFileInfo(file).size()) / 1e6, "MB");
    std::printf("nominativi %s %s\n", qPrintable(frequente), qPrintable(raro));
    return 0;
}
