/*
 * Turns the monitor's events into register rows. Regole::applica takes one Evento at a time and
 * updates the transmission in progress, the connected conference stretch and the set of call signs
 * present. It returns an Uscita naming what ended, started or was extended. Events are expected in
 * time order, and after a Fine event every later call returns an empty Uscita.
 */
#include "register/regole.h"

#include "core/vbtesto.h"

#include <algorithm>

namespace Registrazione {

// The size check keeps a lone "*" a user. The asterisk test runs first, so a starred name that
// also ends like a link is still a conference.
TipoStazione tipoStazione(const QString& nominativo) {
    if (nominativo.size() > 1 && nominativo.startsWith(u'*') && nominativo.endsWith(u'*'))
        return TipoStazione::Conferenza;
    if (vb::finisceConLink(nominativo))
        return TipoStazione::Link;
    return TipoStazione::User;
}

// Only seeds the set and reports nothing. At the next counting archive these names are not opened
// again, and any missing from it are closed then.
void Regole::riprendiPresenze(const QStringList& aperte) {
    for (const QString& n : aperte)
        presenti_.insert(n);
}

// QSet order is unspecified, so the list is sorted to come out the same on every call.
QStringList Regole::presenti() const {
    QStringList elenco(presenti_.cbegin(), presenti_.cend());
    elenco.sort();
    return elenco;
}

void Regole::chiudiTrasmissione(qint64 quando, Uscita& u) {
    if (!inCorso_)
        return;
    // Clamped at zero so a clock that stepped back gives no negative length: started at 1000 and
    // ended at 900 gives durata 0.
    inCorso_->durata = std::max<qint64>(0, quando - inCorso_->inizio);
    u.concluse.append(std::move(*inCorso_));
    inCorso_.reset();
}

Uscita Regole::applica(const Evento& e) {
    Uscita u;
    if (concluso_)
        return u;
    switch (e.tipo) {
    case Evento::Talker: {
        if (e.nominativo.isEmpty())
            break;
        // Named again, or the conference it talks through named after it:
        // the same voice on the air.
        if (inCorso_ &&
            (inCorso_->nominativo == e.nominativo || inCorso_->conferenza == e.nominativo))
            break;
        // A different voice ends the previous transmission at this event's time: A at 100 and then
        // B at 160 writes A with durata 60 and starts B.
        chiudiTrasmissione(e.quando, u);
        inCorso_ = Trasmissione{e.quando,     0,           e.nominativo, tipoStazione(e.nominativo),
                                e.conferenza, e.operatore, e.qth,        e.frequenza};
        u.iniziata = inCorso_;
        break;
    }
    case Evento::FineRicezione:
        chiudiTrasmissione(e.quando, u);
        break;
    case Evento::Disconnessione:
    case Evento::ChiusuraEchoLink:
        chiudiTrasmissione(e.quando, u);
        if (collegamento_) {
            collegamento_->fine = e.quando;
            u.collegamentoChiuso = std::move(*collegamento_);
            collegamento_.reset();
        }
        break;
    case Evento::Archivio: {
        // An archive that says nothing, or one already counted, changes no session.
        if (e.nominativi.isEmpty() || e.quando <= ultimoArchivio_)
            break;
        // Example: present {A, B} and archive [B, C, C, empty] opens C, closes A and leaves {B,
        // C}. Duplicates and empty names are skipped.
        ultimoArchivio_ = e.quando;
        QSet<QString> nuovi;
        nuovi.reserve(e.nominativi.size());
        for (const QString& n : e.nominativi) {
            if (n.isEmpty() || nuovi.contains(n))
                continue;
            nuovi.insert(n);
            if (!presenti_.contains(n))
                u.aperte.append(n);
        }
        for (const QString& n : std::as_const(presenti_))
            if (!nuovi.contains(n))
                u.chiuse.append(n);
        // chiuse comes from walking a set, so it is sorted; aperte keeps the archive's order.
        u.chiuse.sort();
        presenti_ = std::move(nuovi);
        u.archivio = true;
        u.quandoArchivio = e.quando;
        break;
    }
    case Evento::Conferenza:
        // The same conference named again keeps its stretch. An empty name closes the stretch and
        // opens none.
        if (collegamento_ && collegamento_->conferenza == e.conferenza)
            break;
        if (collegamento_) {
            collegamento_->fine = e.quando;
            u.collegamentoChiuso = std::move(*collegamento_);
            collegamento_.reset();
        }
        if (!e.conferenza.isEmpty()) {
            collegamento_ = Collegamento{e.conferenza, e.quando, e.quando};
            u.collegamentoAperto = collegamento_;
        }
        break;
    case Evento::Minuto:
        u.fineEsecuzione = e.quando;
        // The open stretch is reported again with its end moved to this tick, even though nothing
        // else changed.
        if (collegamento_) {
            collegamento_->fine = e.quando;
            u.collegamentoAperto = collegamento_;
        }
        break;
    case Evento::Fine:
        chiudiTrasmissione(e.quando, u);
        if (collegamento_) {
            collegamento_->fine = e.quando;
            u.collegamentoChiuso = std::move(*collegamento_);
            collegamento_.reset();
        }
        u.fineEsecuzione = e.quando;
        u.conclusa = true;
        concluso_ = true;
        break;
    }
    return u;
}

} // namespace Registrazione
