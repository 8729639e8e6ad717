/*
 * Finds the region picture key for a station. The province code is taken from the end of its
 * location, the table file is read once, and the first line whose two-letter code matches gives
 * the key.
 */
#include "station/pvmap.h"

#include "core/fileprogramma.h"
#include "core/vbtesto.h"

#include <QFile>

#include <unistd.h>

std::optional<QString> provinciaCercata(const std::optional<RecordUC>& record) {
    // Only call signs starting with "I" whose location contains " (" qualify. "Palermo (PA)" gives
    // "(PA)".
    if (!record || vb::Left(record->Nominativo, 1) != u"I" || record->QTH.isEmpty() ||
        !vb::contiene(record->QTH, QStringLiteral(" (")))
        return std::nullopt;
    return vb::Right(record->QTH, 4);
}

std::optional<QString> cercaProvincia(const QByteArray& tabella, const QString& provincia) {
    // Lines end with CR, optionally followed by LF.
    qsizetype inizio = 0;
    // A last line without CR is still read, and the LF after a CR is skipped.
    while (inizio < tabella.size()) {
        qsizetype fine = tabella.indexOf('\r', inizio);
        if (fine < 0)
            fine = tabella.size();
        const QString riga =
            FileProgramma::daWindows1252(tabella.constData() + inizio, fine - inizio);
        // The first two characters of a line, wrapped in brackets, are compared with the code; the
        // key is the line from its fourth character on.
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
    qint64 dimensione = 0;
    const int fd =
        FileProgramma::apriFileRegolare(percorsoPvmap, dimensioneMassimaPvmap, dimensione);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    QByteArray tabella;
    // A failed open leaves the table empty, so no province is found.
    if (file.open(fd, QIODevice::ReadOnly))
        tabella = file.read(dimensione);
    file.close();
    ::close(fd);
    return cercaProvincia(tabella, *provincia);
}
