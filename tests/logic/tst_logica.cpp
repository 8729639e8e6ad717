// The widget-free rules: record readers, lookups, text rules.

#include "archive/archiviouc.h"
#include "archive/tabellauc.h"
#include "core/vbtesto.h"
#include "station/frequenza.h"
#include "station/nodedb.h"
#include "station/pvmap.h"
#include "station/testostazione.h"
#include "tracciato_prova.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds one archive record through RecordProva::archivio, whose field order is call sign,
// operator, three empty fields, QTH, conference; the argument order here differs (conference comes
// second), so uc("QQ5", "*VESTORA*", "Primo") puts "Primo" in the operator field. Every conference
// defaults to "*PORTEL*", which is why rows without an explicit conference still report P. The
// record is 102 bytes long, as the 103-byte case in bordiDelRecordArchivio relies on.
QByteArray uc(const char* nom, const char* conf = "*PORTEL*", const char* op = "",
              const char* qth = "") {
    return RecordProva::archivio({nom, op, "", "", "", qth, conf});
}

// Builds one node-database record (call sign, operator, frequency, tone, shift, QTH). Such a
// record is 92 bytes: a file of 92 blanks is exactly one record, and the second record starts
// right after it.
QByteArray db(const char* nom, const char* op = "", const char* freq = "", const char* tono = "",
              const char* shift = "", const char* qth = "") {
    return RecordProva::nodi({nom, op, freq, tono, shift, qth});
}

// Opening with WriteOnly truncates an existing QFile, so each call replaces the whole content. The
// QFile destructor closes and flushes before any reader opens the path. A failed open makes
// QVERIFY return from this helper only; the failure is recorded, but the calling test keeps
// running.
void scrivi(const QString& percorso, const QByteArray& dati) {
    QFile f(percorso);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(dati);
}

// The three names are passed positionally: the first sets the vestora flag, the second portel, the
// third montargo. conferenzaFuoriCodifica relies on this mapping when it passes other strings.
const ArchivioUC::NomiConferenze nomi{QStringLiteral("*VESTORA*"), QStringLiteral("*PORTEL*"),
                                      QStringLiteral("*MONTARGO*")};

// Returns the call signs in file order, one for each record, including empty ones from blank
// records.
QStringList righe(const QString& percorso) {
    QStringList nominativi;
    for (const auto& r : ArchivioUC::leggiTabella(percorso, nomi).righe)
        nominativi.append(r.nominativo());
    return nominativi;
}

} // namespace

// Each *_data slot feeds rows to the slot of the same name without the suffix. The remaining slots
// run once each, and every one uses its own QTemporaryDir so no file leaks between tests.
class TstLogica : public QObject {
    Q_OBJECT

private slots:
    void slicingIndulgente();
    void bordiDelRecordArchivio();
    void archivioAssenteCreatoVuoto();
    void windows1252();
    void categoriaEConferenze_data();
    void categoriaEConferenze();
    void righeDellaTabella_data();
    void righeDellaTabella();
    void conferenzaFuoriCodifica();
    void primoRecordDelNominativo();
    void nodeDbBordi();
    void nodeDbSostituzioni_data();
    void nodeDbSostituzioni();
    void descriviFrequenza_data();
    void descriviFrequenza();
    void testoStazione_data();
    void testoStazione();
    void regione_data();
    void regione();
    void soloFileRegolari_data();
    void soloFileRegolari();
    void nessunaCreazioneAttraversoUnCollegamento();
};

