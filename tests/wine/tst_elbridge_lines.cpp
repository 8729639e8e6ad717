// The lines elbridge.exe writes, built natively: what the client parses,
// whatever characters EchoLink's strings hold.

#include "lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace elbridge;

namespace {

QJsonObject parse(const std::string& line) {
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(line), &e);
    return e.error == QJsonParseError::NoError ? d.object()
                                               : QJsonObject{{"error", e.errorString()}};
}

// Converts to the UTF-16 string that the line builders take; a null QString gives an empty
// u16string, which the "empty" row relies on.
std::u16string u16(const QString& s) {
    return s.toStdU16String();
}

} // namespace

class TstElbridgeLines : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the text, the exact bytes expected between the quotes of "text", and what a
    // JSON reader gets back. The builder's output is checked byte for byte, not just for
    // round-tripping.
    void textsTravelUnchanged_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("escaped"); // as it appears between the quotes
        QTest::addColumn<QString>("readBack");   // what the client makes of it
        auto row = [](const char* name, const QString& text, const QByteArray& escaped,
                      const QString& readBack = QString()) {
            // A null readBack means the text must come back unchanged. Only the surrogate rows
            // pass one: an unpaired surrogate cannot survive, so the line carries U+FFFD and the
            // reader sees that instead.
            QTest::newRow(name) << text << escaped << (readBack.isNull() ? text : readBack);
        };
        row("station text with CR separators",
            QStringLiteral("*PORTEL*\rConferenza Portel\r\r->QQ1ABC Mario\r"),
            R"(*PORTEL*\rConferenza Portel\r\r->QQ1ABC Mario\r)");
        row("LF, TAB, quote, backslash", QStringLiteral("a\nb\tc\"d\\e"), R"(a\nb\tc\"d\\e)");
        row("other control characters", QString::fromUtf16(u"\x01\x1f\b\f\x7f"),
            "\\u0001\\u001f\\b\\f\x7f");
        row("NUL inside", QString(QChar(0)) + QStringLiteral("x"), R"(\u0000x)");
        row("accented letters", QStringLiteral("Citt\u00e0 \u00e9"), "Citt\xc3\xa0 \xc3\xa9");
        row("outside the BMP (surrogate pair)", QString::fromUtf16(u"\U0001F4FB"),
            "\xf0\x9f\x93\xbb");
        row("lone high surrogate",
            QString::fromUtf16(u"a\xd83d"
                               u"b"),
            "a\xef\xbf\xbd"
            "b",
            QString::fromUtf16(u"a\xfffd"
                               u"b"));
        row("lone low surrogate at the end", QString::fromUtf16(u"a\xdc00"), "a\xef\xbf\xbd",
            QString::fromUtf16(u"a\xfffd"));
        row("empty", QString(), QByteArray());
    }
    void textsTravelUnchanged() {
        QFETCH(QString, text);
        QFETCH(QByteArray, escaped);
        QFETCH(QString, readBack);
        const std::string line = stationTextLine(u16(text));
        QCOMPARE(QByteArray::fromStdString(line),
                 "{\"type\":\"event\",\"event\":\"StationTextReceived\",\"text\":\"" + escaped +
                     "\"}\n");
        // The terminating LF must be the only one, so a client that splits its input on newlines
        // always gets whole lines.
        QCOMPARE(line.find('\n'), line.size() - 1);
        // The CR separators of station text must appear only escaped; a raw CR would reach the
        // client inside the line.
        QCOMPARE(line.find('\r'), std::string::npos);
        QCOMPARE(parse(line).value("text").toString(), readBack);
    }

    void eventLines() {
        // Field order is fixed, since the lines are compared as exact strings.
        QCOMPARE(closingLine(), std::string(R"({"type":"event","event":"Closing"})"
                                            "\n"));
        QCOMPARE(switchLine("RX", true), std::string(R"({"type":"event","event":"RX","on":true})"
                                                     "\n"));
        QCOMPARE(switchLine("PTT", false),
                 std::string(R"({"type":"event","event":"PTT","on":false})"
                             "\n"));
        QCOMPARE(
            connectedLine(u"*PORTEL*", u"Conferenza Portel", u"203.0.113.10"),
            std::string(
                R"({"type":"event","event":"Connected","call":"*PORTEL*","name":"Conferenza Portel","addr":"203.0.113.10"})"
                "\n"));
        QCOMPARE(disconnectedLine(u"QQ1ABC"),
                 std::string(R"({"type":"event","event":"Disconnected","call":"QQ1ABC"})"
                             "\n"));
        QCOMPARE(helloLine(),
                 std::string(R"({"type":"hello","protocol":1,"revision":0,"bridge":"elbridge"})"
                             "\n"));
    }

    void stateLines() {
        State s;
        s.connectionState = -7;
        s.connections = {u"*PORTEL*", u"QQ\"1"};
        s.localCallsign = u"QQ0DEM";
        // The full line carries every field, including receiving, which a default State holds as
        // false.
        const QJsonObject full = parse(fullStateLine(s));
        QCOMPARE(full, (QJsonObject{{"type", "state"},
                                    {"receiving", false},
                                    {"connectionState", -7},
                                    {"connections", QJsonArray{"*PORTEL*", "QQ\"1"}},
                                    {"localCallsign", "QQ0DEM"}}));

        State now = s;
        // With nothing changed the result is empty, so the caller has no line to write.
        QVERIFY(stateChangeLine(s, now).empty());
        now.receiving = true;
        // Only the fields that differ follow "type". Here receiving flips from false to true, so
        // it is the single field.
        QCOMPARE(stateChangeLine(s, now), std::string(R"({"type":"state","receiving":true})"
                                                      "\n"));
        now.connections.clear();
        now.connectionState = 0;
        // A list that became empty is still sent, as an empty array, rather than left out.
        QCOMPARE(parse(stateChangeLine(s, now)), (QJsonObject{{"type", "state"},
                                                              {"receiving", true},
                                                              {"connectionState", 0},
                                                              {"connections", QJsonArray{}}}));
        now = s;
        now.localCallsign = u"QQ7AB-L";
        QCOMPARE(parse(stateChangeLine(s, now)),
                 (QJsonObject{{"type", "state"}, {"localCallsign", "QQ7AB-L"}}));
        // The extremes of a 32-bit value.
        now = s;
        // The most negative 32-bit value must be printed in full, as -2147483648.
        now.connectionState = INT32_MIN;
        QCOMPARE(stateChangeLine(s, now),
                 std::string(R"({"type":"state","connectionState":-2147483648})"
                             "\n"));
    }

    void connectionsList() {
        State s;
        // addConnection reports true only when it appends the name. It compares names exactly, so
        // a case variant counts as a new entry. removeConnection reports false for a name that is
        // not listed.
        QVERIFY(addConnection(s, u"*PORTEL*"));
        QVERIFY(addConnection(s, u"QQ1ABC"));
        QVERIFY(!addConnection(s, u"*PORTEL*")); // listed once
        QVERIFY(addConnection(s, u"*portel*"));  // names are exact
        QCOMPARE(s.connections, (std::vector<std::u16string>{u"*PORTEL*", u"QQ1ABC", u"*portel*"}));
        QVERIFY(!removeConnection(s, u"QQ9ZZZ"));
        QVERIFY(removeConnection(s, u"*PORTEL*"));
        QCOMPARE(s.connections, (std::vector<std::u16string>{u"QQ1ABC", u"*portel*"}));
        // The given names keep their order, followed by the listed connections not among them.
        // QQ1ABC is both given and listed, yet appears once.
        QCOMPARE(
            namesToCheck(s, {u"*VESTORA*", u"QQ1ABC", u"*MONTARGO*"}),
            (std::vector<std::u16string>{u"*VESTORA*", u"QQ1ABC", u"*MONTARGO*", u"*portel*"}));
    }
};

QTEST_GUILESS_MAIN(TstElbridgeLines)
#include "tst_elbridge_lines.moc"
