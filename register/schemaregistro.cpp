#include "register/schemaregistro.h"

#include <QRegularExpression>

namespace Consulta {

QStringList istruzioniSchema(const QString& testo) {
    // Comments first: they may hold a ';'.
    QString senza = testo;
    senza.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
    QStringList istruzioni;
    for (const QString& parte : senza.split(u';')) {
        const QString i = parte.trimmed();
        if (!i.isEmpty())
            istruzioni.append(i);
    }
    return istruzioni;
}

} // namespace Consulta
