// EchoLink's traffic: the receive indicator, the two transmit lines and the
// rotation of the talker's details; EchoLink's closing and its connections.

#include "app/frmmain.h"
#include "core/testi.h"
#include "core/vbtesto.h"

// ---- Transmit/receive indicators ----

// The three traffic events change nothing at a refused link station, without
// a connection, or in the information mode; the checks run in this order.
bool FrmMain::trafficoAmmesso() {
    // Because of this order, EchoLink's ConnectionState is never asked at a refused station.
    if (vb::stazioneRifiutata(mioNominativo))
        return false;
    if (echo().ConnectionState() == 0)
        return false;
    return modoInfo != 1;
}

void FrmMain::EchoL_RX(bool bRX) {
    if (!trafficoAmmesso())
        return;
    // Receiving shows the RX line, replaces the talker with the generic traffic text, and stops
    // TimerR so the detail lines stop rotating.
    if (bRX) {
        LabelInfo(Info::RigaRX)->show();
        LabelInfo(Info::Parlante)->setCaption(Testi::trafficoEchoLink);
        LabelInfo(Info::RigaParlante)->setCaption({});
        TimerR->stop();
    } else {
        LabelInfo(Info::RigaRX)->hide();
        // The caption is reset while the line is hidden, so its next show starts from the plain
        // receive text.
        LabelInfo(Info::RigaRX)->setCaption(Testi::rxEchoLink);
        // With the RX line now hidden, ScriviTX picks one of the "last" prefixes.
        ScriviTX();
    }
}

void FrmMain::EchoL_PTT(bool) {
    if (!trafficoAmmesso())
        return;
    LabelInfo(Info::RigaRX)->hide();
    LabelInfo(Info::RigaRX)->setCaption(Testi::rxEchoLink);
}

void FrmMain::EchoL_TX(bool bTX) {
    if (!trafficoAmmesso())
        return;
    LabelInfo(Info::RigaRX)->hide();
    LabelInfo(Info::RigaRX)->setCaption(Testi::rxEchoLink);
    if (bTX) {
        // For the own transmission the talker becomes the local callsign. The RX line was just
        // hidden, so it is written with the "last" prefix.
        nominativoTX = mioNominativo;
        ScriviTX();
    } else {
        ScriviTX();
        // The end of transmission also runs the receive-off path, which checks again and writes
        // the talker a second time.
        EchoL_RX(false);
    }
}

void FrmMain::ScriviTX() {
    if (nominativoTX.isEmpty()) {
        LabelInfo(Info::Parlante)->setCaption({});
        return;
    }
    const bool link = vb::finisceConLink(nominativoTX);
    // A visible RX line means the talker is speaking now; otherwise they are the last one heard.
    // Together with link or user this chooses one of four prefixes.
    const bool attuale = !LabelInfo(Info::RigaRX)->isHidden();
    const QString& prefisso = attuale ? (link ? Testi::attualeLinkTX : Testi::attualeUserTX)
                                      : (link ? Testi::ultimoLinkTX : Testi::ultimoUserTX);
    LabelInfo(Info::Parlante)->setCaption(prefisso + nominativoTX);
}

void FrmMain::TimerR_Timer() {
    // Cycles through rigaTX1, rigaTX2, rigaTX3, then a blank at 4, and starts again. Example: at 3
    // with an empty rigaTX3 the counter returns to 0, so the next tick shows rigaTX1 and skips the
    // blank.
    contaRigaTX = contaRigaTX + 1;
    switch (contaRigaTX) {
    case 1:
        LabelInfo(Info::RigaParlante)->setCaption(rigaTX1);
        break;
    case 2:
        LabelInfo(Info::RigaParlante)->setCaption(rigaTX2);
        break;
    case 3:
        LabelInfo(Info::RigaParlante)->setCaption(rigaTX3);
        if (rigaTX3.isEmpty())
            contaRigaTX = 0;
        break;
    case 4:
        LabelInfo(Info::RigaParlante)->setCaption({});
        contaRigaTX = 0;
        break;
    default:
        break;
    }
}

// ---- Watchdog and connection events ----

void FrmMain::EchoL_Closing() {
    if (ambiente_.segnaleAcustico)
        ambiente_.segnaleAcustico();
    // Stops Timer6, disables the window and shows message 2. TimerEchoChiuso then ends EchoLink's
    // remaining processes when it fires.
    Timer6->stop();
    setEnabled(false);
    MostraMessaggio(2);
    TimerEchoChiuso->start();
}

void FrmMain::TimerEchoChiuso_Timer() {
    // Stopped first so it acts only once. The kill hook is optional and is skipped when it is not
    // set.
    TimerEchoChiuso->stop();
    if (ambiente_.terminaProcessiEchoLink)
        ambiente_.terminaProcessiEchoLink();
}

// Any new connection re-checks the station; the event's arguments are not used.
void FrmMain::EchoL_Connected(const QString&, const QString&, const QString&) {
    VerificaStazione();
}

void FrmMain::EchoL_Disconnected(const QString&) {
    // Clears confTrovata, the talker and the RX line before MostraInfo redraws the information.
    confTrovata = 0;
    LabelInfo(Info::Parlante)->setCaption({});
    LabelInfo(Info::RigaParlante)->setCaption({});
    LabelInfo(Info::RigaRX)->hide();
    MostraInfo();
}
