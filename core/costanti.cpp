/*
 * Decodes stored constants two hexadecimal digits at a time, adding the offset from
 * costantiMemorizzate to each value to make one UTF-16 character.
 */
#include "core/costanti.h"

#include <cmath>

int scartoCostanti() {
    return costantiMemorizzate().scarto;
}

void DecodificaCostante(const QString& testoCodificato, QString& testoDecodificato) {
    testoDecodificato.clear();
    for (qsizetype i = 0; i < testoCodificato.size(); i += 2) {
        bool ok = false;
        const int valore = testoCodificato.mid(i, 2).toInt(&ok, 16);
        // A pair that is not hexadecimal reads as 0, as Val("&H..") would.
        const double somma = (ok ? valore : 0) + static_cast<double>(scartoCostanti());
        testoDecodificato.append(QChar(static_cast<char16_t>(std::lround(somma))));
    }
}
