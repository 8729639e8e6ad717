/*
 * Builds the frequency line for a link or repeater: a fixed table first substitutes both bands for
 * a few call signs, then the text is chosen by kind, then tone and shift are appended, and last
 * the unknown-frequency cases replace everything.
 */
#include "station/frequenza.h"

#include "core/vbtesto.h"

using vb::contiene;
using vb::Left;

QString DescriviFrequenza(const QString& nominativo, QString frequenza, QString tono, QString shift,
                          Variante variante) {
    // Dual-band repeaters whose archive entry holds only one of their frequencies.
    struct Bibanda {
        int lunghezza;
        const char16_t* prefisso;
        const char16_t* frequenza;
    };
    // Each prefix is compared with that many leading characters, so a call sign only has to start
    // with it. A match replaces the frequency and clears the shift.
    static constexpr Bibanda bibanda[] = {
        {7, u"QQ1AB-R", u"144.750 e 432.800"},
        {8, u"QQ4ABC-R", u"432.6375 e 144.6625"},
        {7, u"QQ2AC-R", u"145.237.5 e 430.800"},
    };
    for (const auto& b : bibanda) {
        if (Left(nominativo, b.lunghezza) == QStringView(b.prefisso)) {
            frequenza = QString::fromUtf16(b.frequenza);
            shift.clear();
        }
    }

    const QString& f = frequenza;
    const bool pcUser = contiene(f, QStringLiteral("PC User"));
    const bool digitale = contiene(f, QStringLiteral("Digital"));
    QString d;
    // Order matters: a plain frequency gets " Mhz", "-" is dropped only on the panel, and
    // "Digital" overrides both other cases. Example: "145.500" with tone "88.5" gives "145.500 Mhz
    // Tono 88.5".
    if (!f.isEmpty() && pcUser)
        d = QStringLiteral("(PC User)");
    if (!f.isEmpty() && !pcUser && !digitale && (variante == Variante::Talker || f != u"-"))
        d = f + QStringLiteral(" Mhz");
    if (!f.isEmpty() && digitale)
        d = f;

    // This one call sign always gets this tone, whatever its record says.
    if (nominativo == u"QQ2ABD-L")
        tono = QStringLiteral("DCS 026");
    if (!tono.isEmpty() && tono != u"-")
        d += QStringLiteral(" Tono ") + tono;
    if (!shift.isEmpty())
        d += QStringLiteral(" Shift ") + shift;

    // These replacements come last, so they discard any tone and shift already appended.
    if (contiene(f, QStringLiteral("non conosciuta")))
        d = QStringLiteral("(frequenza radio non conosciuta)");
    if (variante == Variante::Pannello && contiene(f, QStringLiteral("(frequenz")))
        d = QStringLiteral("(frequenza radio non conosciuta)");
    return d;
}
