#pragma once

#include "core/tracciati.h"

#include <QString>

#include <optional>

// One record of the node database, fields without trailing blanks and with
// the file's cut-off contents spelled out.
struct RecordDB {
    QString Nominativo;
    QString Operatore;
    QString Frequenza;
    QString Tono;
    QString Shift;
    QString QTH;
};

inline constexpr int lunghezzaRecordDB = Tracciato::lunghezzaNodi;
inline constexpr qint64 dimensioneMassimaDB = Tracciato::dimensioneMassimaNodi;

// The first record whose call sign equals `callSign` exactly. The file is
// opened, scanned and closed on every call: a copy that arrives while the
// program runs is seen at the next lookup.
std::optional<RecordDB> FindNodeRecord(const QString& percorsoFile, const QString& callSign);
