// The archive's download cycle, the users table and its counters, the
// highlighting of one category and the minute supervisor.

#include "app/frmmain.h"
#include "archive/tabellauc.h"
#include "core/fileprogramma.h"
#include "core/testi.h"
#include "core/vbtesto.h"

#include <QFileInfo>

#include <limits>

namespace {

// Thrown inside the supervisor's tick when EchoLink has gone.
struct EchoLinkScomparso {};

} // namespace

// ---- Download cycle ----

void FrmMain::TimerRilev_Timer() {
    contaRilev = contaRilev + 1;
    switch (contaRilev) {
    case 1:
        ProgBarXP1->setValue(3);
        avviaScaricatore(Testi::fileArchivio);
        break;
    case 2:
        // The first run may still be busy; it is neither stopped nor awaited.
        ProgBarXP1->setValue(5);
        avviaScaricatore(Testi::fileArchivio, Scaricatore::Ciclo::Stesso);
        break;
    case Tempi::tickPrimoRapido: {
        TimerRilev->setInterval(Tempi::tickCicloRapido);
        ProgBarXP1->setValue(7);
        const FileProgramma::FileLetto archivio(percorso(Testi::fileArchivio),
                                                ArchivioUC::dimensioneMassima);
        archivioVuoto = archivio.lunghezza() == 0 ? 1 : 0;
        break;
    }
    case 4:
        ProgBarXP1->setValue(9);
        if (modoInfo == 0) {
            CaricaArchivio();
            if (archivioVuoto == 0) {
                LblInfo(4)->setForeColor(Qt::black);
                LblInfo(4)->setCaption(Testi::benvenuto);
            }
        }
        break;
    case 5:
        TimerRilev->stop();
        ImageIcon(Icona::Termina)->show();
        ImageUC->hide();
        LabelInfo(Info::TitoloElenco)->show();
        LabelInfo(Info::TitoloStazione)->show();
        LabelInfo(Info::Dettaglio)->show();
        ImageRegione(Regione::ApriCartina)->show();
        ShapeUC(Riquadro::Attesa)->hide();
        ShapeUC(Riquadro::Termina)->show();
        ShapeUC(Riquadro::Scarica)->show();
        ShapeUC(Riquadro::Informazioni)->show();
        if (modoInfo == 0) {
            ImageIcon(Icona::Scarica)->show();
        } else {
            for (int i : Contatore::tutti)
                LabelInfo(i)->setCaption({});
        }
        LblInfo(4)->show();
        LabelInfo(Info::TitoloInformazioni)->show();
        ProgBarXP1->hide();
        if (modoInfo == 0 && archivioVuoto == 0)
            ListViewUC_Click();
        break;
    default:
        break;
    }
}

// ---- Users table and counters ----

void FrmMain::ShowFileInfo(const QString& filespec) {
    const QDateTime modifica = QFileInfo(filespec).lastModified();
    dataArchivio = modifica.isValid()
                       ? modifica.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))
                       : QString();
}

void FrmMain::scriviStatoArchivio() {
    LabelInfo(Info::TitoloElenco)
        ->setCaption(Testi::utentiConnessi + Testi::archivioAperto + vb::Left(dataArchivio, 10) +
                     QStringLiteral(" ") + vb::Mid(dataArchivio, 12, 5) + QStringLiteral(")"));
}

FrmMain::Conteggi FrmMain::riempiTabella(const QString& percorsoArchivio) {
    ArchivioUC::Tabella tabella = ArchivioUC::leggiTabella(percorsoArchivio, nomiConferenze());
    if (tabella.presenza.vestora)
        confVestora = 1;
    if (tabella.presenza.portel)
        confPortel = 1;
    if (tabella.presenza.montargo)
        confMontargo = 1;

    std::optional<ArchivioUC::Categoria> blu;
    if (evidenzia == 1)
        blu = ArchivioUC::LinkRadio;
    else if (evidenzia == 2)
        blu = ArchivioUC::User;
    emit archivioLetto(percorsoArchivio, tabella.righe);
    ListViewUC->aggiungiRighe(std::move(tabella.righe), blu);
    return {tabella.user, tabella.linkRadio, tabella.nodiDigitali};
}

void FrmMain::scriviContatori(const Conteggi& c) {
    const int conferenze = confVestora + confPortel + confMontargo;
    LabelInfo(Contatore::Conferenze)->setCaption(QString::number(conferenze) + Testi::conferenze);
    LabelInfo(Contatore::NodiDigitali)
        ->setCaption(QString::number(c.nodiDigitali) +
                     (c.nodiDigitali == 1 ? Testi::nodoDigitale : Testi::nodiDigitali));
    LabelInfo(Contatore::User)->setCaption(QString::number(c.user) + Testi::user);
    LabelInfo(Contatore::LinkRadio)->setCaption(QString::number(c.linkRadio) + Testi::linkRadio);
}

void FrmMain::CaricaArchivio() {
    ListViewUC->clear();
    ImageRegione(Regione::Cartina)->hide();
    ImageRegione(Regione::ChiudiCartina)->hide();
    mostraCartina = 0;
    const QString archivio = percorso(Testi::fileArchivio);

    Conteggi conteggi;
    if (archivioVuoto == 1) {
        LabelInfo(Info::TitoloElenco)
            ->setCaption(Testi::utentiConnessi + Testi::archivioNonDisponibile);
        LblInfo(4)->setCaption(Testi::archivioIndisponibile);
    } else {
        ShowFileInfo(archivio);
        scriviStatoArchivio();
        conteggi = riempiTabella(archivio);
    }

    if (archivioVuoto == 0)
        scriviContatori(conteggi);

    const int righe = ListViewUC->numeroRighe();
    if (righe > 0)
        ListViewUC->selezionaRiga(rigaSelezionata > 0 && rigaSelezionata <= righe ? rigaSelezionata
                                                                                  : 1);

    if (conteggi.linkRadio > 0)
        LabelInfo(Contatore::LinkRadio)->setToolTip(Testi::hoverLinkRadio);
    if (conteggi.user > 0)
        LabelInfo(Contatore::User)->setToolTip(Testi::hoverUser);
    if (conteggi.nodiDigitali > 0)
        LabelInfo(Contatore::NodiDigitali)->setToolTip(Testi::hoverNodiDigitali);
}

