// The node database: the fuzz input is the whole file. The first byte picks
// the record whose call sign is looked up; one past the last takes a key from
// the following bytes instead, which may or may not be present. A found record
// is then described as the talker line and the detail panel would.

#include "comune.h"

#include "core/fileprogramma.h"
#include "station/frequenza.h"
#include "station/nodedb.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
    static const QString percorso = fuzz::percorso("nodedb.dat");
    constexpr qsizetype L = lunghezzaRecordDB;

    fuzz::comeFile(percorso, dati, n);
    const qsizetype dimensione = static_cast<qsizetype>(n);
    const qsizetype record = (dimensione + L - 1) / L;

    const qsizetype scelto = n ? dati[0] % (record + 1) : record;
    QString chiave;
    if (scelto < record) {
        const QByteArray r = fuzz::record(dati, n, L, scelto);
        chiave = FileProgramma::campoSenzaSpazi(r.constData(), Tracciato::nominativo);
    } else if (n > 1) {
        // Latin-1 on purpose: U+0080..U+009F mostly have no Windows-1252 byte.
        const qsizetype k = std::min<qsizetype>(dati[0] % 12, dimensione - 1);
        chiave = QString::fromLatin1(reinterpret_cast<const char*>(dati + 1), k);
    }

    const auto trovato = FindNodeRecord(percorso, chiave);
    if (scelto < record)
        VERIFICA(trovato.has_value());
    if (!trovato)
        return 0;

    const RecordDB& r = *trovato;
    VERIFICA(r.Nominativo == chiave);
    VERIFICA(fuzz::senzaSpaziFinali(r.Operatore, Tracciato::operatore));
    VERIFICA(r.Frequenza != u"(frequenz" && r.Frequenza != u"Digipeate");
    VERIFICA(fuzz::senzaSpaziFinali(r.Tono, Tracciato::tono));
    VERIFICA(fuzz::senzaSpaziFinali(r.Shift, Tracciato::shift) && r.Shift != u"bidir");
    VERIFICA(fuzz::senzaSpaziFinali(r.QTH, Tracciato::qth));

    for (const Variante v : {Variante::Talker, Variante::Pannello})
        DescriviFrequenza(r.Nominativo, r.Frequenza, r.Tono, r.Shift, v);
    return 0;
}
