#pragma once

#include <QString>

// Text from outside (EchoLink, the network's files) as the window may show
// it: without the Unicode bidirectional controls, which would let a station
// reorder what the label shows around its text ("QQ1RTL" drawn as "LTR1QQ").
// A text with none of them comes back as it is, uncopied.
inline bool controlloDirezione(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

inline QString senzaControlliDirezione(const QString& testo) {
    qsizetype i = 0;
    const qsizetype n = testo.size();
    while (i < n && !controlloDirezione(testo.at(i).unicode()))
        ++i;
    if (i == n)
        return testo;
    QString pulito = testo.left(i);
    for (; i < n; ++i) {
        if (!controlloDirezione(testo.at(i).unicode()))
            pulito.append(testo.at(i));
    }
    return pulito;
}
