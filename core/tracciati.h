#pragma once

#include <QtGlobal>

// The fixed-width records of the two data files, Windows-1252, fields padded
// with blanks. The node database record is the archive record without its
// conference. The fuzz seed script and the sample-data generator carry a copy
// of this table.
namespace Tracciato {

// 1-based position and width of a field.
struct Campo {
    int posizione;
    int larghezza;
    constexpr int fine() const { return posizione + larghezza - 1; }
};

inline constexpr Campo nominativo{1, 8};
inline constexpr Campo operatore{9, 35};
inline constexpr Campo frequenza{44, 9};
inline constexpr Campo tono{53, 5};
inline constexpr Campo shift{58, 5};
inline constexpr Campo qth{63, 30};
// The archive's only.
inline constexpr Campo conferenza{93, 10};

inline constexpr Campo campiNodi[] = {nominativo, operatore, frequenza, tono, shift, qth};
inline constexpr Campo campiArchivio[] = {nominativo, operatore, frequenza, tono,
                                          shift,      qth,       conferenza};

inline constexpr int lunghezzaArchivio = 102;
inline constexpr int lunghezzaNodi = 92;
static_assert(conferenza.fine() == lunghezzaArchivio);
static_assert(qth.fine() == lunghezzaNodi);

// About 160,000 records, five times the largest table the program is
// measured with; a larger file is not an archive.
inline constexpr qint64 dimensioneMassimaArchivio = 16 * 1024 * 1024;
// About 730,000 stations, far beyond any network; a larger file is not a node
// database.
inline constexpr qint64 dimensioneMassimaNodi = 64 * 1024 * 1024;

} // namespace Tracciato
