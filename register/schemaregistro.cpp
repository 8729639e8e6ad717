/*
 * Splits schema text into trimmed statements, tracking quotes and "--" comments character by
 * character.
 */
#include "register/schemaregistro.h"

namespace Consulta {

// Split at the semicolons that end statements, outside comments and quoted
// text: the driver runs one statement a call.
QStringList istruzioniSchema(const QString& testo) {
    QStringList elenco;
    QString corrente;
    QChar virgolette;
    for (qsizetype i = 0; i < testo.size(); ++i) {
        const QChar c = testo.at(i);
        // Inside quotes every character, ";" and "--" included, is kept until the same quote
        // character appears again. A doubled quote closes and reopens at once, so the text still
        // comes out whole.
        if (!virgolette.isNull()) {
            corrente.append(c);
            if (c == virgolette)
                virgolette = QChar();
            continue;
        }
        // Skips to the newline, which the loop's ++i then passes. A newline is appended so the
        // words on either side of the comment stay apart.
        if (c == u'-' && i + 1 < testo.size() && testo.at(i + 1) == u'-') {
            while (i < testo.size() && testo.at(i) != u'\n')
                ++i;
            corrente.append(u'\n');
            continue;
        }
        if (c == u'\'' || c == u'"')
            virgolette = c;
        if (c == u';') {
            // Empty pieces, as from ";;" or a trailing ";", are dropped.
            if (!corrente.trimmed().isEmpty())
                elenco.append(corrente.trimmed());
            corrente.clear();
            continue;
        }
        corrente.append(c);
    }
    if (!corrente.trimmed().isEmpty())
        elenco.append(corrente.trimmed());
    return elenco;
}

} // namespace Consulta