// The vb helpers clamp rather than fail: a count past the end returns what exists, and a start
// past the end returns an empty string. Mid and InStr count from 1, so InStr("abc","c") is 3 and a
// miss is 0. RTrim keeps leading and inner blanks.
void TstLogica::slicingIndulgente() {
    QCOMPARE(vb::Left(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    QCOMPARE(vb::Right(QStringLiteral("a"), 2), QStringLiteral("a"));
    QCOMPARE(vb::Mid(QStringLiteral("abc"), 7), QString());
    QCOMPARE(vb::Mid(QStringLiteral("abc"), 2, 10), QStringLiteral("bc"));
    QCOMPARE(vb::InStr(QStringLiteral("abc"), QStringLiteral("c")), 3);
    QCOMPARE(vb::InStr(QStringLiteral("abc"), QStringLiteral("x")), 0);
    QCOMPARE(vb::RTrim(QStringLiteral(" a b  ")), QStringLiteral(" a b"));
}

void TstLogica::bordiDelRecordArchivio() {
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("a.dat"));
    // An empty file has no records, so no rows are produced, not one empty row.
    scrivi(p, {});
    QCOMPARE(righe(p), QStringList());
    scrivi(p, uc("QQ1AB-R") + uc("QQ2") + uc("QQ3"));
    QCOMPARE(righe(p), (QStringList{"QQ1AB-R", "QQ2", "QQ3"}));
    // 103 bytes: a second record of one byte, the rest read as blanks.
    scrivi(p, uc("QQ1AB-R") + "Q");
    QCOMPARE(righe(p), (QStringList{"QQ1AB-R", "Q"}));
    // A record of blanks is a row with an empty call sign.
    scrivi(p, QByteArray(102, ' '));
    QCOMPARE(righe(p), QStringList{QString()});

    // The detail panel's walk: first match, every field trimmed; short record padded.
    scrivi(p, uc("QQ5", "*VESTORA*", "Primo", "Roma (RM)") + uc("QQ5", "", "Secondo") +
                  QByteArray("QQ6     Corto"));
    // cercaNominativo stops at the first record whose call sign matches, so the second QQ5 record
    // is never seen. "QQ6" plus five blanks fills an 8-byte call sign field, which puts "Corto" at
    // the start of the operator field. The fields missing from that short record read as empty.
    const auto r = ArchivioUC::cercaNominativo(p, QStringLiteral("QQ5"));
    QVERIFY(r);
    QCOMPARE(r->Operatore, QStringLiteral("Primo"));
    QCOMPARE(r->QTH, QStringLiteral("Roma (RM)"));
    QCOMPARE(r->Conferenza, QStringLiteral("*VESTORA*"));
    const auto corto = ArchivioUC::cercaNominativo(p, QStringLiteral("QQ6"));
    QVERIFY(corto);
    QCOMPARE(corto->Operatore, QStringLiteral("Corto"));
    QCOMPARE(corto->Conferenza, QString());
    // Matching is case-sensitive: "qq5" finds nothing even though "QQ5" exists.
    QVERIFY(!ArchivioUC::cercaNominativo(p, QStringLiteral("qq5")));
}

// Reading an absent archive yields no rows and leaves a zero-byte file behind. FindNodeRecord does
// the same for dbcvn.dat while reporting no match.
void TstLogica::archivioAssenteCreatoVuoto() {
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("archiviouc.dat"));
    QCOMPARE(righe(p), QStringList());
    QVERIFY(QFile::exists(p));
    QCOMPARE(QFileInfo(p).size(), 0);
    const QString db = d.filePath(QStringLiteral("dbcvn.dat"));
    QVERIFY(!FindNodeRecord(db, QStringLiteral("QQ1")));
    QVERIFY(QFile::exists(db));
}

void TstLogica::windows1252() {
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("a.dat"));
    // 0xF2 ò, 0xE0 à, 0x80 the euro sign, 0x92 the right quote.
    scrivi(p, uc("QQ1", "*PORTEL*", "Nicol\xF2 Forl\xEC \x80 \x92"));
    const auto r = ArchivioUC::cercaNominativo(p, QStringLiteral("QQ1"));
    QCOMPARE(r->Operatore, QStringLiteral("Nicol\u00f2 Forl\u00ec \u20ac \u2019"));
}

// Category 2 needs an upper-case "-L" or "-R" at the very end of the call sign. The same pair
// inside the call sign, a lower-case suffix, or an empty call sign all give 1.
void TstLogica::categoriaEConferenze_data() {
    QTest::addColumn<QString>("nominativo");
    QTest::addColumn<int>("categoria");
    QTest::newRow("repeater") << "QQ1AB-R" << 2;
    QTest::newRow("link esente") << "QQ9AAA-L" << 2;
    QTest::newRow("-L in mezzo") << "QQ-LAB" << 1;
    QTest::newRow("minuscola") << "QQ1-l" << 1;
    QTest::newRow("vuoto") << "" << 1;
}

void TstLogica::categoriaEConferenze() {
    QFETCH(QString, nominativo);
    QFETCH(int, categoria);
    QCOMPARE(int(ArchivioUC::categoria(nominativo)), categoria);

    // Conference matching tolerates the leading blank of " *VESTORA*" but is case-sensitive, so
    // "*portel*  " sets no flag at all.
    const auto m = ArchivioUC::conferenze(QStringLiteral("*MONTARGO*"), nomi);
    QVERIFY(m.montargo && !m.vestora && !m.portel);
    const auto v = ArchivioUC::conferenze(QStringLiteral(" *VESTORA*"), nomi);
    QVERIFY(v.vestora);
    const auto minuscolo = ArchivioUC::conferenze(QStringLiteral("*portel*  "), nomi);
    QVERIFY(!minuscolo.portel && !minuscolo.vestora && !minuscolo.montargo);
}

