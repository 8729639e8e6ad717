/*
 * Builds the users table straight from the archive's bytes. Each record becomes a compact row that
 * keeps its raw call sign and two flags, and is counted as a radio link or a user. Its conference
 * field is searched for the three known names, encoded to Windows-1252 once before the scan. No
 * field is decoded to QString while reading; a row decodes its call sign only when asked.
 */
#include "archive/tabellauc.h"

#include "core/fileprogramma.h"

#include <QByteArray>

#include <cstring>
#include <optional>
#include <string_view>

namespace ArchivioUC {

namespace {

// Windows-1252 maps every byte to one character and back, so the text tests
// on the decoded fields give the same answers on the bytes.
bool contiene(std::string_view testo, std::string_view cercato) {
    return testo.find(cercato) != std::string_view::npos;
}

bool finisceCon(std::string_view testo, std::string_view fine) {
    return testo.size() >= fine.size() && testo.substr(testo.size() - fine.size()) == fine;
}

// A name with a character the code page lacks is in no field.
std::optional<QByteArray> inByte(const QString& nome) {
    QByteArray b;
    if (!FileProgramma::aWindows1252(nome, b))
        return std::nullopt;
    return b;
}

bool presente(std::string_view campo, const std::optional<QByteArray>& nome) {
    // An empty optional, meaning a name the code page cannot carry, is never found.
    return nome && contiene(campo, std::string_view(nome->constData(), size_t(nome->size())));
}

} // namespace

RigaTabella::RigaTabella(const char* nominativoConSpazi) {
    std::memcpy(byte_, nominativoConSpazi, sizeof byte_);
    size_t n = sizeof byte_;
    // Only the kept length drops trailing blanks; byte_ still holds the whole padded field.
    // Example: "X1AB-L" followed by blanks gives lunghezza_ 6 and both flags, while "X1-LAB" sets
    // casa_ alone.
    while (n > 0 && byte_[n - 1] == ' ')
        --n;
    lunghezza_ = static_cast<unsigned char>(n);
    const std::string_view nominativo(byte_, n);
    if (contiene(nominativo, "-L") || contiene(nominativo, "-R"))
        attributi_ |= casa_;
    if (finisceCon(nominativo, "-L") || finisceCon(nominativo, "-R"))
        attributi_ |= link_;
}

QString RigaTabella::nominativo() const {
    return FileProgramma::daWindows1252(byte_, lunghezza_);
}

Tabella leggiTabella(const QString& percorso, const NomiConferenze& nomi) {
    const auto vestora = inByte(nomi.vestora);
    const auto portel = inByte(nomi.portel);
    const auto montargo = inByte(nomi.montargo);
    constexpr auto campo = Tracciato::conferenza;

    Tabella t;
    FileProgramma::FileLetto file(percorso, dimensioneMassima);
    // The reservation is the ceiling of size over record length: a 205-byte file with 102-byte
    // records reserves 3 rows.
    t.righe.reserve(size_t((file.lunghezza() + lunghezzaRecord - 1) / lunghezzaRecord));
    FileProgramma::perOgniRecord(file, lunghezzaRecord, [&](const char* r) {
        // posizione is 1-based, hence the minus one; the field is viewed in place, padding
        // included.
        const std::string_view conferenza(r + campo.posizione - 1, size_t(campo.larghezza));
        // Once a flag is true, the short-circuit skips any further search for that name.
        t.presenza.vestora = t.presenza.vestora || presente(conferenza, vestora);
        t.presenza.portel = t.presenza.portel || presente(conferenza, portel);
        t.presenza.montargo = t.presenza.montargo || presente(conferenza, montargo);
        // Every record adds a row, so the row count equals the record count, duplicates included.
        const RigaTabella& riga = t.righe.emplace_back(r + Tracciato::nominativo.posizione - 1);
        if (riga.categoria() == LinkRadio)
            ++t.linkRadio;
        else
            ++t.user;
        return true;
    });
    return t;
}

} // namespace ArchivioUC
