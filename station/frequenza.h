#pragma once

#include <QString>

// Which caller builds the line: the detail panel reads the archive as it is,
// the talker line reads the node database with its cut-off texts spelled out.
enum class Variante { Pannello, Talker };

// One line describing a link's or repeater's frequency, tone and shift. The
// texts arrive without trailing blanks and with a "bidir" shift already empty.
QString DescriviFrequenza(const QString& nominativo, QString frequenza, QString tono, QString shift,
                          Variante variante);