// The table's rows read the call sign's bytes: each row's text, its picture
// (H house, P person), its category (L link, U user), the counts and the
// conferences seen (V, P, M) must agree with the text rules.
void TstLogica::righeDellaTabella_data() {
    // The three string columns hold one letter per row, so their lengths must equal the call sign
    // count. The conference column lists the flags in V, P, M order, matching how
    // righeDellaTabella assembles them.
    QTest::addColumn<QByteArray>("archivio");
    QTest::addColumn<QStringList>("nominativi");
    QTest::addColumn<QString>("figure");
    QTest::addColumn<QString>("categorie");
    QTest::addColumn<QString>("conferenze");

    // An empty file gives no rows, zero counts and no conference flags.
    QTest::newRow("vuoto") << QByteArray() << QStringList{} << ""
                           << ""
                           << "";
    // QQ1AB-R and QQ9AAA-L end in a link suffix, so they get H and L, while QQ0XY gets P and U.
    // VESTORA comes from the first record and PORTEL from the default conference of the other two.
    QTest::newRow("tre stazioni") << uc("QQ1AB-R", "*VESTORA*") + uc("QQ9AAA-L") + uc("QQ0XY")
                                  << QStringList{"QQ1AB-R", "QQ9AAA-L", "QQ0XY"} << "HHP"
                                  << "LLU"
                                  << "VP";
    // The picture and the category follow different rules. "QQ-R5AB" contains "-R" and so gets H,
    // but the suffix is not at the end, so it is U. "QQ-L" and "-R" end in the suffix and get H
    // and L. "QQ1-l" is lower case and gets P and U.
    QTest::newRow("-R e -L in mezzo, minuscole, in fondo")
        << uc("QQ-R5AB") + uc("QQ-L") + uc("QQ1-l") + uc("-R")
        << QStringList{"QQ-R5AB", "QQ-L", "QQ1-l", "-R"} << "HHPH"
        << "ULUL"
        << "P";
    // 102 blanks make one record with an empty call sign and a blank conference field, so no
    // conference is seen. The trailing "Q" is a second, padded record.
    QTest::newRow("record di spazi e record corto")
        << QByteArray(102, ' ') + "Q" << QStringList{"", "Q"} << "PP"
        << "UU"
        << "";
    // Inner blanks survive because only trailing blanks are trimmed, and the call sign itself is
    // decoded as Windows-1252 (0xE8, 0x80, 0x92).
    QTest::newRow("spazi interni e Windows-1252")
        << uc("QQ 1 A") + uc("QQ\xE8\x80\x92") << QStringList{"QQ 1 A", "QQ\u00e8\u20ac\u2019"}
        << "PP"
        << "UU"
        << "P";
    // Only the conference field counts, and case matters.
    QTest::newRow("conferenze") << uc("QQ1", "*portel*") + uc("QQ2", "*MONTARGO*") +
                                       uc("QQ3", " *VESTORA*")
                                << QStringList{"QQ1", "QQ2", "QQ3"} << "PPP"
                                << "UUU"
                                << "VM";
    // The QTH field ends in "*VEST" and the conference field holds "ORA*". The raw bytes spell
    // "*VESTORA*" across the boundary, yet no flag is set, because only the conference field is
    // compared.
    QTest::newRow("a cavallo del campo")
        << uc("QQ1", "ORA*", "", "                         *VEST") << QStringList{"QQ1"} << "P"
        << "U"
        << "";
}

// Besides the expected letters, each row is cross-checked against the free functions
// (vb::contieneLink for the picture, ArchivioUC::categoria for the category). The totals must
// match the letter counts. nodiDigitali stays 0 because none of these archives yields a digital
// node.
void TstLogica::righeDellaTabella() {
    QFETCH(QByteArray, archivio);
    QFETCH(QStringList, nominativi);
    QFETCH(QString, figure);
    QFETCH(QString, categorie);
    QFETCH(QString, conferenze);
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("a.dat"));
    scrivi(p, archivio);
    const ArchivioUC::Tabella t = ArchivioUC::leggiTabella(p, nomi);
    QStringList letti;
    QString f, c;
    for (const auto& r : t.righe) {
        letti.append(r.nominativo());
        f += r.casa() ? u'H' : u'P';
        c += r.categoria() == ArchivioUC::LinkRadio ? u'L' : u'U';
        QCOMPARE(r.casa(), vb::contieneLink(r.nominativo()));
        QCOMPARE(r.categoria(), ArchivioUC::categoria(r.nominativo()));
    }
    QCOMPARE(letti, nominativi);
    QCOMPARE(f, figure);
    QCOMPARE(c, categorie);
    QCOMPARE(t.linkRadio, categorie.count(u'L'));
    QCOMPARE(t.user, categorie.count(u'U'));
    QCOMPARE(t.nodiDigitali, 0);
    QString visti;
    if (t.presenza.vestora)
        visti += u'V';
    if (t.presenza.portel)
        visti += u'P';
    if (t.presenza.montargo)
        visti += u'M';
    QCOMPARE(visti, conferenze);
}

