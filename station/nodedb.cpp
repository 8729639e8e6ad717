/*
 * Looks up one station in the fixed-width node database. The file is scanned record by record, the
 * padded call sign field is compared as bytes, and only the matching record is decoded and
 * normalized by leggiRecord.
 */
#include "station/nodedb.h"

#include "core/fileprogramma.h"

#include <cstring>

namespace {

RecordDB leggiRecord(const char* r) {
    using FileProgramma::campoSenzaSpazi;
    using namespace Tracciato;
    RecordDB rec{campoSenzaSpazi(r, nominativo), campoSenzaSpazi(r, operatore),
                 campoSenzaSpazi(r, frequenza),  campoSenzaSpazi(r, tono),
                 campoSenzaSpazi(r, shift),      campoSenzaSpazi(r, qth)};
    // Truncated field contents are expanded, and "bidir" becomes an empty shift.
    if (rec.Frequenza == u"(frequenz")
        rec.Frequenza = QStringLiteral("(non conosciuta)");
    else if (rec.Frequenza == u"Digipeate")
        rec.Frequenza = QStringLiteral("Digipeater/Crosslink");
    if (rec.Shift == u"bidir")
        rec.Shift.clear();
    return rec;
}

} // namespace

std::optional<RecordDB> FindNodeRecord(const QString& percorsoFile, const QString& callSign) {
    std::optional<RecordDB> trovato;
    FileProgramma::FileLetto file(percorsoFile, dimensioneMassimaDB);
    // A file whose length FileLetto reports as zero yields nothing.
    if (file.lunghezza() == 0)
        return trovato;

    // The key is compared as bytes, so only the matching record is decoded;
    // a call sign with no single-byte form, or longer than the field, matches nothing.
    QByteArray chiave;
    if (!FileProgramma::aWindows1252(callSign, chiave) ||
        chiave.size() > Tracciato::nominativo.larghezza)
        return trovato;
    const auto n = static_cast<size_t>(chiave.size());
    // The callback returns true to keep scanning and false to stop, so the first matching record
    // wins.
    FileProgramma::perOgniRecord(file, lunghezzaRecordDB, [&](const char* r) {
        auto fine = static_cast<size_t>(Tracciato::nominativo.larghezza);
        // The field's trailing blanks are stripped before comparing, so a key of length 3 matches
        // only a field holding exactly those 3 bytes followed by spaces.
        while (fine > 0 && r[fine - 1] == ' ')
            --fine;
        if (fine != n || std::memcmp(r, chiave.constData(), n) != 0)
            return true;
        trovato = leggiRecord(r);
        return false;
    });
    return trovato;
}
