/*
 * Turns start-up into an exit status. caricaFinestra builds FrmMain and runs Form_Load, and an
 * AutomationError there becomes a fatal report and a null window. eseguiProgramma wraps the two
 * ending callbacks so that a status set during Form_Load, before the event loop runs, is still
 * returned. The window is shown only after finestraCaricata has run.
 */
#include "app/avvio.h"

#include "app/frmmain.h"

std::unique_ptr<FrmMain> caricaFinestra(Ambiente ambiente) {
    auto finestra = std::make_unique<FrmMain>(ambiente);
    try {
        finestra->Form_Load();
    } catch (const AutomationError& errore) {
        // Start-up catches nothing of its own: EchoLink out of reach ends the
        // program before its window is ever shown.
        finestra->Timer6->stop();
        // The timer is stopped and EchoL released before the report, so the window is discarded
        // with neither of them still live.
        finestra->EchoL.reset();
        if (ambiente.erroreFatale)
            ambiente.erroreFatale(
                QStringLiteral("Impossibile collegarsi a EchoLink: EchoLink non \u00e8 in "
                               "esecuzione oppure non \u00e8 raggiungibile.\n"
                               "Avvia EchoLink e riprova.\n\n(errore %1: %2)")
                    .arg(errore.number())
                    .arg(errore.description()));
        return nullptr;
    }
    return finestra;
}

int eseguiProgramma(QApplication& app, Ambiente ambiente) {
    int uscita = 0;
    bool terminato = false;
    // Before exec, app.exit does nothing, so the status and the flag are also kept here; the
    // captured locals outlive the window, which is destroyed when this function returns.
    ambiente.terminaProgramma = [&](int codice) {
        uscita = codice;
        terminato = true;
        app.exit(codice);
    };
    auto erroreFatale = ambiente.erroreFatale;
    // Chains the caller's handler, copied by value, ahead of the bookkeeping, so the message
    // appears before exit is requested.
    ambiente.erroreFatale = [&, erroreFatale](const QString& testo) {
        if (erroreFatale)
            erroreFatale(testo);
        uscita = 1;
        terminato = true;
        app.exit(1);
    };
    auto finestra = caricaFinestra(ambiente);
    // The failure has already gone through the wrapped erroreFatale.
    if (!finestra)
        return 1;
    // Form_Load may already have ended the program; exec would then start a loop that nobody
    // stops.
    if (terminato)
        return uscita;
    if (ambiente.finestraCaricata)
        ambiente.finestraCaricata(*finestra);
    finestra->show();
    const int esito = app.exec();
    // An exit asked for through the callbacks wins over exec's own value.
    return terminato ? uscita : esito;
}