// A conference name the code page cannot write is in no record.
void TstLogica::conferenzaFuoriCodifica() {
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("a.dat"));
    scrivi(p, uc("QQ1", "*PORTEL*") + uc("QQ2", "*\x80*"));
    // The names are encoded to the code page before matching. "*€*" encodes to 0x80 and matches
    // QQ2, so vestora is set. The snowman has no Windows-1252 byte, so portel stays false although
    // QQ1 carries *PORTEL*. An empty third name still reports montargo as present.
    const auto t = ArchivioUC::leggiTabella(
        p, {QStringLiteral("*\u20ac*"), QStringLiteral("*PORTEL\u2603*"), QStringLiteral("")});
    QVERIFY(t.presenza.vestora);
    QVERIFY(!t.presenza.portel);
    QVERIFY(t.presenza.montargo);
}

// QQ1 appears twice; the first record wins, so "Secondo" is never returned.
void TstLogica::primoRecordDelNominativo() {
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("dbcvn.dat"));
    scrivi(p, db("QQ1", "Primo") + db("QQ2", "Altro") + db("QQ1", "Secondo"));
    QCOMPARE(FindNodeRecord(p, QStringLiteral("QQ1"))->Operatore, QStringLiteral("Primo"));
    QCOMPARE(FindNodeRecord(p, QStringLiteral("QQ2"))->Operatore, QStringLiteral("Altro"));
}

// Node lookups need an exact, case-sensitive match of the whole call sign field. A lower-case
// query, a trailing blank, a shorter prefix, or a 10-character query longer than the 8-byte field
// all miss.
void TstLogica::nodeDbBordi() {
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("dbcvn.dat"));
    scrivi(p, {});
    QVERIFY(!FindNodeRecord(p, QStringLiteral("QQ1")));
    // The record at byte 93 is the second; a short last record is padded.
    scrivi(p, db("QQ1", "Uno") + db("QQ2", "Due", "", "", "", "Bari (BA)") + "QQ3     Tre");
    QCOMPARE(FindNodeRecord(p, QStringLiteral("QQ2"))->QTH, QStringLiteral("Bari (BA)"));
    QCOMPARE(FindNodeRecord(p, QStringLiteral("QQ3"))->Operatore, QStringLiteral("Tre"));
    QVERIFY(!FindNodeRecord(p, QStringLiteral("qq1")));
    QVERIFY(!FindNodeRecord(p, QStringLiteral("QQ1 ")));
    QVERIFY(!FindNodeRecord(p, QStringLiteral("QQ")));
    QVERIFY(!FindNodeRecord(p, QStringLiteral("QQ1ABCDEFG")));
    // Blanks never match a call sign.
    scrivi(p, QByteArray(92, ' '));
    QVERIFY(!FindNodeRecord(p, QStringLiteral("QQ1")));
    // A copy that arrives between two lookups is seen at the next one.
    scrivi(p, db("QQ9", "Nuovo"));
    QCOMPARE(FindNodeRecord(p, QStringLiteral("QQ9"))->Operatore, QStringLiteral("Nuovo"));
}

// Only exact, case-sensitive cut-off texts are replaced. "(frequenz" becomes "(non conosciuta)"
// and "Digipeate" becomes "Digipeater/Crosslink", while "(frequ" is kept. Shift "bidir" becomes
// empty and "BIDIR" is kept. The other fields pass through, as the unchanged "-0.6" shows.
void TstLogica::nodeDbSostituzioni_data() {
    QTest::addColumn<QByteArray>("frequenza");
    QTest::addColumn<QByteArray>("shift");
    QTest::addColumn<QString>("frequenzaLetta");
    QTest::addColumn<QString>("shiftLetto");
    QTest::newRow("(frequenz") << QByteArray("(frequenz") << QByteArray("-0.6")
                               << "(non conosciuta)"
                               << "-0.6";
    QTest::newRow("Digipeate") << QByteArray("Digipeate") << QByteArray("")
                               << "Digipeater/Crosslink"
                               << "";
    QTest::newRow("(frequ invariata") << QByteArray("(frequ") << QByteArray("") << "(frequ"
                                      << "";
    QTest::newRow("bidir") << QByteArray("145.000") << QByteArray("bidir") << "145.000"
                           << "";
    QTest::newRow("BIDIR invariato") << QByteArray("145.000") << QByteArray("BIDIR") << "145.000"
                                     << "BIDIR";
}

