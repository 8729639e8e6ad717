// The region pictures and the province table that picks them, checked as
// they sit in the source tree.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Both folders come from build-time macros: the pictures and table are read from the source tree,
// and the boundary data from a folder that may be absent.
const QString kMapsDir = QStringLiteral(CVN_SOURCE_DIR "/assets/maps");
const QString kGeoDir = QStringLiteral(CVN_GEO_DIR);

// The exact colours the pictures use for the chosen region, the sea and the rest of the land;
// every count below compares pixels exactly, so a colour one step off is not counted.
const QRgb kRed = qRgb(0xC5, 0x21, 0x31);
const QRgb kSea = qRgb(0xC5, 0xEF, 0xFF);
const QRgb kIvory = qRgb(0xFF, 0xFF, 0xEF);

// ISTAT region name (first language) -> picture key.
const QHash<QString, QString>& regionKeys() {
    // Twenty regions, each with its own key; this key set is what the table's second column, the
    // pictures and the resource file are all checked against.
    static const QHash<QString, QString> keys = {
        {"Abruzzo", "M_ABR"},        {"Basilicata", "M_BAS"},
        {"Calabria", "M_CAL"},       {"Campania", "M_CAM"},
        {"Emilia-Romagna", "M_EMR"}, {"Friuli-Venezia Giulia", "M_FVG"},
        {"Lazio", "M_LAZ"},          {"Liguria", "M_LIG"},
        {"Lombardia", "M_LOM"},      {"Marche", "M_MAR"},
        {"Molise", "M_MOL"},         {"Piemonte", "M_PIE"},
        {"Puglia", "M_PUG"},         {"Sardegna", "M_SAR"},
        {"Sicilia", "M_SIC"},        {"Trentino-Alto Adige", "M_TAA"},
        {"Toscana", "M_TOS"},        {"Umbria", "M_UMB"},
        {"Valle d'Aosta", "M_VAO"},  {"Veneto", "M_VNT"},
    };
    // The function-local static is built once, on the first call, and shared by every test after
    // it.
    return keys;
}

// Sorted, so data rows and checks run in the same order every time, whatever the hash's own order.
QStringList allKeys() {
    QStringList keys = regionKeys().values();
    keys.sort();
    return keys;
}

// One table line split in two: the two-letter code before the space and the picture key after it.
struct TableLine {
    QString code;
    QString key;
};

// The raw lines, without their CR LF; fails the test on a missing ending.
QList<QByteArray> rawTableLines() {
    QFile file(kMapsDir + "/pvmap.dat");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The whole file is read so its very end can be checked; an empty file or one whose last line
    // lacks CR LF gives an empty list, which tableLinesAreWellFormed reports.
    const QByteArray data = file.readAll();
    if (!data.endsWith("\r\n"))
        return {};
    // Splitting on LF keeps each CR on its line and leaves one empty element after the final LF;
    // for example "AG M_SIC\r\nAO M_VAO\r\n" gives "AG M_SIC\r", "AO M_VAO\r" and "".
    QList<QByteArray> lines = data.split('\n');
    lines.removeLast(); // after the final LF
    for (QByteArray& line : lines) {
        // A single line without its CR, such as a bare LF inside the file, empties the whole
        // result instead of giving a partial list.
        if (!line.endsWith('\r'))
            return {};
        line.chop(1);
    }
    return lines;
}

QList<TableLine> tableLines() {
    QList<TableLine> result;
    for (const QByteArray& line : rawTableLines())
        result.append({QString::fromLatin1(line.left(2)), QString::fromLatin1(line.mid(3))});
    return result;
}

// What the program does: the first line with the code wins.
QString lookUp(const QList<TableLine>& table, const QString& code) {
    // A linear scan with an exact, case-sensitive comparison; when no line holds the code the
    // result is an empty string, which the lookup rows use to mean not found.
    for (const TableLine& line : table) {
        if (line.code == code)
            return line.key;
    }
    return {};
}

QImage loadPicture(const QString& key, bool doubleSize = false) {
    // Converting to RGB32 gives every picture one pixel format, so pixel values compare directly
    // with the qRgb constants; a missing or unreadable file gives a null image, which the callers
    // test.
    return QImage(kMapsDir + "/" + key + (doubleSize ? "@2x.png" : ".png"))
        .convertToFormat(QImage::Format_RGB32);
}

