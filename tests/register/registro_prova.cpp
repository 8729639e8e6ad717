// A second program writing the register, for the tests that need another
// process: two instances at once, and a user without write access.
//
//   registro-prova scrivi <file> <n> <prefix>   n transmissions, one by one
//   registro-prova stato <file>                 opens, records, prints its state
//   registro-prova senza-fine <file>            archives and transmissions until
//                                               killed, "giro N" after each round

#include "register/registro.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 3)
        return 2;
    Registro registro(a.at(2));
    registro.apri(QDateTime::currentMSecsSinceEpoch());
    if (!registro.attendiScritture(30000))
        return 3;
    if (a.at(1) == u"scrivi" && a.size() == 5) {
        const int n = a.at(3).toInt();
        // Recent times: the other instance's retention keeps them.
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < n; ++i) {
            const qint64 t = t0 + i * 10;
            registro.talker(t, a.at(4) + QString::number(i), QStringLiteral("*PORTEL*"), {}, {},
                            {});
            registro.fineRicezione(t + 5);
            // Interleaved with the other process's writes rather than in one burst.
            if (i % 10 == 0)
                registro.attendiScritture(30000);
        }
    } else if (a.at(1) == u"senza-fine") {
        // Two sets of 1,500 call signs, half shared, in turn: every archive
        // opens and closes sessions, and leaves exactly 1,500 open.
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        for (int giro = 0;; ++giro) {
            const qint64 t = t0 + qint64(giro) * 60000;
            QStringList nominativi;
            for (int i = 0; i < 1500; ++i)
                nominativi << QStringLiteral("QQ%1").arg(i + (giro % 2) * 750);
            registro.archivioLetto(t, nominativi);
            for (int i = 0; i < 20; ++i) {
                registro.talker(t + i * 100, QStringLiteral("TX%1").arg(i), {}, {}, {}, {});
                registro.fineRicezione(t + i * 100 + 50);
            }
            registro.minuto(t);
            if (!registro.attendiScritture(30000))
                return 3;
            std::printf("giro %d\n", giro);
            std::fflush(stdout);
        }
    } else if (a.at(1) == u"stato") {
        // Recording without a file is harmless.
        registro.talker(1000, QStringLiteral("QQ1ABC"), {}, {}, {}, {});
        registro.archivioLetto(2000, QStringList{QStringLiteral("QQ1ABC")});
        registro.minuto(3000);
    } else {
        return 2;
    }
    if (!registro.attendiScritture(30000))
        return 3;
    std::printf("%d\n%s\n", int(registro.stato()), qPrintable(registro.motivo()));
    return 0;
}
