/*
 * Builds CSV bytes: riga joins each field from campo with commas and ends the record with CRLF,
 * giving just CRLF for an empty list.
 */
#include "register/csv.h"

namespace Csv {

QByteArray campo(const QString& testo) {
    QByteArray utf8 = testo.toUtf8();
    bool virgolette = false;
    for (char c : utf8) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            virgolette = true;
            break;
        }
    }
    if (!virgolette)
        return utf8;
    // Example: say "hi" becomes "say ""hi""" once quoted.
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

QByteArray riga(const QStringList& campi) {
    QByteArray testo;
    for (qsizetype i = 0; i < campi.size(); ++i) {
        if (i > 0)
            testo += ',';
        testo += campo(campi.at(i));
    }
    testo += "\r\n";
    return testo;
}

} // namespace Csv
