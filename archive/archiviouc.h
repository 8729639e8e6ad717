#pragma once

#include "core/tracciati.h"

#include <QString>

#include <optional>

// The connected-users archive: 102-byte records, seven blank-padded fields.
struct RecordUC {
    QString Nominativo;
    QString Operatore;
    QString Frequenza;
    QString Tono;
    QString Shift;
    QString QTH;
    QString Conferenza;
};

namespace ArchivioUC {

inline constexpr int lunghezzaRecord = Tracciato::lunghezzaArchivio;
inline constexpr qint64 dimensioneMassima = Tracciato::dimensioneMassimaArchivio;

enum Categoria : int { User = 1, LinkRadio = 2, NodoDigitale = 5 };

// From the call sign without trailing blanks: a radio link when it ends with
// "-L" or "-R", a user otherwise.
Categoria categoria(const QString& nominativo);

// Presence of the three known conferences inside the padded field.
struct Presenza {
    bool vestora = false;
    bool portel = false;
    bool montargo = false;
};
struct NomiConferenze {
    QString vestora;
    QString portel;
    QString montargo;
};
Presenza conferenze(const QString& conferenzaConSpazi, const NomiConferenze& nomi);

// What the table builder takes of one record.
struct Riga {
    QString nominativo; // trailing blanks removed
    QString conferenza; // with its padding
};

// Every record in file order. Opening creates an absent file, empty.
template <typename Visita> void leggiRighe(const QString& percorso, Visita&& visita);

// The first record whose trimmed call sign equals `nominativo`, every field
// without trailing blanks; nothing when absent.
std::optional<RecordUC> cercaNominativo(const QString& percorso, const QString& nominativo);

// A whole record, fields with trailing blanks removed.
RecordUC recordSenzaSpazi(const char* record);

} // namespace ArchivioUC

#include "core/fileprogramma.h"

template <typename Visita> void ArchivioUC::leggiRighe(const QString& percorso, Visita&& visita) {
    FileProgramma::FileLetto file(percorso, dimensioneMassima);
    FileProgramma::perOgniRecord(file, lunghezzaRecord, [&](const char* r) {
        visita(Riga{FileProgramma::campoSenzaSpazi(r, Tracciato::nominativo),
                    FileProgramma::campo(r, Tracciato::conferenza)});
        return true;
    });
}
