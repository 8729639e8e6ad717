#include "station/pvmap.h"

#include "app/fileprogramma.h"
#include "app/vbtesto.h"

#include <QFile>

std::optional<QString> provinciaCercata(const std::optional<RecordUC>& record) {
    if (!record || vb::Left(record->Nominativo, 1) != u"I" || record->QTH.isEmpty() ||
        !vb::contiene(record->QTH, QStringLiteral(" (")))
        return std::nullopt;
    return vb::Right(record->QTH, 4);
}

std::optional<QString> cercaProvincia(const QByteArray& tabella, const QString& provincia) {
    // Lines end with CR, optionally followed by LF.
    qsizetype inizio = 0;
    while (inizio < tabella.size()) {
        qsizetype fine = tabella.indexOf('\r', inizio);
        if (fine < 0)
            fine = tabella.size();
        const QString riga =
            FileProgramma::daWindows1252(tabella.constData() + inizio, fine - inizio);
        if (QStringLiteral("(") + vb::Left(riga, 2) + QStringLiteral(")") == provincia)
            return vb::Mid(riga, 4);
        inizio = fine + 1;
        if (inizio < tabella.size() && tabella.at(inizio) == '\n')
            ++inizio;
    }
    return std::nullopt;
}

std::optional<QString> chiaveRegione(const QString& percorsoPvmap,
                                     const std::optional<RecordUC>& record) {
    const auto provincia = provinciaCercata(record);
    if (!provincia)
        return std::nullopt;
    QFile file(percorsoPvmap);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return cercaProvincia(file.readAll(), *provincia);
}
