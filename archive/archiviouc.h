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

// The first record whose trimmed call sign equals `nominativo`, every field
// without trailing blanks; nothing when absent.
std::optional<RecordUC> cercaNominativo(const QString& percorso, const QString& nominativo);

// A whole record, fields with trailing blanks removed.
RecordUC recordSenzaSpazi(const char* record);

} // namespace ArchivioUC