void TstLogica::nodeDbSostituzioni() {
    QFETCH(QByteArray, frequenza);
    QFETCH(QByteArray, shift);
    QFETCH(QString, frequenzaLetta);
    QFETCH(QString, shiftLetto);
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("dbcvn.dat"));
    // The tone "94.8" is read back verbatim in every row, so the substitutions touch only the
    // frequency and shift fields.
    scrivi(p, db("QQ1-R", "Gestore", frequenza.constData(), "94.8", shift.constData(), "Roma"));
    const auto r = FindNodeRecord(p, QStringLiteral("QQ1-R"));
    QVERIFY(r);
    QCOMPARE(r->Frequenza, frequenzaLetta);
    QCOMPARE(r->Shift, shiftLetto);
    QCOMPARE(r->Tono, QStringLiteral("94.8"));
}

// The two variants differ only in the "trattino" and "(frequenz" rows: the panel turns "(frequenz"
// into the unknown-frequency text and drops a lone "-", while the talker text keeps them and
// appends " Mhz".
void TstLogica::descriviFrequenza_data() {
    QTest::addColumn<QString>("nominativo");
    QTest::addColumn<QString>("frequenza");
    QTest::addColumn<QString>("tono");
    QTest::addColumn<QString>("shift");
    QTest::addColumn<QString>("pannello");
    QTest::addColumn<QString>("talker");
    // For these repeater call signs the text does not echo the given frequency: QQ1AB-R with
    // 145.000 yields a fixed pair of frequencies, and a tone of "-" is left out.
    QTest::newRow("bibanda 1") << "QQ1AB-R"
                               << "145.000"
                               << "-"
                               << "-0.6"
                               << "144.750 e 432.800 Mhz"
                               << "144.750 e 432.800 Mhz";
    QTest::newRow("bibanda 2 con suffisso") << "QQ4ABC-R1"
                                            << "430.000"
                                            << ""
                                            << ""
                                            << "432.6375 e 144.6625 Mhz"
                                            << "432.6375 e 144.6625 Mhz";
    QTest::newRow("bibanda 3") << "QQ2AC-R"
                               << "1"
                               << "88.5"
                               << "+5"
                               << "145.237.5 e 430.800 Mhz Tono 88.5"
                               << "145.237.5 e 430.800 Mhz Tono 88.5";
    // " Tono DCS 026" appears although the tone field is empty, so it is not taken from that
    // field.
    QTest::newRow("DCS") << "QQ2ABD-L"
                         << "430.150"
                         << ""
                         << ""
                         << "430.150 Mhz Tono DCS 026"
                         << "430.150 Mhz Tono DCS 026";
    QTest::newRow("PC User") << "QQ9XYZ-L"
                             << "PC User"
                             << "67.0"
                             << ""
                             << "(PC User) Tono 67.0"
                             << "(PC User) Tono 67.0";
    // A "Digital" frequency gets no " Mhz", and the shift is appended as " Shift +5".
    QTest::newRow("digitale") << "QQ9XYZ-R"
                              << "Digital C4FM"
                              << ""
                              << "+5"
                              << "Digital C4FM Shift +5"
                              << "Digital C4FM Shift +5";
    // An empty frequency still leaves the blank before " Tono", giving " Tono 94.8".
    QTest::newRow("frequenza vuota") << "QQ9XYZ-L"
                                     << ""
                                     << "94.8"
                                     << ""
                                     << " Tono 94.8"
                                     << " Tono 94.8";
    // Any frequency containing "non conosciuta" replaces the whole text, so tone and shift are
    // dropped.
    QTest::newRow("non conosciuta") << "QQ9XYZ-R"
                                    << "145 non conosciuta"
                                    << "94.8"
                                    << "+0.6"
                                    << "(frequenza radio non conosciuta)"
                                    << "(frequenza radio non conosciuta)";
    QTest::newRow("trattino") << "QQ9XYZ-L"
                              << "-"
                              << "-"
                              << ""
                              << ""
                              << "- Mhz";
    // What each variant receives for the file's cut-off texts.
    QTest::newRow("(frequenz") << "QQ9XYZ-L"
                               << "(frequenz"
                               << "94.8"
                               << ""
                               << "(frequenza radio non conosciuta)"
                               << "(frequenz Mhz Tono 94.8";
    QTest::newRow("(non conosciuta) dal database") << "QQ9XYZ-L"
                                                   << "(non conosciuta)"
                                                   << ""
                                                   << ""
                                                   << "(frequenza radio non conosciuta)"
                                                   << "(frequenza radio non conosciuta)";
    QTest::newRow("Digipeate") << "QQ9XYZ-L"
                               << "Digipeate"
                               << ""
                               << "-0.6"
                               << "Digipeate Mhz Shift -0.6"
                               << "Digipeate Mhz Shift -0.6";
    QTest::newRow("Digipeater/Crosslink") << "QQ9XYZ-L"
                                          << "Digipeater/Crosslink"
                                          << ""
                                          << ""
                                          << "Digipeater/Crosslink Mhz"
                                          << "Digipeater/Crosslink Mhz";
    // An empty frequency with tone "-" and no shift yields an empty string in both variants.
    QTest::newRow("nulla") << "QQ9XYZ-L"
                           << ""
                           << "-"
                           << ""
                           << ""
                           << "";
}

