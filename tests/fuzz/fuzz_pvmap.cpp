// The province table. The first fuzz byte steers the lookup, the rest is the
// table: its bits 0-1 pick the kind of station record, bit 2 leaves the file
// absent, and the higher bits pick the table line whose code is looked up, so
// that most lookups have a line to find.

#include "comune.h"

#include "core/fileprogramma.h"
#include "core/vbtesto.h"
#include "station/pvmap.h"

namespace {

// Starts of the table's lines: each ends with CR, optionally followed by LF.
QList<qsizetype> inizioRighe(const QByteArray& t) {
    QList<qsizetype> inizi;
    qsizetype i = 0;
    while (i < t.size()) {
        inizi.append(i);
        qsizetype fine = t.indexOf('\r', i);
        if (fine < 0)
            break;
        i = fine + 1;
        if (i < t.size() && t.at(i) == '\n')
            ++i;
    }
    return inizi;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
    static const QString percorso = fuzz::percorso("pvmap.dat");
    const uint8_t guida = n ? dati[0] : 0;
    const QByteArray tabella =
        n ? QByteArray(reinterpret_cast<const char*>(dati + 1), static_cast<qsizetype>(n - 1))
          : QByteArray();

    const QList<qsizetype> inizi = inizioRighe(tabella);
    const qsizetype scelta = (guida >> 3) % (inizi.size() + 1);
    QString provincia = QStringLiteral("(ZZ)");
    bool presente = false;
    if (scelta < inizi.size()) {
        const qsizetype a = inizi.at(scelta);
        qsizetype b = tabella.indexOf('\r', a);
        if (b < 0)
            b = tabella.size();
        const QString riga = FileProgramma::daWindows1252(tabella.constData() + a, b - a);
        provincia = QStringLiteral("(") + vb::Left(riga, 2) + QStringLiteral(")");
        presente = true;
    }

    const auto chiave = cercaProvincia(tabella, provincia);
    if (presente)
        VERIFICA(chiave.has_value());
    if (chiave)
        VERIFICA(!chiave->contains(u'\r'));

    std::optional<RecordUC> record;
    switch (guida & 3) {
    case 0: // a station that has a region
        record = RecordUC{
            QStringLiteral("IQ0AB"), {}, {}, {}, {}, QStringLiteral("Località ") + provincia, {}};
        break;
    case 1: // a call sign outside Italy
        record = RecordUC{
            QStringLiteral("QQ0AB"), {}, {}, {}, {}, QStringLiteral("Città ") + provincia, {}};
        break;
    case 2: // a location without a province, or none at all
        record = RecordUC{QStringLiteral("IQ0AB"),           {}, {}, {}, {},
                          guida & 8 ? QString() : provincia, {}};
        break;
    default: // no record at all
        break;
    }

    const bool assente = guida & 4;
    if (assente)
        fuzz::rimuovi(percorso);
    else
        fuzz::scrivi(percorso, dati + (n ? 1 : 0), n ? n - 1 : 0);

    // The file path and the in-memory table must give the same answer.
    const auto cercata = provinciaCercata(record);
    const auto regione = chiaveRegione(percorso, record);
    // Beyond its cap the table reads as absent (only with a -max_len above the default).
    const bool troppoGrande = tabella.size() > dimensioneMassimaPvmap;
    if (assente || troppoGrande || !cercata)
        VERIFICA(!regione.has_value());
    else
        VERIFICA(regione == cercaProvincia(tabella, *cercata));
    // A line shorter than two characters gives a code the location cannot end with.
    if ((guida & 3) == 0 && !assente && !troppoGrande && presente && provincia.size() == 4)
        VERIFICA(regione.has_value() && regione == chiave);
    return 0;
}
