// SPDX-License-Identifier: Apache-2.0
// Byte-exact encodings: URL pieces, the sign-in form and the complete request's JSON.
#include <QtTest>

#include "encoding.h"
#include "multipart.h"
#include "node_request.h"

// Holds percent_encode, form_encode, complete_body and node_url to exact expected output, and
// checks which texts parse_json takes and which it refuses. Qt Test runs a slot ending in _data to
// fill the table of the slot named without that suffix, which then runs once per row and reads the
// columns with QFETCH. Parsing and writing meet in the complete-body test: its rows give the etags
// as JSON text, which parse_json turns into the values the body is written from. No service is
// involved and no state passes from row to row.
class EncodingTest : public QObject {
    Q_OBJECT
  private slots:
    void percent_encoding_data();
    void percent_encoding();
    void sign_in_form_encodes_in_order_with_plus_for_space();
    void complete_body_data();
    void complete_body();
    void parse_refuses_what_is_not_json_or_nested_too_deep_data();
    void parse_refuses_what_is_not_json_or_nested_too_deep();
    void node_urls_data();
    void node_urls();
};

void EncodingTest::percent_encoding_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("encoded");
    // Letters, digits and the marks - _ . ~ pass through unchanged.
    QTest::newRow("plain name") << QByteArray("report-2026_v1.2~x.pdf")
                                << QByteArray("report-2026_v1.2~x.pdf");
    // A space is %20 in a URL piece; the sign-in form writes it as a plus instead.
    QTest::newRow("space") << QByteArray("my report.pdf") << QByteArray("my%20report.pdf");
    // Escaping goes byte by byte: ü is the two UTF-8 bytes C3 BC, so it becomes two escapes.
    QTest::newRow("non-ASCII") << QByteArray("Zürich.jpg") << QByteArray("Z%C3%BCrich.jpg");
    // The percent sign itself must become %25, or decoding would take the d after it for part of
    // an escape.
    QTest::newRow("URL syntax") << QByteArray("a&b#c%d?e/f=g+h")
                                << QByteArray("a%26b%23c%25d%3Fe%2Ff%3Dg%2Bh");
    // Small byte values keep their leading zero: newline is %0A and the byte 1 is %01, since an
    // escape has two hex digits.
    QTest::newRow("control bytes") << QByteArray("a\nb\x01", 4) << QByteArray("a%0Ab%01");
}

void EncodingTest::percent_encoding() {
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, encoded);
    QCOMPARE(QByteArray::fromStdString(percent_encode(raw.toStdString())), encoded);
}

void EncodingTest::sign_in_form_encodes_in_order_with_plus_for_space() {
    // A space turns into a plus, so a real plus has to become %2B to stay distinct: "a b+c" gives
    // "a+b%2Bc". The pairs come out in the order given, email first.
    QCOMPARE(QString::fromStdString(
                 form_encode({{"email", "a b+c@x.example"}, {"password", "$2b$10$ab/c.Zü"}})),
             QString("email=a+b%2Bc%40x.example&password=%242b%2410%24ab%2Fc.Z%C3%BC"));
    // An empty value still leaves its name and equals sign in the form.
    QCOMPARE(QString::fromStdString(form_encode({{"email", ""}, {"password", ""}})),
             QString("email=&password="));
}

void EncodingTest::complete_body_data() {
    QTest::addColumn<QByteArray>("etags"); // a JSON array: one etag per part
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no parts") << QByteArray("[]") << QByteArray(R"({"parts": []})");
    QTest::newRow("two parts")
        << QByteArray(R"(["e1", "e2"])")
        << QByteArray(
               R"({"parts": [{"part_number": 1, "etag": "e1"}, {"part_number": 2, "etag": "e2"}]})");
    // A null etag is written as JSON null; the part is neither dropped nor given the text "null".
    QTest::newRow("null etag") << QByteArray("[null]")
                               << QByteArray(R"({"parts": [{"part_number": 1, "etag": null}]})");
    // The body is pure ASCII. U+00E9 fits one escape, while the emoji, U+1F600, lies above U+FFFF
    // and needs the surrogate pair d83d, de00.
    QTest::newRow("non-ASCII as escapes")
        << QByteArray(R"(["é😀"])")
        << QByteArray(R"({"parts": [{"part_number": 1, "etag": "\u00e9\ud83d\ude00"}]})");
    QTest::newRow("quotes, backslash, controls, DEL")
        << QByteArray("[\"a\\\"b\\\\c\\n\\t\\u0001\x7f\"]")
        << QByteArray(R"({"parts": [{"part_number": 1, "etag": "a\"b\\c\n\t\u0001\u007f"}]})");
    // The first number is 2^64 - 1, which a double would round to 2^64. Integers must therefore
    // keep their full 64 bits, signed and unsigned.
    QTest::newRow("numbers exact")
        << QByteArray("[18446744073709551615, -9223372036854775808, 1.5]")
        << QByteArray(R"({"parts": [{"part_number": 1, "etag": 18446744073709551615}, )"
                      R"({"part_number": 2, "etag": -9223372036854775808}, )"
                      R"({"part_number": 3, "etag": 1.5}]})");
    // z stays before a; a map sorted by key would swap them.
    QTest::newRow("objects keep their order")
        << QByteArray(R"([{"z": 1, "a": [true, false, {}]}])")
        << QByteArray(
               R"({"parts": [{"part_number": 1, "etag": {"z": 1, "a": [true, false, {}]}}]})");
}