int countColour(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) | 0xFF000000u) == colour;
    }
    return count;
}

} // namespace

class TstRegionMaps : public QObject {
    Q_OBJECT

private slots:
    void tableLinesAreWellFormed();
    void tableCoversEveryRegion();
    void tableLooksUp_data();
    void tableLooksUp();
    void tableMatchesProvinceBoundaries();
    void picture_data();
    void picture();
    void redRegionWhereExpected_data();
    void redRegionWhereExpected();
    void allPicturesShareOneFrame();
    void resourceFileListsEveryPicture();
};

void TstRegionMaps::tableLinesAreWellFormed() {
    const QList<QByteArray> lines = rawTableLines();
    QVERIFY2(!lines.isEmpty(), "pvmap.dat missing, empty, or a line not ending in CR LF");

    // Two capitals, one space, M_ and three capitals, with nothing before or after; a trailing
    // blank or a lower-case code fails.
    const QRegularExpression form(QStringLiteral("^([A-Z]{2}) (M_[A-Z]{3})$"));
    const QStringList keys = allKeys();
    QSet<QString> codes;
    QString previous;
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromLatin1(raw);
        const QRegularExpressionMatch match = form.match(line);
        QVERIFY2(match.hasMatch(), qPrintable("malformed line: " + line));
        const QString code = match.captured(1);
        QVERIFY2(keys.contains(match.captured(2)), qPrintable("unknown key: " + line));
        QVERIFY2(!codes.contains(code), qPrintable("code listed twice: " + code));
        // Strictly ascending codes also exclude repeats; the duplicate check just above only gives
        // that case its own message.
        QVERIFY2(previous < code, qPrintable("not in code order at " + code));
        codes.insert(code);
        previous = code;
    }
}

// Every picture must be reachable: for each of the twenty keys at least one code must lead to it.
void TstRegionMaps::tableCoversEveryRegion() {
    QSet<QString> used;
    for (const TableLine& line : tableLines())
        used.insert(line.key);
    for (const QString& key : allKeys())
        QVERIFY2(used.contains(key), qPrintable("no province leads to " + key));
}

// Abolished codes must still resolve, since old station locations carry them; the last two rows
// expect no key at all.
void TstRegionMaps::tableLooksUp_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("key");
    // Codes abolished or renamed, still found in station locations.
    QTest::newRow("Carbonia-Iglesias") << "CI"
                                       << "M_SAR";
    QTest::newRow("Medio Campidano") << "VS"
                                     << "M_SAR";
    QTest::newRow("Ogliastra") << "OG"
                               << "M_SAR";
    QTest::newRow("Olbia-Tempio") << "OT"
                                  << "M_SAR";
    QTest::newRow("Forli old code") << "FO"
                                    << "M_EMR";
    QTest::newRow("Pesaro old code") << "PS"
                                     << "M_MAR";
    // Current codes at the table's edges and the unusual ones.
    QTest::newRow("first") << "AG"
                           << "M_SIC";
    QTest::newRow("last") << "VV"
                          << "M_CAL";
    QTest::newRow("Aosta") << "AO"
                           << "M_VAO";
    QTest::newRow("Sud Sardegna") << "SU"
                                  << "M_SAR";
    QTest::newRow("Bolzano") << "BZ"
                             << "M_TAA";
    QTest::newRow("Trento") << "TN"
                            << "M_TAA";
    QTest::newRow("Forli-Cesena") << "FC"
                                  << "M_EMR";
    QTest::newRow("Pesaro e Urbino") << "PU"
                                     << "M_MAR";
    QTest::newRow("Roma") << "RM"
                          << "M_LAZ";
    QTest::newRow("Isernia") << "IS"
                             << "M_MOL";
    QTest::newRow("Barletta-Andria-Trani") << "BT"
                                           << "M_PUG";
    QTest::newRow("Massa-Carrara") << "MS"
                                   << "M_TOS";
    QTest::newRow("Monza") << "MB"
                           << "M_LOM";
    QTest::newRow("Trieste") << "TS"
                             << "M_FVG";
    // Not provinces: nothing found.
    QTest::newRow("lower case") << "pa"
                                << "";
    QTest::newRow("San Marino") << "SM"
                                << "";
}