void TstLogica::descriviFrequenza() {
    QFETCH(QString, nominativo);
    QFETCH(QString, frequenza);
    QFETCH(QString, tono);
    QFETCH(QString, shift);
    QFETCH(QString, pannello);
    QFETCH(QString, talker);
    QCOMPARE(DescriviFrequenza(nominativo, frequenza, tono, shift, Variante::Pannello), pannello);
    QCOMPARE(DescriviFrequenza(nominativo, frequenza, tono, shift, Variante::Talker), talker);
}

using Vis = VisualizzazioneTalker;

// Lines end with CR. A talker line is a later line starting "->", and a one-line text never yields
// one. The "base" column is expected true when the text contains "*VESTORA* (", the fourth
// argument of analizzaTestoStazione below.
void TstLogica::testoStazione_data() {
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QString>("conf");
    QTest::addColumn<QList<Vis>>("attese");
    QTest::addColumn<bool>("base");

    const QString vestora = QStringLiteral("*VESTORA* (QQ9XYZ-R Ponte)\r");
    QTest::newRow("una riga sola") << "->QQ1ABC Mario "
                                   << "*PORTEL*" << QList<Vis>{} << false;
    // A user line gives one display, "<call> su Conf. <conf>", where the conference is the one
    // passed in, not one read from the text.
    QTest::newRow("utente") << "*PORTEL*\r->QQ9XYZ-L Mario Rossi\r" + vestora << "*PORTEL*"
                            << QList<Vis>{{"QQ9XYZ-L su Conf. *PORTEL*", "QQ9XYZ-L"}} << true;
    QTest::newRow("senza blank dopo il nominativo")
        << "*PORTEL*\r->QQ9XYZ-L\r" + vestora << "*PORTEL*" << QList<Vis>{} << true;
    // A conference line adds a generic "RX EchoLink" display before the display of the call sign
    // after " (". The conference name keeps its trailing blank in the text.
    QTest::newRow("conferenza collegata")
        << "*PORTEL*\r->*VESTORA* (QQ9XYZ-R Ponte)\r"
        << "*PORTEL*"
        << QList<Vis>{{"RX EchoLink", ""}, {"QQ9XYZ-R su Conf. *VESTORA* ", "QQ9XYZ-R"}} << true;
    // Every blank of the line runs the search again, and every one after the
    // call sign names the same station: the call sign right after " (".
    QTest::newRow("conferenza collegata, nome di due parole")
        << "x\r->*VESTORA* (QQ9XYZ-R Monte Cavo)"
        << "*PORTEL*"
        << QList<Vis>{{"RX EchoLink", ""}, {"QQ9XYZ-R su Conf. *VESTORA* ", "QQ9XYZ-R"}} << true;
    // "*MONTARGO* (" does not contain "*VESTORA* (", so base stays false even though a conference
    // is linked.
    QTest::newRow("conferenza collegata, nome di tre parole e blank finale")
        << "x\r->*MONTARGO* (QQ9XYZ-R Ripetitore Monte Cavo) \r"
        << "*PORTEL*"
        << QList<Vis>{{"RX EchoLink", ""}, {"QQ9XYZ-R su Conf. *MONTARGO* ", "QQ9XYZ-R"}} << false;
    QTest::newRow("conferenza collegata, nominativo senza nome")
        << "x\r->*VESTORA* (QQ9XYZ-R \r"
        << "*PORTEL*"
        << QList<Vis>{{"RX EchoLink", ""}, {"QQ9XYZ-R su Conf. *VESTORA* ", "QQ9XYZ-R"}} << true;
    // "Conference" and "QST" are never shown as call signs; only the generic RX display remains.
    QTest::newRow("Conference") << "x\r->Conference *PORTEL*\r"
                                << "*PORTEL*" << QList<Vis>{{"RX EchoLink", ""}} << false;
    QTest::newRow("QST") << "x\r->QST \r"
                         << "*PORTEL*" << QList<Vis>{{"RX EchoLink", ""}} << false;
    // "\r\n" makes the next line begin with LF, so "->" is not at its start and nothing is shown.
    QTest::newRow("riga che inizia con LF") << "x\r\n->QQ1ABC Mario\r"
                                            << "*PORTEL*" << QList<Vis>{} << false;
    // With a blank right after "->" the extracted call sign is empty, which gives only the generic
    // display.
    QTest::newRow("talker corto senza spazio iniziale")
        << "x\r-> QQ1\r"
        << "*PORTEL*" << QList<Vis>{{"RX EchoLink", ""}} << false;
    // No "* " in a line that starts with an asterisk: the text after its
    // second character is taken.
    QTest::newRow("asterisco senza chiusura")
        << "x\r->*AB CD \r"
        << "*PORTEL*" << QList<Vis>{{"B su Conf.  ", "B"}, {"B CD su Conf.  ", "B CD"}} << false;
    // The text contains "*VESTORA* (", so base is true even without any talker line.
    QTest::newRow("base su VESTORA") << "*VESTORA* (\r"
                                     << "*VESTORA*" << QList<Vis>{} << true;
    QTest::newRow("solo il nome senza parentesi") << "x\r*VESTORA*\r"
                                                  << "*PORTEL*" << QList<Vis>{} << false;
}

