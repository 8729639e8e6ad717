#include "app/avvio.h"
#include "core/diagnostica.h"
#include "core/fileprogramma.h"
#include "core/scaricatore.h"
#include "core/testi.h"
#include "echolink/processes.h"

#include "echolink/bridge/bridgestarter.h"
#include "echolink/bridge/stopsignals.h"

#ifdef CVN_SONDA_INCLUSA
#include "app/sonda.h"
#endif

#include <QApplication>
#include <QDir>
#include <QMessageBox>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The menu entry packaging/example.cvn.monitor.desktop: desktops tie the
    // window to it, and show its name and icon for the running program.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.cvn.monitor"));

    // Asked to end (logout, kill, Ctrl+C): the window closes as when its user
    // closes it, and the program ends through its usual path, so that a
    // transfer in flight takes its temporary file with it.
    StopSignals fine(nullptr, {SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&fine, &StopSignals::received, &app, [](int segnale) {
        qCInfo(logProgramma, "cvn-monitor: chiusura per il segnale %d", segnale);
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
    });

    Ambiente ambiente;
    const auto cartelle = FileProgramma::cartelle(QCoreApplication::applicationDirPath());
    ambiente.cartellaProgramma = cartelle.programma;
    ambiente.fileProvince = cartelle.fileProvince;
    ambiente.creaEchoLink = []() -> std::unique_ptr<EchoLink> {
        // No bridge yet: the relay installed beside the program starts one.
        return connectOrStartEchoLinkBridge(QCoreApplication::applicationDirPath() +
                                            QStringLiteral("/cvn-echolink-bridge"));
    };
    ambiente.creaScaricatore = [] { return std::make_unique<ScaricatoreHttp>(); };
    ambiente.erroreFatale = [](const QString& testo) {
        qCCritical(logProgramma, "cvn-monitor: %s", qUtf8Printable(testo));
        QMessageBox::critical(nullptr, QStringLiteral("Monitor Utenti C.V.N."), testo);
    };
    if (cartelle.altroProprietario) {
        // Files others can change would be read and shown as the network's.
        ambiente.erroreFatale(
            QStringLiteral("La cartella dei dati %1 appartiene a un altro utente: il programma "
                           "non la usa.\nEliminala o rendila tua, poi riavvia il programma.")
                .arg(QDir::toNativeSeparators(cartelle.programma)));
        return 1;
    }
    if (!cartelle.disponibile) {
        // Nowhere to keep the downloaded files: the window could show nothing.
        ambiente.erroreFatale(QStringLiteral("Impossibile creare la cartella dei dati %1.")
                                  .arg(QDir::toNativeSeparators(cartelle.programma)));
        return 1;
    }
    // What a killed run left behind; a running one's files are too recent.
    ScaricatoreHttp::rimuoviTemporaneiAbbandonati(cartelle.programma,
                                                  {Testi::fileArchivio, Testi::fileNodi});
    ambiente.segnaleAcustico = [] { QApplication::beep(); };
    ambiente.terminaProcessiEchoLink = [] {
        endUserProcessesNamed(QStringLiteral("echolink.exe"));
    };

#ifdef CVN_SONDA_INCLUSA
    ambiente.finestraCaricata = installaSonda;
#endif

    return eseguiProgramma(app, std::move(ambiente));
}