void TstRegionMaps::tableLooksUp() {
    QFETCH(QString, code);
    QFETCH(QString, key);
    // The table is read again for each row; an expected key of "" passes only when no line carries
    // the code, so "pa" finds nothing because lookUp compares case-sensitively.
    QCOMPARE(lookUp(tableLines(), code), key);
}

void TstRegionMaps::tableMatchesProvinceBoundaries() {
    QFile file(kGeoDir + "/italy-provinces-2021.topo.json");
    if (!file.exists())
        QSKIP(qPrintable("boundary data not found in " + kGeoDir +
                         " (set CVN_GEO_DIR to the folder with italy-provinces-2021.topo.json)"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    // Walks objects, then provinces, then geometries; a level that is missing yields an empty
    // array, which the count below then rejects.
    const QJsonArray provinces = QJsonDocument::fromJson(file.readAll())
                                     .object()["objects"]
                                     .toObject()["provinces"]
                                     .toObject()["geometries"]
                                     .toArray();
    // The data must hold exactly 107 provinces; any other count stops the test before the
    // per-province checks.
    QCOMPARE(provinces.size(), 107);

    const QList<TableLine> table = tableLines();
    for (const QJsonValue& province : provinces) {
        const QJsonObject properties = province.toObject()["properties"].toObject();
        const QString code = properties["prov_acr"].toString();
        // section('/', 0, 0) keeps the text before the first slash, so "A/B" gives "A" and a name
        // without a slash is kept whole; that text must be a region in regionKeys.
        const QString region = properties["reg_name"].toString().section('/', 0, 0);
        const QString expected = regionKeys().value(region);
        QVERIFY2(!expected.isEmpty(), qPrintable("unknown region in the data: " + region));
        // Only one direction is checked: each province in the data must lead to its region, while
        // table codes absent from the data, like the abolished ones in tableLooksUp, are allowed.
        QVERIFY2(lookUp(table, code) == expected,
                 qPrintable(code + " should lead to " + expected + ", not '" + lookUp(table, code) +
                            "'"));
    }
}

void TstRegionMaps::picture_data() {
    QTest::addColumn<QString>("key");
    for (const QString& key : allKeys())
        QTest::newRow(qPrintable(key)) << key;
}

void TstRegionMaps::picture() {
    QFETCH(QString, key);
    const QImage image = loadPicture(key);
    QVERIFY2(!image.isNull(), qPrintable(key + ".png missing or unreadable"));
    // Fixed width and a small range of heights; allPicturesShareOneFrame then requires all the
    // pictures to have one size.
    QCOMPARE(image.width(), 239);
    QVERIFY2(image.height() >= 270 && image.height() <= 274,
             qPrintable(QString::number(image.height())));

    // A region's red area is at least a few dozen pixels even for Molise.
    QVERIFY2(countColour(image, kRed) > 50, "no red region");
    // The sea must cover over a quarter of the picture; at 239 by 272 that is 65,008 pixels, so
    // more than 16,252 must be sea.
    QVERIFY2(countColour(image, kSea) > image.width() * image.height() / 4, "too little sea");
    QVERIFY2(countColour(image, kIvory) > 1000, "the rest of Italy is missing");

    const QImage large = loadPicture(key, true);
    QVERIFY2(!large.isNull(), qPrintable(key + "@2x.png missing or unreadable"));
    // The large picture must be exactly twice the width and twice the height of the small one.
    QCOMPARE(large.size(), image.size() * 2);
    // The same area, four times the pixels, within antialiasing.
    const double ratio = double(countColour(large, kRed)) / countColour(image, kRed);
    // Ideally 4; for example 100 red pixels in the small picture and 420 in the large give 4.2,
    // which passes, while antialiased edges are what the wide margin allows for.
    QVERIFY2(ratio > 3.0 && ratio < 5.5, qPrintable(QString::number(ratio)));
}

void TstRegionMaps::redRegionWhereExpected_data() {
    // Where the red area's centre lies, as a fraction of width and height.
    QTest::addColumn<QString>("key");
    // Each rectangle is in fractions of the picture, so QRectF(0.4, 0.35, 0.2, 0.15) for Lazio
    // means x between 0.4 and 0.6 and y between 0.35 and 0.5.
    QTest::addColumn<QRectF>("area");
    QTest::newRow("Valle d'Aosta upper left") << "M_VAO" << QRectF(0.0, 0.0, 0.3, 0.25);
    QTest::newRow("Sicilia lower part") << "M_SIC" << QRectF(0.4, 0.7, 0.4, 0.3);
    QTest::newRow("Sardegna left") << "M_SAR" << QRectF(0.0, 0.45, 0.4, 0.3);
    QTest::newRow("Friuli upper right of north") << "M_FVG" << QRectF(0.45, 0.0, 0.2, 0.2);
    QTest::newRow("Puglia right") << "M_PUG" << QRectF(0.65, 0.4, 0.35, 0.25);
    QTest::newRow("Lazio centre") << "M_LAZ" << QRectF(0.4, 0.35, 0.2, 0.15);
}

void TstRegionMaps::redRegionWhereExpected() {
    QFETCH(QString, key);
    QFETCH(QRectF, area);
    const QImage image = loadPicture(key);
    QVERIFY(!image.isNull());
    double sumX = 0;
    double sumY = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) | 0xFF000000u) == kRed) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    QVERIFY(count > 0);
    // The mean position of the red pixels, divided by the picture size; for example a mean x of
    // 119.5 on a width of 239 gives 0.5.
    const QPointF centre(sumX / count / image.width(), sumY / count / image.height());
    QVERIFY2(area.contains(centre),
             qPrintable(QStringLiteral("red centre at %1, %2").arg(centre.x()).arg(centre.y())));
}

