// The connected-users archive as it arrives from the server: the fuzz input is
// the whole file. The first byte also picks the record whose call sign is
// looked up, so that lookups hit as often as they miss. A found record is
// described as the detail panel does.

#include "comune.h"

#include "archive/archiviouc.h"
#include "core/fileprogramma.h"
#include "core/vbtesto.h"
#include "station/frequenza.h"

#include <QFileInfo>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
    static const QString percorso = fuzz::percorso("archivio.dat");
    static const ArchivioUC::NomiConferenze nomi{
        QStringLiteral("*VESTORA*"), QStringLiteral("*PORTEL*"), QStringLiteral("*MONTARGO*")};
    constexpr qsizetype L = ArchivioUC::lunghezzaRecord;

    fuzz::comeFile(percorso, dati, n);
    const qsizetype dimensione = static_cast<qsizetype>(n);
    const qsizetype record = (dimensione + L - 1) / L;

    // One past the last record picks a key longer than the field: never present.
    QString chiave = QStringLiteral("QQ0NESSUNO");
    const qsizetype scelto = n ? dati[0] % (record + 1) : record;
    if (scelto < record) {
        const QByteArray r = fuzz::record(dati, n, L, scelto);
        chiave = FileProgramma::campoSenzaSpazi(r.constData(), Tracciato::nominativo);
    }

    QList<ArchivioUC::Riga> righe;
    ArchivioUC::leggiRighe(percorso, [&](ArchivioUC::Riga riga) { righe.append(std::move(riga)); });
    VERIFICA(QFileInfo(percorso).exists());
    VERIFICA(righe.size() == record);
    for (const auto& riga : righe) {
        VERIFICA(fuzz::senzaSpaziFinali(riga.nominativo, Tracciato::nominativo));
        VERIFICA(riga.conferenza.size() == Tracciato::conferenza.larghezza);
        const auto cat = ArchivioUC::categoria(riga.nominativo);
        VERIFICA(cat == ArchivioUC::User || cat == ArchivioUC::LinkRadio);
        const auto p = ArchivioUC::conferenze(riga.conferenza, nomi);
        VERIFICA(!p.vestora || riga.conferenza.contains(nomi.vestora));
    }

    const auto trovato = ArchivioUC::cercaNominativo(percorso, chiave);
    VERIFICA(trovato.has_value() == (scelto < record));
    if (trovato) {
        const RecordUC& r = *trovato;
        VERIFICA(r.Nominativo == chiave);
        VERIFICA(fuzz::senzaSpaziFinali(r.Operatore, Tracciato::operatore));
        VERIFICA(fuzz::senzaSpaziFinali(r.Frequenza, Tracciato::frequenza));
        VERIFICA(fuzz::senzaSpaziFinali(r.Tono, Tracciato::tono));
        VERIFICA(fuzz::senzaSpaziFinali(r.Shift, Tracciato::shift));
        VERIFICA(fuzz::senzaSpaziFinali(r.QTH, Tracciato::qth));
        VERIFICA(fuzz::senzaSpaziFinali(r.Conferenza, Tracciato::conferenza));
        // The lookup and the table walk must agree on which record comes first.
        const auto primo = std::find_if(righe.cbegin(), righe.cend(), [&](const auto& riga) {
            return riga.nominativo == chiave;
        });
        VERIFICA(primo != righe.cend());
        VERIFICA(r.Conferenza == vb::RTrim(primo->conferenza));
        ArchivioUC::categoria(r.Nominativo);
        ArchivioUC::conferenze(r.Conferenza, nomi);
        // The detail panel describes a found link's frequency from the archive as it is.
        const QString shift = r.Shift == u"bidir" ? QString() : r.Shift;
        DescriviFrequenza(r.Nominativo, r.Frequenza, r.Tono, shift, Variante::Pannello);
    }
    return 0;
}
