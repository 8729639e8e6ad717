// cvn-mapgen [<geo-folder> <output-folder>]
//
// Without arguments it reads the repository's third_party/geo and writes
// into its assets/maps.
//
// Draws the small map of Italy shown beside a station: one picture per
// region, that region red. All twenty share one projection and one frame so
// the program can swap them without the country jumping around.

#include "topojson.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QMap>
#include <QPainter>
#include <QPen>
#include <QTextStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace {

constexpr int kWidth = 239;
constexpr int kHeight = 272;

// Frame centre and scale: the whole country from the Alps down to
// Lampedusa, with a few pixels of sea all round.
constexpr double kCentreLon = 12.57;
constexpr double kCentreLat = 41.29;
constexpr double kPixelsPerDegree = 22.4;
const double kLonFactor = std::cos(42.0 * std::numbers::pi / 180.0);

// Enough shades for smooth edges; more only makes the files bigger.
constexpr int kPaletteSize = 64;

const QColor kSea(0xC5, 0xEF, 0xFF);
const QColor kForeignFill(0xDE, 0xDE, 0xDE);
const QColor kForeignEdge(0xE6, 0xE6, 0xE6);
const QColor kItaly(0xFF, 0xFF, 0xEF);
const QColor kRegionEdge(0x9A, 0x9A, 0x9A);
const QColor kSelected(0xC5, 0x21, 0x31);

QPointF project(QPointF lonLat) {
    return QPointF(kWidth / 2.0 + (lonLat.x() - kCentreLon) * kLonFactor * kPixelsPerDegree,
                   kHeight / 2.0 - (lonLat.y() - kCentreLat) * kPixelsPerDegree);
}

// ISTAT names carry the second official language after a slash.
QString regionKey(const QString& istatName) {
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
    return keys.value(istatName.section(QLatin1Char('/'), 0, 0).trimmed());
}

// Antialiased edges give a few hundred shades; the pure colours stay exact
// in the palette, the commonest blends fill the rest and every other blend
// goes to its nearest kept shade.
QImage toIndexed(const QImage& rgb) {
    const QList<QRgb> pinned = {kSea.rgb(),   kForeignFill.rgb(), kForeignEdge.rgb(),
                                kItaly.rgb(), kRegionEdge.rgb(),  kSelected.rgb()};
    QHash<QRgb, qsizetype> counts;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[line[x] | 0xFF000000u];
    }
    QList<std::pair<qsizetype, QRgb>> others;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (!pinned.contains(it.key()))
            others.append({it.value(), it.key()});
    }
    // Most frequent first; ties by colour so every run writes the same bytes.
    std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QList<QRgb> palette = pinned;
    for (const auto& other : others) {
        if (palette.size() == kPaletteSize)
            break;
        palette.append(other.second);
    }

    QHash<QRgb, uchar> nearest;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        int best = 0;
        int bestDistance = INT_MAX;
        for (int i = 0; i < palette.size(); ++i) {
            const int dr = qRed(it.key()) - qRed(palette[i]);
            const int dg = qGreen(it.key()) - qGreen(palette[i]);
            const int db = qBlue(it.key()) - qBlue(palette[i]);
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        nearest.insert(it.key(), uchar(best));
    }

    QImage indexed(rgb.size(), QImage::Format_Indexed8);
    indexed.setColorTable(palette);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* out = indexed.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x)
            out[x] = nearest.value(in[x] | 0xFF000000u);
    }
    return indexed;
}

struct World {
    QList<QPainterPath> foreign;
    QMap<QString, QPainterPath> regions; // key -> shape
};

QImage draw(const World& world, const QString& selected, int ratio) {
    QImage image(kWidth * ratio, kHeight * ratio, QImage::Format_RGB32);
    image.fill(kSea);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);

    painter.setPen(QPen(kForeignEdge, 1.0));
    painter.setBrush(kForeignFill);
    for (const QPainterPath& country : world.foreign)
        painter.drawPath(country);

    // Fill everything first, then all borders on top, so the red region
    // keeps the same grey outline as its neighbours.
    painter.setPen(Qt::NoPen);
    for (auto it = world.regions.cbegin(); it != world.regions.cend(); ++it) {
        painter.setBrush(it.key() == selected ? kSelected : kItaly);
        painter.drawPath(it.value());
    }
    painter.setPen(QPen(kRegionEdge, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    for (const QPainterPath& region : world.regions)
        painter.drawPath(region);
    painter.end();
    return toIndexed(image);
}

bool save(const QImage& image, const QString& fileName, QTextStream& err) {
    QImageWriter writer(fileName, "png");
    writer.setQuality(0);
    if (!writer.write(image)) {
        err << fileName << ": " << writer.errorString() << Qt::endl;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 1 && args.size() != 3) {
        err << "usage: cvn-mapgen [<geo-folder> <output-folder>]" << Qt::endl;
        return 2;
    }
    const QDir geo(args.size() == 3 ? args.at(1) : QStringLiteral(CVN_GEO_DIR));
    const QDir out(args.size() == 3 ? args.at(2) : QStringLiteral(CVN_MAPS_DIR));

    QString error;
    TopoJson countries;
    TopoJson regions;
    if (!countries.load(geo.filePath("world-countries-50m.topo.json"), &error) ||
        !regions.load(geo.filePath("italy-regions-2021.topo.json"), &error)) {
        err << error << Qt::endl;
        return 1;
    }

    World world;
    const QRectF frame(0, 0, kWidth, kHeight);
    for (const QJsonValue& value : countries.geometries("countries")) {
        const QJsonObject geometry = value.toObject();
        const QString name = geometry.value("properties").toObject().value("name").toString();
        // Italy itself comes from the finer ISTAT regions.
        if (name == QLatin1String("Italy"))
            continue;
        const QPainterPath shape = countries.path(geometry, project);
        if (shape.boundingRect().intersects(frame))
            world.foreign.append(shape);
    }

    for (const QJsonValue& value : regions.geometries("regions")) {
        const QJsonObject geometry = value.toObject();
        const QString name = geometry.value("properties").toObject().value("reg_name").toString();
        const QString key = regionKey(name);
        if (key.isEmpty()) {
            err << "unknown region name: " << name << Qt::endl;
            return 1;
        }
        // A region split in several geometries (Trentino's two provinces)
        // still makes one picture.
        world.regions[key].addPath(regions.path(geometry, project));
    }
    if (world.regions.size() != 20) {
        err << "expected 20 regions, found " << world.regions.size() << Qt::endl;
        return 1;
    }
    if (!out.exists() && !QDir().mkpath(out.path())) {
        err << out.path() << ": cannot create folder" << Qt::endl;
        return 1;
    }

    for (auto it = world.regions.cbegin(); it != world.regions.cend(); ++it) {
        if (!save(draw(world, it.key(), 1), out.filePath(it.key() + ".png"), err) ||
            !save(draw(world, it.key(), 2), out.filePath(it.key() + "@2x.png"), err))
            return 1;
    }
    QTextStream(stdout) << "wrote " << world.regions.size() * 2 << " pictures to " << out.path()
                        << Qt::endl;
    return 0;
}
