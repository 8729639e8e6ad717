// The station panels: the detail box of the selected station, the talking
// station named by EchoLink's station text, and the region map.

#include "app/frmmain.h"
#include "core/testi.h"
#include "core/vbtesto.h"
#include "station/frequenza.h"
#include "station/nodedb.h"
#include "station/pvmap.h"
#include "station/testostazione.h"

#include <QHash>

// ---- Station detail panel ----

void FrmMain::ListViewUC_Click() {
    // Nothing happens on an empty list or while the Scarica icon is hidden.
    if (ListViewUC->numeroRighe() == 0 || ImageIcon(Icona::Scarica)->isHidden())
        return;
    // Rows but none selected: nothing to show, the panel stays as it is.
    const int riga = ListViewUC->rigaSelezionata();
    if (riga == 0)
        return;
    rigaSelezionata = riga;
    // The row text is right-trimmed before being used as the archive key.
    const QString chiave = vb::RTrim(ListViewUC->testoRiga(riga));

    const auto record = ArchivioUC::cercaNominativo(percorso(Testi::fileArchivio), chiave);
    QString intestazione, riga1, riga2, riga3;
    // When no record is found, the caption keeps only the LF separators, which blanks the panel.
    if (record) {
        intestazione =
            chiave + Testi::suConf + record->Conferenza + QStringLiteral(")") + Testi::LF;
        riga2 = record->QTH.isEmpty() ? Testi::qthAssente : Testi::qth + record->QTH;
        // For links, the operator line takes the gestore prefix unless the operator text already
        // contains the postaz marker. A "bidir" shift is emptied because DescriviFrequenza expects
        // it that way.
        if (vb::contieneLink(record->Nominativo)) {
            if (!record->Operatore.isEmpty())
                riga1 = vb::contiene(record->Operatore, Testi::postaz)
                            ? record->Operatore
                            : Testi::gestore + record->Operatore;
            const QString shift = record->Shift == u"bidir" ? QString() : record->Shift;
            riga3 = DescriviFrequenza(record->Nominativo, record->Frequenza, record->Tono, shift,
                                      Variante::Pannello);
        } else if (!record->Operatore.isEmpty()) {
            riga1 = Testi::operatore + record->Operatore;
        }
    }
    LabelInfo(Info::Dettaglio)
        ->setCaption(intestazione + riga1 + Testi::LF + riga2 + Testi::LF + riga3);
    // The tooltip is set on every click and removed again while the map is shown.
    ImageRegione(Regione::ApriCartina)->setToolTip(Testi::tooltipCartina);
    // With the map on, each click redraws it for the newly selected record.
    if (mostraCartina == 1) {
        ImageRegione(Regione::ApriCartina)->setToolTip({});
        AggiornaCartina(record);
    }
}

void FrmMain::ListViewUC_KeyPress(int KeyAscii) {
    // Space (32) and Enter (13) act like a click.
    if (KeyAscii == 32 || KeyAscii == 13)
        ListViewUC_Click();
}

// ---- Talking-station analysis ----

void FrmMain::EchoL_StationTextReceived(const QString& sText) {
    // With modoInfo at 1 the station text is ignored.
    if (modoInfo == 1)
        return;
    const AnalisiTesto analisi = analizzaTestoStazione(sText, confCollegata, nomeVestora);
    // Every display updates the RX line. Only the ones that carry a call sign refresh the talker
    // details, call ScriviTX after the rigaTX lines have been refilled, and emit talkerNominato.
    for (const VisualizzazioneTalker& v : analisi.visualizzazioni) {
        LabelInfo(Info::RigaRX)->setCaption(v.testoRX);
        if (v.nominativo.isEmpty())
            continue;
        nominativoTX = v.nominativo;
        dettagliTalker();
        ScriviTX();
        emit talkerNominato(v.nominativo, v.testoRX);
    }
    if (confCollegata == nomeVestora)
        return;
    // Message 3 is shown only when the connected conference is not nomeVestora and the text did
    // not list it.
    if (!analisi.baseCollegata)
        MostraMessaggio(3);
}

void FrmMain::dettagliTalker() {
    // Everything is cleared first, so a call sign missing from the node database leaves the lines
    // empty.
    LabelInfo(Info::RigaParlante)->setCaption({});
    rigaTX1.clear();
    rigaTX2.clear();
    rigaTX3.clear();
    const auto record = FindNodeRecord(percorso(Testi::fileNodi), nominativoTX);
    if (!record)
        return;
    if (vb::contieneLink(record->Nominativo)) {
        rigaTX1 = Testi::gestore + record->Operatore;
        rigaTX3 = DescriviFrequenza(record->Nominativo, record->Frequenza, record->Tono,
                                    record->Shift, Variante::Talker);
    } else {
        rigaTX1 = Testi::operatore + record->Operatore;
    }
    rigaTX2 = Testi::qth + record->QTH;
    // The counter is reset and one tick runs at once, so the first line appears without waiting
    // for the timer.
    contaRigaTX = 0;
    // Enabling a running timer leaves its count as it was.
    if (!TimerR->isActive())
        TimerR->start();
    TimerR_Timer();
}

