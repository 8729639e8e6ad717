// The station text EchoLink hands over: the fuzz bytes are read once as UTF-8
// and once as Latin-1, so both malformed sequences and every single-byte
// character reach the line walk.

#include "comune.h"

#include "station/testostazione.h"

namespace {

void analizza(const QString& testo, const QString& conf) {
    static const QString vestora = QStringLiteral("*VESTORA*");
    const AnalisiTesto a = analizzaTestoStazione(testo, conf, vestora);

    VERIFICA(a.baseCollegata == testo.contains(QStringLiteral("*VESTORA* (")));
    if (!testo.contains(u'\r'))
        VERIFICA(a.visualizzazioni.isEmpty());
    // At most two displays per blank of a talker line.
    VERIFICA(a.visualizzazioni.size() <= 2 * testo.count(u' '));
    for (qsizetype i = 0; i < a.visualizzazioni.size(); ++i) {
        const VisualizzazioneTalker& v = a.visualizzazioni.at(i);
        if (i > 0)
            VERIFICA(!(v == a.visualizzazioni.at(i - 1)));
        if (v.nominativo.isEmpty()) {
            VERIFICA(v.testoRX == u"RX EchoLink");
        } else {
            VERIFICA(v.nominativo != u"Conference" && v.nominativo != u"QST");
            VERIFICA(v.testoRX.startsWith(v.nominativo + QStringLiteral(" su Conf. ")));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
    static const QString conferenze[] = {QStringLiteral("*PORTEL*"), QStringLiteral("*VESTORA*"),
                                         QStringLiteral("*MONTARGO*"), QString()};
    const char* testo = reinterpret_cast<const char*>(dati);
    const auto k = static_cast<qsizetype>(n);
    analizza(QString::fromUtf8(testo, k), conferenze[n % 4]);
    analizza(QString::fromLatin1(testo, k), conferenze[(n + 1) % 4]);
    return 0;
}
