#include "app/avvio.h"
#include "app/registroprogramma.h"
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
#include <QByteArray>
#include <QDir>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The two options a Debian user types first, answered on the terminal before
// any display is needed; every other argument is ignored.
std::optional<int> rispondiOpzioni(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("cvn-monitor %s\n", CVN_VERSIONE);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("Uso: cvn-monitor [--help | --version]\n\n"
                        "Mostra in una finestra le stazioni connesse alle conferenze "
                        "EchoLink del Circuito VESTORA Network.\n"
                        "Senza opzioni apre la finestra; richiede EchoLink e uno schermo.\n\n"
                        "  --help     mostra questo aiuto ed esce\n"
                        "  --version  mostra la versione ed esce\n\n"
                        "Altri argomenti sono ignorati. Dettagli: man cvn-monitor\n");
            return 0;
        }
    }
    return std::nullopt;
}

// Without a display Qt's platform plug-in fails with a fatal message, which
// aborts, after some lines of its own. Held back while the application is
// made: then one line of ours and status 1; else they go out as they came.
struct MessaggioTrattenuto {
    QtMsgType tipo;
    QByteArray categoria;
    QString testo;
};
std::vector<MessaggioTrattenuto> trattenuti;
QtMessageHandler gestorePrecedente = nullptr;

void trattieni(QtMsgType tipo, const QMessageLogContext& contesto, const QString& testo) {
    if (tipo == QtFatalMsg) {
        std::fputs("cvn-monitor: nessuno schermo disponibile (DISPLAY o WAYLAND_DISPLAY): la "
                   "finestra non pu\u00f2 essere aperta.\n",
                   stderr);
        std::_Exit(1);
    }
    trattenuti.push_back({tipo, QByteArray(contesto.category), testo});
}

void rilasciaTrattenuti() {
    qInstallMessageHandler(gestorePrecedente);
    for (const MessaggioTrattenuto& m : std::exchange(trattenuti, {})) {
        const QMessageLogContext contesto(nullptr, 0, nullptr, m.categoria.constData());
        qt_message_output(m.tipo, contesto, m.testo);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> esito = rispondiOpzioni(argc, argv))
        return *esito;
    gestorePrecedente = qInstallMessageHandler(trattieni);
    QApplication app(argc, argv);
    rilasciaTrattenuti();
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

    const QString cartellaDati = cartelle.programma;
    ambiente.finestraCaricata = [cartellaDati](FrmMain& finestra) {
        RegistroProgramma::installa(finestra, cartellaDati);
#ifdef CVN_SONDA_INCLUSA
        installaSonda(finestra);
#endif
    };

    return eseguiProgramma(app, std::move(ambiente));
}
