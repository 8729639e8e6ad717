#pragma once

#include "archive/archiviouc.h"

#include <QString>

#include <optional>

// A hundred-odd lines of a few bytes each; anything much larger is not the
// province table.
inline constexpr qint64 dimensioneMassimaPvmap = 64 * 1024;

// The region picture key for a station, from the province code in brackets at
// the end of its location and the province table "pvmap.dat". Nothing when the
// region cannot be known, the table is missing, unreadable or not a regular
// file of at most dimensioneMassimaPvmap bytes, or the code is not listed.
std::optional<QString> chiaveRegione(const QString& percorsoPvmap,
                                     const std::optional<RecordUC>& record);

// The province code ("(PA)") a location ends with, as the table is searched
// for it: the last four characters, when the station can have a region at all.
std::optional<QString> provinciaCercata(const std::optional<RecordUC>& record);

// The key on the first line of the table whose code matches `provincia`.
std::optional<QString> cercaProvincia(const QByteArray& tabella, const QString& provincia);