void TstRegionMaps::allPicturesShareOneFrame() {
    // The program swaps pictures in place: the coast must not move between
    // them. Only edge shades may differ, so the open sea must match.
    const QImage first = loadPicture("M_ABR");
    QVERIFY(!first.isNull());
    const int seaPixels = countColour(first, kSea);
    for (const QString& key : allKeys()) {
        const QImage other = loadPicture(key);
        QCOMPARE(other.size(), first.size());
        int differing = 0;
        for (int y = 0; y < first.height(); ++y) {
            for (int x = 0; x < first.width(); ++x) {
                // Only whether a pixel is sea is compared, so the red region and the land colours
                // may differ freely between pictures.
                const bool seaHere = (first.pixel(x, y) | 0xFF000000u) == kSea;
                const bool seaThere = (other.pixel(x, y) | 0xFF000000u) == kSea;
                differing += seaHere != seaThere;
            }
        }
        // The threshold uses integer division: with 20,000 sea pixels in the reference, fewer than
        // 100 pixels may differ.
        QVERIFY2(differing < seaPixels / 200, qPrintable(key + ": " + QString::number(differing)));
    }
}

void TstRegionMaps::resourceFileListsEveryPicture() {
    QFile file(kMapsDir + "/mappe.qrc");
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    QXmlStreamReader xml(&file);
    QStringList prefixes;
    QSet<QString> listed;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Attributes are read for qresource elements and text for file elements; any other element
        // is skipped.
        if (xml.name() == QLatin1String("qresource"))
            prefixes.append(xml.attributes().value("prefix").toString());
        else if (xml.name() == QLatin1String("file"))
            listed.insert(xml.readElementText());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Exactly one qresource element, and its prefix must be /mappe.
    QCOMPARE(prefixes, QStringList{"/mappe"});

    QSet<QString> expected;
    for (const QString& key : allKeys())
        expected << key + ".png" << key + "@2x.png";
    // Exactly two entries per key, 40 in all, with nothing extra and nothing missing; each entry
    // is then looked up relative to the maps folder.
    QCOMPARE(listed, expected);
    for (const QString& name : listed)
        QVERIFY2(QFile::exists(kMapsDir + "/" + name), qPrintable(name));
}

QTEST_GUILESS_MAIN(TstRegionMaps)
#include "tst_regionmaps.moc"
