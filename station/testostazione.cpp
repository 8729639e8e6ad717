/*
 * Reads EchoLink's station text for the stations talking. Each "->" line is passed to cercaTalker,
 * mostra turns a call sign into its RX line and conference, and aggiungi drops a display equal to
 * the one before. It also reports whether the text contains nomeVestora followed by " (".
 */
#include "station/testostazione.h"

#include "core/vbtesto.h"

using namespace vb;

namespace {

// Drops the first word when there is a blank; the conference is then the text before the remaining
// part. With no blank, the conference is confCollegata. "Conference", "QST" or nothing gives a
// plain "RX EchoLink" line with no call sign.
VisualizzazioneTalker mostra(const QString& t, const QString& confCollegata) {
    QString s = t;
    const qsizetype k = InStr(s, QStringLiteral(" "));
    if (k > 0)
        s = Mid(s, k + 1);
    if (s == u"Conference" || s.isEmpty() || s == u"QST")
        return {QStringLiteral("RX EchoLink"), QString()};
    const QString conferenza = k == 0 ? confCollegata : Left(t, t.size() - s.size());
    return {s + QStringLiteral(" su Conf. ") + conferenza, s};
}

void aggiungi(QList<VisualizzazioneTalker>& elenco, VisualizzazioneTalker v) {
    // Only consecutive repeats are dropped, as when several prefixes of one line give the same
    // talker.
    if (elenco.isEmpty() || !(elenco.constLast() == v))
        elenco.append(std::move(v));
}

void cercaTalker(QString r, const QString& confCollegata, QList<VisualizzazioneTalker>& elenco) {
    QString t;
    // For "*NAME* (CALL name)", t becomes "*NAME* CALL" and r "*NAME*". If the conference name has
    // no blank, the second mostra call repeats the first, and aggiungi drops it.
    if (Left(r, 1) == u"*") {
        // A linked conference: "*NAME* (CALL name)" becomes "*NAME* CALL". The
        // station talking through it is the call sign alone, however many
        // words its name has.
        const qsizetype p = InStr(r, QStringLiteral("* "));
        QString chi = RTrim(Mid(r, p + 3));
        if (p > 0 && InStr(chi, QStringLiteral(" ")) > 0)
            chi = Left(chi, InStr(chi, QStringLiteral(" ")) - 1);
        t = Left(r, p) + QStringLiteral(" ") + chi;
        r = Left(r, p);
        aggiungi(elenco, mostra(t, confCollegata));
    } else {
        t = r;
    }
    const qsizetype q = InStr(r, QStringLiteral(" "));
    // A user line keeps only its first word, which mostra pairs with confCollegata.
    if (q > 0) {
        r = Left(r, q - 1);
        t = r;
    }
    aggiungi(elenco, mostra(t, confCollegata));
}

} // namespace

AnalisiTesto analizzaTestoStazione(const QString& sText, const QString& confCollegata,
                                   const QString& nomeVestora) {
    AnalisiTesto analisi;
    const QString t = RTrim(sText);
    // Only multi-line text is scanned. Each blank added to a line starting with "->" passes the
    // line so far, without the arrow, to cercaTalker, so words after a line's last blank are not
    // seen.
    if (t.contains(u'\r')) {
        QString riga;
        for (const QChar c : t) {
            if (c == u'\r') {
                riga.clear();
                continue;
            }
            riga.append(c);
            if (c == u' ' && riga.startsWith(QStringLiteral("->")))
                cercaTalker(riga.mid(2), confCollegata, analisi.visualizzazioni);
        }
    }
    analisi.baseCollegata = t.contains(nomeVestora + QStringLiteral(" ("));
    return analisi;
}
