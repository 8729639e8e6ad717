// The connected-users archive as it arrives from the server: the fuzz input is
// the whole file. The first byte also picks the record whose call sign is
// looked up, so that lookups hit as often as they miss. A found record is
// described as the detail panel does.

#include "comune.h"

#include "archive/archiviouc.h"
#include "archive/tabellauc.h"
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

    // The table's byte-level tests against the text rules on the decoded fields.
    const ArchivioUC::Tabella tabella = ArchivioUC::leggiTabella(percorso, nomi);
    VERIFICA(QFileInfo(percorso).exists());
    VERIFICA(qsizetype(tabella.righe.size()) == record);
    ArchivioUC::Presenza attesa;
    qint64 link = 0;
    for (qsizetype i = 0; i < record; ++i) {
        const QByteArray r = fuzz::record(dati, n, L, i);
        const QString nominativo =
            FileProgramma::campoSenzaSpazi(r.constData(), Tracciato::nominativo);
        const QString conferenza = FileProgramma::campo(r.constData(), Tracciato::conferenza);
        const ArchivioUC::RigaTabella& riga = tabella.righe[size_t(i)];
        VERIFICA(riga.nominativo() == nominativo);
        VERIFICA(fuzz::senzaSpaziFinali(riga.nominativo(), Tracciato::nominativo));
        VERIFICA(riga.categoria() == ArchivioUC::categoria(nominativo));
        VERIFICA(riga.casa() == vb::contieneLink(nominativo));
        link += riga.categoria() == ArchivioUC::LinkRadio;
        const auto p = ArchivioUC::conferenze(conferenza, nomi);
        attesa.vestora = attesa.vestora || p.vestora;
        attesa.portel = attesa.portel || p.portel;
        attesa.montargo = attesa.montargo || p.montargo;
    }
    VERIFICA(tabella.linkRadio == link && tabella.user == record - link);
    VERIFICA(tabella.nodiDigitali == 0);
    VERIFICA(tabella.presenza.vestora == attesa.vestora);
    VERIFICA(tabella.presenza.portel == attesa.portel);
    VERIFICA(tabella.presenza.montargo == attesa.montargo);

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
        const auto primo =
            std::find_if(tabella.righe.cbegin(), tabella.righe.cend(),
                         [&](const auto& riga) { return riga.nominativo() == chiave; });
        VERIFICA(primo != tabella.righe.cend());
        const QByteArray recordPrimo = fuzz::record(dati, n, L, primo - tabella.righe.cbegin());
        VERIFICA(r.Conferenza ==
                 FileProgramma::campoSenzaSpazi(recordPrimo.constData(), Tracciato::conferenza));
        ArchivioUC::categoria(r.Nominativo);
        ArchivioUC::conferenze(r.Conferenza, nomi);
        // The detail panel describes a found link's frequency from the archive as it is.
        const QString shift = r.Shift == u"bidir" ? QString() : r.Shift;
        DescriviFrequenza(r.Nominativo, r.Frequenza, r.Tono, shift, Variante::Pannello);
    }
    return 0;
}