// The sizes are compared first so that the element loop cannot index past either list; equality is
// then checked field by field, text before call sign.
void TstLogica::testoStazione() {
    QFETCH(QString, testo);
    QFETCH(QString, conf);
    QFETCH(QList<Vis>, attese);
    QFETCH(bool, base);
    const AnalisiTesto a = analizzaTestoStazione(testo, conf, QStringLiteral("*VESTORA*"));
    QCOMPARE(a.visualizzazioni.size(), attese.size());
    for (qsizetype i = 0; i < attese.size(); ++i) {
        QCOMPARE(a.visualizzazioni[i].testoRX, attese[i].testoRX);
        QCOMPARE(a.visualizzazioni[i].nominativo, attese[i].nominativo);
    }
    QCOMPARE(a.baseCollegata, base);
}

// All rows use the table written in regione(). A key requires a call sign starting with upper-case
// "I" and a QTH ending exactly in " (XX)"; XX is matched against the first two characters of each
// table line.
void TstLogica::regione_data() {
    QTest::addColumn<QString>("nominativo");
    QTest::addColumn<QString>("qth");
    QTest::addColumn<QString>("chiave");
    QTest::newRow("Palermo") << "I0TEST"
                             << "Palermo (PA)"
                             << "M_SIC";
    // RM appears twice in the table; the first line wins, giving M_LAZ rather than M_TOS.
    QTest::newRow("prima riga vince") << "I0TEST"
                                      << "Roma (RM)"
                                      << "M_LAZ";
    QTest::newRow("i minuscola") << "i0TEST"
                                 << "Palermo (PA)"
                                 << "";
    QTest::newRow("non italiano") << "QQ1ABC"
                                  << "Palermo (PA)"
                                  << "";
    QTest::newRow("senza blank") << "I0TEST"
                                 << "Palermo(PA)"
                                 << "";
    QTest::newRow("testo dopo") << "I0TEST"
                                << "Palermo (PA) centro"
                                << "";
    QTest::newRow("QTH vuoto") << "I0TEST"
                               << ""
                               << "";
    QTest::newRow("non in tabella") << "I0TEST"
                                    << "Lugano (TI)"
                                    << "";
    // AO is the last line and has no CR; the end of the data closes it.
    QTest::newRow("ultima riga senza CR") << "I0TEST"
                                          << "Aosta (AO)"
                                          << "M_VAO";
    // The BA line ends with a lone CR, and the RM line after it is still read as a separate line.
    QTest::newRow("solo CR") << "I0TEST"
                             << "Bari (BA)"
                             << "M_PUG";
}

void TstLogica::regione() {
    QFETCH(QString, nominativo);
    QFETCH(QString, qth);
    QFETCH(QString, chiave);
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("pvmap.dat"));
    // Mixed CRLF and lone CR endings, a duplicate code and an unterminated last line are put into
    // one table. The key is the text after the code and its blank, so "PA M_SIC" yields "M_SIC".
    scrivi(p, "PA M_SIC\r\nRM M_LAZ\r\nBA M_PUG\rRM M_TOS\r\nAO M_VAO");
    RecordUC r;
    r.Nominativo = nominativo;
    r.QTH = qth;
    const auto trovata = chiaveRegione(p, r);
    QCOMPARE(trovata.value_or(QString()), chiave);
    // A missing table file and a missing record both give no key, whatever the call sign and QTH.
    QVERIFY(!chiaveRegione(d.filePath(QStringLiteral("assente.dat")), r));
    QVERIFY(!chiaveRegione(p, std::nullopt));
}

// Each row names a kind of filesystem entry placed under every reader's file name; "letto" states
// whether the reader finds its single record there.
void TstLogica::soloFileRegolari_data() {
    // What the readers find under their file's name, put there by someone
    // else; only a regular file within the reader's cap is read.
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<bool>("letto");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("link to a regular file") << "collegamento" << true;
    QTest::newRow("exactly the cap") << "limite" << true;
    QTest::newRow("one byte over the cap") << "oltre" << false;
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("link to /dev/zero") << "zero" << false;
    QTest::newRow("directory") << "cartella" << false;
}

