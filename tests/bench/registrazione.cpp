// What recording costs the window's thread: an archive of 1,000 stations
// handed to the register (the file's time read, the rows' bytes copied and
// posted to the worker) and one talker. The worker's own time per archive
// is printed beside it. Median and spread over many rounds; the worker is
// drained between rounds, outside the timing.

#include "archive/tabellauc.h"
#include "banco.h"
#include "register/registro.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Collects one sample per round in nanoseconds. percentile sorts the samples in place and takes
// index floor((n-1)*p): with 300 rounds, p=0.5 picks index 149 and p=0.9 picks index 269. With no
// samples it returns 0.
struct Misura {
    std::vector<qint64> ns;
    void aggiungi(qint64 v) { ns.push_back(v); }
    qint64 percentile(double p) {
        std::sort(ns.begin(), ns.end());
        return ns.empty() ? 0 : ns[size_t(double(ns.size() - 1) * p)];
    }
};

// Converts each percentile from nanoseconds to microseconds. The round count is the number of
// samples, so all three figures come from the same list.
void stampa(const char* nome, Misura& m) {
    std::printf("%-44s median %8.1f us   p10 %8.1f us   p90 %8.1f us   (%zu rounds)\n", nome,
                double(m.percentile(0.5)) / 1000.0, double(m.percentile(0.1)) / 1000.0,
                double(m.percentile(0.9)) / 1000.0, m.ns.size());
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The station count and round count come from the first two arguments, falling back to 1000
    // and 300. A non-numeric argument makes toInt give 0, which leaves an empty archive or no
    // rounds at all.
    const int stazioni = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int giri = argc > 2 ? QByteArray(argv[2]).toInt() : 300;

    QTemporaryDir dir;
    const QString archivio = dir.filePath(QStringLiteral("archiviouc.dat"));
    {
        QByteArray dati;
        const char* conferenze[] = {"*VESTORA*", "*PORTEL*", "*MONTARGO*"};
        // The three conferences take turns across the stations, and every seventh station (0, 7,
        // 14, …) gets "-L" added to its call sign.
        for (int i = 0; i < stazioni; ++i)
            dati += recordUC(QStringLiteral("QQ%1%2").arg(i).arg(i % 7 == 0 ? "-L" : ""),
                             "Operatore", "145.000", "94.8", "-0.6", "Roma (RM)",
                             QString::fromLatin1(conferenze[i % 3]));
        QFile f(archivio);
        // Exits with 1 if the archive cannot be opened or is only partly written.
        if (!f.open(QIODevice::WriteOnly) || f.write(dati) != dati.size())
            return 1;
    }
    // The table is parsed once, outside the timing, so every round hands the register the same
    // rows.
    const ArchivioUC::Tabella tabella =
        ArchivioUC::leggiTabella(archivio, {QStringLiteral("*VESTORA*"), QStringLiteral("*PORTEL*"),
                                            QStringLiteral("*MONTARGO*")});

    Registro registro(dir.filePath(Registro::nomeFile()));
    registro.apri(QDateTime::currentMSecsSinceEpoch());
    // Exits with 2 unless the register's opening writes finish within 30 s and it ends up Attivo.
    if (!registro.attendiScritture(30000) || registro.stato() != Registro::Stato::Attivo)
        return 2;

    Misura archivi, talker, lavoro;
    QElapsedTimer t;
    qint64 quando = QDateTime::currentMSecsSinceEpoch();
    for (int g = 0; g < giri; ++g) {
        // The simulated clock moves one minute per round, so each archive is recorded at a later
        // time than the last.
        quando += 60000;
        t.start();
        // What the window's signal runs on its thread.
        const QDateTime modifica = QFileInfo(archivio).lastModified();
        // The file's modification time never changes, so adding g still gives a rising time when
        // that time is ahead of quando. For example, round 0 takes the modification time and round
        // 1 takes that time plus 1.
        registro.archivioLetto(std::max(quando, modifica.toMSecsSinceEpoch() + g), tabella.righe);
        archivi.aggiungi(t.nsecsElapsed());
        QElapsedTimer w;
        w.start();
        // Waiting for the worker falls outside t's interval, so its wall time goes only to lavoro
        // and not to archivi.
        registro.attendiScritture(30000);
        lavoro.aggiungi(w.nsecsElapsed());

        t.start();
        registro.talker(quando + 1000, QStringLiteral("QQ%1").arg(g % stazioni),
                        QStringLiteral("*PORTEL*"), QStringLiteral("Operatore"),
                        QStringLiteral("Roma (RM)"), QString());
        talker.aggiungi(t.nsecsElapsed());
        // Ends the talker's reception. The untimed drain that follows means the next round starts
        // with an idle worker.
        registro.fineRicezione(quando + 5000);
        registro.attendiScritture(30000);
    }
    std::printf("register, %d stations an archive\n", stazioni);
    stampa("GUI thread: one archive recorded", archivi);
    stampa("GUI thread: one talker recorded", talker);
    stampa("worker: one archive written (wall time)", lavoro);
    // Integer division, so the file size is rounded down to whole KiB.
    std::printf("file: %lld KiB after %d archives\n",
                QFileInfo(dir.filePath(Registro::nomeFile())).size() / 1024, giri);
    return 0;
}
