/*
 * Loads a TopoJSON topology and turns its geometries into QPainterPaths. load reads the file,
 * keeps the objects table and decodes every arc into absolute coordinates, undoing the deltas and
 * the transform of quantized files. geometries lists the geometries of a named object. path joins
 * arcs into rings through ring and projects each point with the caller's function. Until load
 * succeeds, the other methods return empty results, and a later load replaces both arcs and
 * objects.
 */
#include "topojson.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

bool TopoJson::load(const QString& fileName, QString* error) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Both a JSON syntax error and a valid document whose top level is an array are rejected here.
    if (doc.isNull() || !doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(fileName, parseError.errorString());
        return false;
    }
    const QJsonObject root = doc.object();
    if (root.value(QLatin1String("type")).toString() != QLatin1String("Topology")) {
        *error = QStringLiteral("%1: not a TopoJSON topology").arg(fileName);
        return false;
    }
    m_objects = root.value(QLatin1String("objects")).toObject();

    // Without a transform the coordinates are already absolute.
    const QJsonObject transform = root.value(QLatin1String("transform")).toObject();
    // Without a transform, scale is 1 and translate is 0, so positions pass through unchanged.
    const bool quantized = !transform.isEmpty();
    const QJsonArray scale = transform.value(QLatin1String("scale")).toArray();
    const QJsonArray translate = transform.value(QLatin1String("translate")).toArray();
    const double sx = quantized ? scale.at(0).toDouble() : 1.0;
    const double sy = quantized ? scale.at(1).toDouble() : 1.0;
    const double tx = quantized ? translate.at(0).toDouble() : 0.0;
    const double ty = quantized ? translate.at(1).toDouble() : 0.0;

    m_arcs.clear();
    const QJsonArray arcs = root.value(QLatin1String("arcs")).toArray();
    m_arcs.reserve(arcs.size());
    for (const QJsonValue& arcValue : arcs) {
        const QJsonArray arc = arcValue.toArray();
        QList<QPointF> points;
        points.reserve(arc.size());
        double x = 0;
        double y = 0;
        for (const QJsonValue& posValue : arc) {
            const QJsonArray pos = posValue.toArray();
            // Quantized arcs store each position as a delta from the previous one.
            if (quantized) {
                // Deltas are summed before scaling. With scale 0.01 and translate (6, 35), the
                // deltas [10,20] then [5,-3] give (6.1, 35.2) and then (6.15, 35.17).
                x += pos.at(0).toDouble();
                y += pos.at(1).toDouble();
            } else {
                x = pos.at(0).toDouble();
                y = pos.at(1).toDouble();
            }
            points.append(QPointF(x * sx + tx, y * sy + ty));
        }
        m_arcs.append(points);
    }
    return true;
}

QJsonArray TopoJson::geometries(const QString& objectName) const {
    return m_objects.value(objectName).toObject().value(QLatin1String("geometries")).toArray();
}

QList<QPointF> TopoJson::ring(const QJsonArray& arcIndexes) const {
    QList<QPointF> points;
    for (const QJsonValue& value : arcIndexes) {
        // For example, -1 becomes ~(-1) = 0: arc 0, walked backwards.
        const int index = value.toInt();
        // ~i (that is -i-1) walks arc i backwards.
        const bool reversed = index < 0;
        const qsizetype arc = reversed ? ~index : index;
        // An index past the last arc is skipped, not treated as an error.
        if (arc >= m_arcs.size())
            continue;
        QList<QPointF> part = m_arcs.at(arc);
        if (reversed)
            std::reverse(part.begin(), part.end());
        // Consecutive arcs share their joining point.
        if (!points.isEmpty() && !part.isEmpty())
            part.removeFirst();
        points.append(part);
    }
    return points;
}

QPainterPath TopoJson::path(const QJsonObject& geometry, const Projection& project) const {
    QPainterPath result;
    // Odd-even filling makes inner rings cut holes in a polygon.
    result.setFillRule(Qt::OddEvenFill);

    const QString type = geometry.value(QLatin1String("type")).toString();
    const QJsonArray arcs = geometry.value(QLatin1String("arcs")).toArray();
    QList<QJsonArray> polygons;
    // Any other geometry type yields an empty path.
    if (type == QLatin1String("Polygon")) {
        polygons.append(arcs);
    } else if (type == QLatin1String("MultiPolygon")) {
        for (const QJsonValue& polygon : arcs)
            polygons.append(polygon.toArray());
    }

    for (const QJsonArray& polygon : polygons) {
        for (const QJsonValue& ringValue : polygon) {
            const QList<QPointF> points = ring(ringValue.toArray());
            // Rings of fewer than three points enclose no area and are dropped.
            if (points.size() < 3)
                continue;
            result.moveTo(project(points.first()));
            for (qsizetype i = 1; i < points.size(); ++i)
                result.lineTo(project(points.at(i)));
            result.closeSubpath();
        }
    }
    return result;
}