void EncodingTest::complete_body() {
    QFETCH(QByteArray, etags);
    QFETCH(QByteArray, body);
    const std::optional<Json> values = parse_json(etags.toStdString());
    QVERIFY(values);
    std::vector<PartRecord> parts;
    // Raised before use, so the first part is number 1.
    int number = 0;
    for (const Json &etag : *values)
        parts.push_back({++number, etag});
    // The leading :: picks the free function; without it the name would find this slot, which
    // takes no arguments.
    QCOMPARE(QByteArray::fromStdString(::complete_body(parts)), body);
}

void EncodingTest::parse_refuses_what_is_not_json_or_nested_too_deep_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parsed");
    QTest::newRow("object") << QByteArray(R"({"a": [1]})") << true;
    QTest::newRow("nested 200") << QByteArray(200, '[') + QByteArray(200, ']') << true;
    // The depth limit lies somewhere between 200 and this. A parser that recursed once per level
    // without a limit could run out of stack here.
    QTest::newRow("nested 100000") << QByteArray(100000, '[') + QByteArray(100000, ']') << false;
    // Only real nesting counts towards the limit, so these 1000 brackets are plain text. The row
    // also shows that a bare string is accepted at the top level.
    QTest::newRow("brackets inside a string don't count")
        << "\"" + QByteArray(1000, '[') + "\"" << true;
    // The bytes FF and FE occur in no valid UTF-8 text.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("{\"a\": \"\xff\xfe\"}") << false;
    QTest::newRow("truncated") << QByteArray(R"({"a": )") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The whole text must be one value: {} alone would parse, but what follows it spoils the
    // answer.
    QTest::newRow("trailing garbage") << QByteArray(R"({} x)") << false;
}

void EncodingTest::parse_refuses_what_is_not_json_or_nested_too_deep() {
    QFETCH(QByteArray, text);
    QFETCH(bool, parsed);
    QCOMPARE(parse_json(text.toStdString()).has_value(), parsed);
}

void EncodingTest::node_urls_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("url"); // empty: no URL is made
    QTest::newRow("IPv4, no port") << "10.0.0.5"
                                   << ""
                                   << "https://10.0.0.5/nixls";
    QTest::newRow("IPv4, port") << "10.0.0.5"
                                << "443"
                                << "https://10.0.0.5:443/nixls";
    QTest::newRow("host name") << "node-1.example"
                               << ""
                               << "https://node-1.example/nixls";
    // The brackets keep the colons of the address apart from the one that introduces a port.
    QTest::newRow("IPv6, no port") << "fd00::1"
                                   << ""
                                   << "https://[fd00::1]/nixls";
    QTest::newRow("IPv6, port") << "2001:db8::7"
                                << "8443"
                                << "https://[2001:db8::7]:8443/nixls";
    QTest::newRow("IPv6 with a zone") << "fe80::1%eth0"
                                      << ""
                                      << "";
    // The brackets are added by node_url, so the address has to come without them.
    QTest::newRow("IPv6 already bracketed") << "[fd00::1]"
                                            << ""
                                            << "";
    // A port is taken only from its own argument, not from within the address.
    QTest::newRow("a port of its own") << "10.0.0.5:80"
                                       << ""
                                       << "";
    // In a URL the text before an @ names a user, not the host.
    QTest::newRow("a user") << "me@10.0.0.5"
                            << ""
                            << "";
    // The slash would end the host and put x in front of the path.
    QTest::newRow("a path") << "10.0.0.5/x"
                            << ""
                            << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void EncodingTest::node_urls() {
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, url);
    const std::optional<std::string> made =
        node_url(address.toStdString(), port.toStdString(), "/nixls");
    // No URL becomes a null QString, which compares equal to the empty text in the table.
    QCOMPARE(made ? QString::fromStdString(*made) : QString(), url);
}

QTEST_MAIN(EncodingTest)
#include "test_encoding.moc"