// ---- Region map ----

void FrmMain::AggiornaCartina(const std::optional<RecordUC>& record) {
    const auto chiave = chiaveRegione(ambiente_.fileProvince, record);
    // A missing region key, or a key with no picture in ImageList2, falls through to
    // nascondiCartina.
    const QString figura = chiave ? ImageList2.value(*chiave) : QString();
    if (!figura.isEmpty()) {
        ShapeUC(Riquadro::Informazioni)->hide();
        LabelInfo(Info::TitoloInformazioni)->hide();
        LblInfo(4)->hide();
        LabelInfo(Info::Dettaglio)->setHeightTwips(altezzaDettaglioConCartina);
        ImageRegione(Regione::Cartina)->show();
        ImageRegione(Regione::ChiudiCartina)->show();
        ImageRegione(Regione::Cartina)->setPicture(figura);
        ImageRegione(Regione::Cartina)->setAccessibleName(nomeCartina(*chiave));
        return;
    }
    // No region known, or no picture for it: the information box stays.
    nascondiCartina();
}

QString FrmMain::nomeCartina(const QString& chiave) {
    // Turns a picture key into an accessible name: "M_LAZ" gives "Cartina d'Italia con la regione
    // Lazio", and an unlisted key gives the plain name.
    static const QHash<QString, QString> regioni{
        {QStringLiteral("M_ABR"), QStringLiteral("Abruzzo")},
        {QStringLiteral("M_BAS"), QStringLiteral("Basilicata")},
        {QStringLiteral("M_CAL"), QStringLiteral("Calabria")},
        {QStringLiteral("M_CAM"), QStringLiteral("Campania")},
        {QStringLiteral("M_EMR"), QStringLiteral("Emilia-Romagna")},
        {QStringLiteral("M_FVG"), QStringLiteral("Friuli-Venezia Giulia")},
        {QStringLiteral("M_LAZ"), QStringLiteral("Lazio")},
        {QStringLiteral("M_LIG"), QStringLiteral("Liguria")},
        {QStringLiteral("M_LOM"), QStringLiteral("Lombardia")},
        {QStringLiteral("M_MAR"), QStringLiteral("Marche")},
        {QStringLiteral("M_MOL"), QStringLiteral("Molise")},
        {QStringLiteral("M_PIE"), QStringLiteral("Piemonte")},
        {QStringLiteral("M_PUG"), QStringLiteral("Puglia")},
        {QStringLiteral("M_SAR"), QStringLiteral("Sardegna")},
        {QStringLiteral("M_SIC"), QStringLiteral("Sicilia")},
        {QStringLiteral("M_TAA"), QStringLiteral("Trentino-Alto Adige")},
        {QStringLiteral("M_TOS"), QStringLiteral("Toscana")},
        {QStringLiteral("M_UMB"), QStringLiteral("Umbria")},
        {QStringLiteral("M_VAO"), QStringLiteral("Valle d'Aosta")},
        {QStringLiteral("M_VNT"), QStringLiteral("Veneto")},
    };
    const QString regione = regioni.value(chiave);
    return regione.isEmpty() ? QStringLiteral("Cartina d'Italia")
                             : QStringLiteral("Cartina d'Italia con la regione %1").arg(regione);
}

void FrmMain::nascondiCartina() {
    // Undoes AggiornaCartina: the detail label's height comes back and the information box
    // returns.
    LabelInfo(Info::Dettaglio)->setHeightTwips(altezzaDettaglio);
    ImageRegione(Regione::Cartina)->hide();
    ImageRegione(Regione::ChiudiCartina)->hide();
    ShapeUC(Riquadro::Informazioni)->show();
    LabelInfo(Info::TitoloInformazioni)->show();
    LblInfo(4)->show();
}

void FrmMain::ImageRegione_Click(int Index) {
    // Both buttons set mostraCartina and then rerun the click handler, which redraws the panel and
    // its tooltip for that state.
    if (Index == Regione::ChiudiCartina) {
        nascondiCartina();
        mostraCartina = 0;
        ListViewUC_Click();
    } else if (Index == Regione::ApriCartina) {
        mostraCartina = 1;
        ListViewUC_Click();
    }
}

void FrmMain::ImageRegione_MouseMove(int Index) {
    Immagine* figura = ImageRegione(Index);
    // The hand cursor shows on the close button, and on the open button only when there is a
    // detail caption and the map is off.
    if (Index == Regione::ChiudiCartina ||
        (Index == Regione::ApriCartina && !LabelInfo(Info::Dettaglio)->caption().isEmpty() &&
         mostraCartina == 0))
        figura->setCursor(Qt::PointingHandCursor);
    else
        figura->unsetCursor();
}