// ---- Category highlighting ----

void FrmMain::LabelInfo_Click(int Index) {
    if (LabelInfo(Index)->caption().isEmpty())
        return;
    switch (Index) {
    case Contatore::LinkRadio:
        evidenzia = 1;
        break;
    case Contatore::User:
        evidenzia = 2;
        break;
    case Contatore::NodiDigitali:
        evidenzia = 3;
        break;
    default:
        break;
    }
    EvidenziaTabella();
    evidenzia = 0;
}

void FrmMain::EvidenziaTabella() {
    ListViewUC->clear();
    const QString archivio = percorso(Testi::fileArchivio);
    // Opened first, as every reader does, so that a click before the first
    // download finds an empty archive with a date rather than no file at all.
    { const FileProgramma::FileLetto apertura(archivio, ArchivioUC::dimensioneMassima); }
    ShowFileInfo(archivio);
    scriviStatoArchivio();
    const Conteggi conteggi = riempiTabella(archivio);
    scriviContatori(conteggi);

    const int righe = ListViewUC->numeroRighe();
    if (rigaSelezionata > 0 && rigaSelezionata <= righe)
        ListViewUC->selezionaRiga(rigaSelezionata);
    else
        ListViewUC->deselezionaTutto();

    if (conteggi.linkRadio > 0)
        LabelInfo(Contatore::LinkRadio)->setToolTip(Testi::hoverBluLinkRadio);
    if (conteggi.user > 0)
        LabelInfo(Contatore::User)->setToolTip(Testi::hoverBluUser);
    if (conteggi.nodiDigitali > 0)
        LabelInfo(Contatore::NodiDigitali)->setToolTip(Testi::hoverBluNodiDigitali);
}

// ---- Minute supervisor ----

void FrmMain::Timer6_Timer() {
    // One step of the tick. EchoLink gone ends the program at once; any other
    // error is written into the detail box and the tick goes on after the step.
    auto passo = [this](auto&& azione) {
        try {
            azione();
            return true;
        } catch (const AutomationError& errore) {
            if (ErroreAutomazione::echoLinkScomparso(errore.number()))
                throw EchoLinkScomparso{};
            const QString ora = ambiente_.oraCorrente().toString(QStringLiteral("HH:mm:ss"));
            const qint32 n = errore.number();
            LabelInfo(Info::Dettaglio)
                ->setCaption(vb::Mid(ora, 5) + Testi::erroreInterno +
                             (n >= 0 ? QStringLiteral(" ") : QString()) + QString::number(n) +
                             Testi::routineTimer6);
            return false;
        }
    };
    // The test of a conditional step: when it fails, the tick goes on with
    // what the test guards, as if it had passed.
    auto condizione = [&](auto&& test) {
        bool esito = true;
        passo([&] { esito = test(); });
        return esito;
    };

    try {
        // 1. A failure goes on with the test of step 2.
        passo([&] {
            if (contaMinuti == std::numeric_limits<qint16>::max())
                throw AutomationError(vb::erroreOverflow, QStringLiteral("Overflow"));
            contaMinuti = contaMinuti + 1;
        });

        // 2. The check, every fifth tick.
        if (condizione([&] { return contaMinuti >= Tempi::minutiPerControllo; })) {
            passo([&] { contaMinuti = 0; });
            // 2.2: a failed read leaves `messaggio` as it was.
            passo([&] { messaggio = vb::Right(echo().LocalStation().Callsign, 2); });
            // 2.3: a failed test refuses; a failed refusal ends the tick.
            if (condizione([&] {
                    return (messaggio == u"-L" || messaggio == u"-R") &&
                           mioNominativo != QString::fromUtf16(vb::stazioneEsente);
                })) {
                passo([&] { MostraMessaggio(1); });
                return;
            }
            // 2.4: a failed read leaves `mioNominativo` as it was.
            passo([&] { mioNominativo = echo().LocalStation().Callsign; });
            // 2.5: a failed test ends the tick.
            if (condizione([&] { return vb::stazioneRifiutata(mioNominativo); }))
                return;
            // 2.6: a failed ConnectionState shows the information mode;
            // a failed ImpostaModo ends the tick.
            if (condizione([&] { return echo().ConnectionState() == 0; })) {
                passo([&] {
                    LabelInfo(Info::TitoloInformazioni)->show();
                    ImpostaModo(1);
                });
                return;
            }
            // 2.7 and 2.8: a failed question counts as a yes.
            passo([&] { confTrovata = 0; });
            for (const QString* nome : {&nomeVestora, &nomePortel, &nomeMontargo}) {
                if (condizione([&] { return echo().IsConnectedTo(*nome); })) {
                    confTrovata = 1;
                    confCollegata = *nome;
                }
            }
            // 2.9: a failed MostraInfo ends the tick.
            if (condizione([&] { return confTrovata == 0; })) {
                passo([&] { MostraInfo(); });
                return;
            }
        }

        // 3. A failed test gives the download command; a failed command ends the tick.
        if (condizione([&] { return !TimerRilev->isActive() && confTrovata == 1; }))
            passo([&] { ImageIcon_Click(Icona::Scarica); });
    } catch (const EchoLinkScomparso&) {
        fineImmediata();
    }
}
