#pragma once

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

inline constexpr int lunghezzaRecord = 102;
// About 160,000 records, five times the largest table the program is
// measured with; a larger file is not an archive.
inline constexpr qint64 dimensioneMassima = 16 * 1024 * 1024;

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

#include "app/fileprogramma.h"

template <typename Visita> void ArchivioUC::leggiRighe(const QString& percorso, Visita&& visita) {
    FileProgramma::FileLetto file(percorso, dimensioneMassima);
    FileProgramma::perOgniRecord(file, lunghezzaRecord, [&](const char* r) {
        visita(Riga{FileProgramma::campoSenzaSpazi(r, 1, 8), FileProgramma::campo(r, 93, 10)});
        return true;
    });
}
