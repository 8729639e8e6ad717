// The main window's door to the register: a context-menu entry and Ctrl+R open
// the register window, and a station chosen there is selected in the table.

#include "app/frmmain.h"
#include "core/vbtesto.h"
#include "register/frmregistro.h"
#include "register/registro.h"

#include <QAction>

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
        auto* finestra = new Consulta::FrmRegistro(percorso(Registro::nomeFile()));
        finestra->setAttribute(Qt::WA_DeleteOnClose);
        finestra->setWindowIcon(windowIcon());
        connect(finestra, &Consulta::FrmRegistro::stazioneScelta, this,
                [this](const QString& nominativo) {
                    esegui([&] { SelezionaNominativo(nominativo); });
                });
        // The register window does not outlive the program's window.
        connect(this, &QObject::destroyed, finestra, &QObject::deleteLater);
        registro_ = finestra;
        emit registroAperto(finestra);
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
