#include "archive/archiviouc.h"

#include "app/vbtesto.h"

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
    return {campoSenzaSpazi(r, 1, 8),  campoSenzaSpazi(r, 9, 35), campoSenzaSpazi(r, 44, 9),
            campoSenzaSpazi(r, 53, 5), campoSenzaSpazi(r, 58, 5), campoSenzaSpazi(r, 63, 30),
            campoSenzaSpazi(r, 93, 10)};
}

std::optional<RecordUC> cercaNominativo(const QString& percorso, const QString& nominativo) {
    std::optional<RecordUC> trovato;
    FileProgramma::FileLetto file(percorso, dimensioneMassima);
    FileProgramma::perOgniRecord(file, lunghezzaRecord, [&](const char* r) {
        if (FileProgramma::campoSenzaSpazi(r, 1, 8) != nominativo)
            return true;
        trovato = recordSenzaSpazi(r);
        return false;
    });
    return trovato;
}

} // namespace ArchivioUC
