/*
 * Looks up and classifies entries of the connected-users archive. It walks the fixed-length
 * records through FileProgramma and turns fields into text with trailing blanks removed. It also
 * tells radio links from users by the call sign's ending, and finds which known conferences a
 * padded field mentions.
 */
#include "archive/archiviouc.h"

#include "core/fileprogramma.h"
#include "core/vbtesto.h"

namespace ArchivioUC {

Categoria categoria(const QString& nominativo) {
    return vb::finisceConLink(nominativo) ? LinkRadio : User;
}

Presenza conferenze(const QString& conferenzaConSpazi, const NomiConferenze& nomi) {
    return {vb::contiene(conferenzaConSpazi, nomi.vestora),
            vb::contiene(conferenzaConSpazi, nomi.portel),
            vb::contiene(conferenzaConSpazi, nomi.montargo)};
}

RecordUC recordSenzaSpazi(const char* r) {
    using FileProgramma::campoSenzaSpazi;
    using namespace Tracciato;
    return {campoSenzaSpazi(r, nominativo), campoSenzaSpazi(r, operatore),
            campoSenzaSpazi(r, frequenza),  campoSenzaSpazi(r, tono),
            campoSenzaSpazi(r, shift),      campoSenzaSpazi(r, qth),
            campoSenzaSpazi(r, conferenza)};
}

std::optional<RecordUC> cercaNominativo(const QString& percorso, const QString& nominativo) {
    std::optional<RecordUC> trovato;
    // Opening creates the archive empty when it is absent, so a missing file yields no records and
    // an empty result.
    FileProgramma::FileLetto file(percorso, dimensioneMassima);
    // A record whose trimmed call sign differs returns true; a match is copied whole into trovato
    // and the callback returns false.
    FileProgramma::perOgniRecord(file, lunghezzaRecord, [&](const char* r) {
        if (FileProgramma::campoSenzaSpazi(r, Tracciato::nominativo) != nominativo)
            return true;
        trovato = recordSenzaSpazi(r);
        return false;
    });
    return trovato;
}

} // namespace ArchivioUC
