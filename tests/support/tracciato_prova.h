#pragma once

// Test records built from the layout the readers use.

#include "core/tracciati.h"

#include <QByteArray>

#include <initializer_list>
#include <iterator>

namespace RecordProva {

// The fields in layout order, each cut or padded with blanks to its width;
// fields left out are blank.
template <size_t N>
QByteArray componi(const Tracciato::Campo (&campi)[N], std::initializer_list<QByteArray> valori) {
    QByteArray r;
    auto v = valori.begin();
    for (const Tracciato::Campo& c : campi) {
        const QByteArray testo = v != valori.end() ? *v++ : QByteArray();
        r += testo.left(c.larghezza).leftJustified(c.larghezza, ' ');
    }
    return r;
}

inline QByteArray archivio(std::initializer_list<QByteArray> valori) {
    return componi(Tracciato::campiArchivio, valori);
}
inline QByteArray nodi(std::initializer_list<QByteArray> valori) {
    return componi(Tracciato::campiNodi, valori);
}

} // namespace RecordProva
