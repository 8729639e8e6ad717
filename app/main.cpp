#include "app/avvio.h"
#include "app/scaricatore.h"
#include "echolink/processi.h"

#ifdef CVN_CON_BRIDGE
#include "echolink/bridge/bridgeclient.h"
#endif

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    Ambiente ambiente;
    ambiente.cartellaProgramma = QCoreApplication::applicationDirPath();
    ambiente.creaEchoLink = []() -> std::unique_ptr<EchoLink> {
#ifdef CVN_CON_BRIDGE
        return connectEchoLinkBridge();
#else
        throw AutomationError(ErroreAutomazione::ComponenteNonCreato,
                              QStringLiteral("collegamento con EchoLink non disponibile"));
#endif
    };
    ambiente.creaScaricatore = [] { return std::make_unique<ScaricatoreHttp>(); };
    ambiente.erroreFatale = [](const QString& testo) {
        std::fprintf(stderr, "cvn-monitor: %s\n", qPrintable(testo));
        QMessageBox::critical(nullptr, QStringLiteral("Monitor Utenti C.V.N."), testo);
    };
    ambiente.segnaleAcustico = [] { QApplication::beep(); };
    ambiente.terminaProcessiEchoLink = [] {
        terminaProcessiDellUtente(QStringLiteral("echolink.exe"));
    };

    return eseguiProgramma(app, std::move(ambiente));
}
