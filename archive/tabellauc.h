#pragma once

#include "archive/archiviouc.h"

#include <QString>

#include <vector>

namespace ArchivioUC {

// One row of the users table. A full archive makes some 160,000 rows, rebuilt
// every minute, so a row keeps only the call sign's bytes as they stand in
// the archive; its text is decoded when the row is drawn or read.
class RigaTabella {
public:
    // From the blank-padded call sign field of a record.
    explicit RigaTabella(const char* nominativoConSpazi);

    // The call sign without trailing blanks.
    QString nominativo() const;
    // The row picture's test: "-L" or "-R" anywhere in the call sign.
    bool casa() const { return attributi_ & casa_; }
    // The counting test: the call sign ends with "-L" or "-R".
    Categoria categoria() const { return attributi_ & link_ ? LinkRadio : User; }

private:
    static constexpr unsigned char casa_ = 1;
    static constexpr unsigned char link_ = 2;
    char byte_[Tracciato::nominativo.larghezza];
    unsigned char lunghezza_ = 0;
    unsigned char attributi_ = 0;
};
static_assert(sizeof(RigaTabella) == Tracciato::nominativo.larghezza + 2);

// What the table builder takes of the archive: the rows in file order, their
// counts by category and the known conferences seen in any record.
struct Tabella {
    std::vector<RigaTabella> righe;
    qint64 user = 0;
    qint64 linkRadio = 0;
    qint64 nodiDigitali = 0;
    Presenza presenza;
};

// Every record in file order, one row each. Opening creates an absent file,
// empty.
Tabella leggiTabella(const QString& percorso, const NomiConferenze& nomi);

} // namespace ArchivioUC
