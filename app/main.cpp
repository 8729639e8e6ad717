#include "app/avvio.h"
#include "app/registroprogramma.h"
#include "core/fileprogramma.h"
#include "core/scaricatore.h"
#include "echolink/processi.h"

#include "echolink/bridge/bridgestarter.h"

#ifdef CVN_SONDA_INCLUSA
#include "app/sonda.h"
#endif

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The menu entry packaging/example.cvn.monitor.desktop: desktops tie the
    // window to it, and show its name and icon for the running program.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.cvn.monitor"));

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
        std::fprintf(stderr, "cvn-monitor: %s\n", qPrintable(testo));
        QMessageBox::critical(nullptr, QStringLiteral("Monitor Utenti C.V.N."), testo);
    };
    if (!cartelle.disponibile) {
        // Nowhere to keep the downloaded files: the window could show nothing.
        ambiente.erroreFatale(QStringLiteral("Impossibile creare la cartella dei dati %1.")
                                  .arg(QDir::toNativeSeparators(cartelle.programma)));
        return 1;
    }
    ambiente.segnaleAcustico = [] { QApplication::beep(); };
    ambiente.terminaProcessiEchoLink = [] {
        terminaProcessiDellUtente(QStringLiteral("echolink.exe"));
    };

    const QString cartellaDati = cartelle.programma;
    ambiente.finestraCaricata = [cartellaDati](FrmMain& finestra) {
        RegistroProgramma::installa(finestra, cartellaDati);
#ifdef CVN_SONDA_INCLUSA
        installaSonda(finestra);
#endif
    };

    return eseguiProgramma(app, std::move(ambiente));
}