// The same entry kind is tried against all three readers, each with its own size cap. Every check
// must also finish within two seconds, which catches a reader blocking on a FIFO or reading an
// endless device.
void TstLogica::soloFileRegolari() {
    QFETCH(QString, tipo);
    QFETCH(bool, letto);
    QTemporaryDir d;
    RecordUC stazione;
    stazione.Nominativo = QStringLiteral("IQ1AB");
    stazione.QTH = QStringLiteral("Palermo (PA)");
    struct Lettore {
        QString nome;
        QByteArray contenuto;
        qint64 massimo;
        std::function<bool(const QString&)> trova;
    };
    const QList<Lettore> lettori = {
        {QStringLiteral("archiviouc.dat"), uc("IQ1AB"), ArchivioUC::dimensioneMassima,
         [](const QString& p) {
             return ArchivioUC::cercaNominativo(p, QStringLiteral("IQ1AB")).has_value() &&
                    righe(p).value(0) == u"IQ1AB";
         }},
        {QStringLiteral("dbcvn.dat"), db("IQ1AB"), dimensioneMassimaDB,
         [](const QString& p) { return FindNodeRecord(p, QStringLiteral("IQ1AB")).has_value(); }},
        {QStringLiteral("pvmap.dat"), "PA M_SIC\r\n", dimensioneMassimaPvmap,
         [&](const QString& p) { return chiaveRegione(p, stazione) == u"M_SIC"; }},
    };
    for (const Lettore& l : lettori) {
        const QString p = d.filePath(l.nome);
        const QByteArray nome = QFile::encodeName(p);
        if (tipo == u"file" || tipo == u"limite" || tipo == u"oltre") {
            scrivi(p, l.contenuto);
            // truncate to a larger size pads the file with zero bytes after the record, so
            // "limite" is exactly the cap and "oltre" one byte over it; the record itself stays at
            // the start.
            if (tipo != u"file")
                QVERIFY(::truncate(nome.constData(), l.massimo + (tipo == u"oltre")) == 0);
        } else if (tipo == u"collegamento") {
            const QString altrove = d.filePath(QStringLiteral("altrove-") + l.nome);
            scrivi(altrove, l.contenuto);
            QVERIFY(QFile::link(altrove, p));
        } else if (tipo == u"fifo") {
            // Opening a FIFO for reading with no writer blocks under POSIX, so a reader that
            // opened it would trip the timing check.
            QVERIFY(::mkfifo(nome.constData(), 0600) == 0);
        } else if (tipo == u"zero") {
            // The link target is not a regular file and reading it never reaches end of file, so
            // it must be rejected after the link is followed.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), p));
        } else {
            QVERIFY(QDir(d.path()).mkdir(l.nome));
        }
        QElapsedTimer t;
        t.start();
        // The reader's file name is attached to the failure message, since all three share one
        // data row.
        QVERIFY2(l.trova(p) == letto, qPrintable(l.nome));
        QVERIFY2(t.elapsed() < 2000, qPrintable(l.nome));
        // Whatever was there is left as it was.
        struct stat st {};
        // lstat does not follow links, so it confirms that the FIFO and the links themselves are
        // still in place, not replaced by a regular file.
        QVERIFY(::lstat(nome.constData(), &st) == 0);
        if (tipo == u"fifo")
            QVERIFY(S_ISFIFO(st.st_mode));
        if (tipo == u"zero" || tipo == u"collegamento")
            QVERIFY(S_ISLNK(st.st_mode));
    }
}

// QFile::exists follows links and reports false for a dangling one, so a reader cannot tell such a
// link from an absent file by asking that alone.
void TstLogica::nessunaCreazioneAttraversoUnCollegamento() {
    // The readers create an absent file empty; a dangling link is not absent,
    // and nothing is created where it points.
    QTemporaryDir d, altrove;
    const QString bersaglio = altrove.filePath(QStringLiteral("nuovo"));
    for (const QString& nome : {QStringLiteral("archiviouc.dat"), QStringLiteral("dbcvn.dat")}) {
        const QString p = d.filePath(nome);
        // The link points into a second temporary directory at a name that does not exist yet.
        QVERIFY(QFile::link(bersaglio, p));
        if (nome == u"dbcvn.dat")
            QVERIFY(!FindNodeRecord(p, QStringLiteral("QQ1")));
        else
            QCOMPARE(righe(p), QStringList());
        // If the reader created its empty file through the link, the target would now exist.
        QVERIFY(!QFile::exists(bersaglio));
        QVERIFY(QFileInfo(p).isSymLink());
    }
}

// QTEST_GUILESS_MAIN creates a QCoreApplication only. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TstLogica)
#include "tst_logica.moc"
