// The main window's door to the register: a context-menu entry and Ctrl+R open
// the register window, and a station chosen there is selected in the table.

#include "app/frmmain.h"
#include "core/vbtesto.h"
#include "register/frmregistro.h"

#include <QAction>

// The store and its program glue come from their own branch of work; until
// they are in the tree the window reads the file by its name and the watch
// list from the file.
#if __has_include("app/registroprogramma.h")
#include "app/registroprogramma.h"
#include "register/registro.h"
#define CVN_REGISTRO_CON_ARCHIVIO 1
#endif

namespace {

#ifdef CVN_REGISTRO_CON_ARCHIVIO
// The window follows the store: its reason when it cannot record, its watch
// list, and the changes the user asks for.
void collegaArchivio(Consulta::FrmRegistro* finestra, Registro& registro) {
    auto stato = [finestra, &registro] {
        finestra->mostraMotivo(
            registro.stato() == Registro::Stato::NonDisponibile ? registro.motivo() : QString());
    };
    QObject::connect(&registro, &Registro::statoCambiato, finestra, [finestra, &registro, stato] {
        stato();
        if (registro.stato() == Registro::Stato::Attivo)
            finestra->aggiorna();
    });
    QObject::connect(&registro, &Registro::osservatiCambiati, finestra,
                     [finestra, &registro] { finestra->impostaOsservati(registro.osservati()); });
    QObject::connect(finestra, &Consulta::FrmRegistro::osservaRichiesto, &registro,
                     &Registro::aggiungiOsservato);
    QObject::connect(finestra, &Consulta::FrmRegistro::nonOsservareRichiesto, &registro,
                     &Registro::rimuoviOsservato);
    finestra->impostaOsservati(registro.osservati());
    stato();
}
#endif

} // namespace

void FrmMain::collegaRegistro() {
    // An action of the window itself: the right-click menu and the shortcut
    // reach it from any control, and nothing of the window's layout changes.
    auto* apri = new QAction(QStringLiteral("Registro…"), this);
    apri->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    apri->setShortcutContext(Qt::WindowShortcut);
    connect(apri, &QAction::triggered, this, [this] { esegui([&] { ApriRegistro(); }); });
    addAction(apri);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void FrmMain::ApriRegistro() {
    if (!registro_) {
#ifdef CVN_REGISTRO_CON_ARCHIVIO
        RegistroProgramma* programma = RegistroProgramma::di(*this);
        auto* finestra = new Consulta::FrmRegistro(percorso(Registro::nomeFile()));
        if (programma)
            collegaArchivio(finestra, programma->registro());
#else
        auto* finestra = new Consulta::FrmRegistro(percorso(QStringLiteral("registro.sqlite")));
#endif
        finestra->setAttribute(Qt::WA_DeleteOnClose);
        finestra->setWindowIcon(windowIcon());
        connect(finestra, &Consulta::FrmRegistro::stazioneScelta, this,
                [this](const QString& nominativo) {
                    esegui([&] { SelezionaNominativo(nominativo); });
                });
        // The register window does not outlive the program's window.
        connect(this, &QObject::destroyed, finestra, &QObject::deleteLater);
        registro_ = finestra;
    }
    registro_->show();
    registro_->raise();
    registro_->activateWindow();
}

bool FrmMain::SelezionaNominativo(const QString& nominativo) {
    for (int riga = 1; riga <= ListViewUC->numeroRighe(); ++riga) {
        if (vb::RTrim(ListViewUC->testoRiga(riga)) == nominativo) {
            ListViewUC->selezionaRiga(riga);
            ListViewUC->scrollTo(ListViewUC->currentIndex());
            // The same path as a click on the row.
            ListViewUC_Click();
            return true;
        }
    }
    return false;
}
