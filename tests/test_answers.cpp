// SPDX-License-Identifier: Apache-2.0
// The readers of the nodes' answers, on their own (the sign-in and node list answers are
// read end to end in test_login).
#include <QtTest>

#include <cstdio>
#include <random>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "answers.h"
#include "listing_scan.h"
#include "tests/failure_kind.h"
#include "tests/listing_texts.h"
#include "trace.h"

// Feeds answer bodies to read_listing, read_open and read_part and compares the values, failure
// and trace lines they return. Rows with literal expectations fix the rules; further listings,
// fixed and random, are read a second time as a whole parsed document and again in pieces, and the
// results must agree. The word scanner beneath the listing reader is tried with every byte value.
// Other tests read listings of many megabytes, send a long trace through the real standard output,
// and read a listing in a forked child whose address space is capped.
class AnswersTest : public QObject {
    Q_OBJECT
  private slots:
    void listing_data();
    void listing();
    void listing_trace_texts_data();
    void listing_trace_texts();
    void listing_failures_data();
    void listing_failures();
    void listing_reads_as_a_whole_document_does_data();
    void listing_reads_as_a_whole_document_does();
    void generated_listings_read_as_a_whole_document_does();
    void plain_text_ends_at_each_byte_that_is_not_plain();
    void large_listing_reads_whole_data();
    void large_listing_reads_whole();
    void long_trace_line_goes_out_whole_and_in_order();
    void listing_beyond_memory_fails_with_its_cause();
    void open_data();
    void open();
    void part_data();
    void part();
};

void AnswersTest::listing_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("keys in order")
        << 200 << QByteArray(R"({"links": [{"key": "b/c", "size": 1}, {"key": "a"}]})") << true
        << QStringList{"b/c", "a"};
    QTest::newRow("empty links") << 200 << QByteArray(R"({"links": []})") << true << QStringList();
    // The body is one that status 200 would accept, so the status alone makes this row fail.
    QTest::newRow("status 404") << 404 << QByteArray(R"({"links": []})") << false << QStringList();
    QTest::newRow("not JSON") << 200 << QByteArray("nope") << false << QStringList();
    QTest::newRow("no links") << 200 << QByteArray(R"({"keys": []})") << false << QStringList();
    QTest::newRow("links not an array")
        << 200 << QByteArray(R"({"links": {"key": "a"}})") << false << QStringList();
    QTest::newRow("top level array")
        << 200 << QByteArray(R"([{"key": "a"}])") << false << QStringList();
    // One bad element fails the whole listing: the good key "a" before it is not returned either.
    QTest::newRow("element without key")
        << 200 << QByteArray(R"({"links": [{"key": "a"}, {"name": "b"}]})") << false
        << QStringList();
    QTest::newRow("key not text") << 200 << QByteArray(R"({"links": [{"key": 1}]})") << false
                                  << QStringList();
    QTest::newRow("element not an object")
        << 200 << QByteArray(R"({"links": ["a"]})") << false << QStringList();
}

void AnswersTest::listing() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QStringList, keys);
    const ListingAnswer answer = read_listing(status, body.toStdString());
    QCOMPARE(answer.ok, ok);
    QStringList got;
    for (const std::string &k : keys_of(answer))
        got << QString::fromStdString(k);
    QCOMPARE(got, keys);
    // The expected kind follows from the other columns: None for a good row, BadAnswer when status
    // 200 came with a body that cannot be used, BadStatus for any other status.
    QCOMPARE(answer.failure.kind, ok              ? FailureKind::None
                                  : status == 200 ? FailureKind::BadAnswer
                                                  : FailureKind::BadStatus);
    // A bad status is traced with no line; a bad body with the exception line.
    QCOMPARE(answer.trace.size(), size_t(ok || status != 200 ? 0 : 1));
}

// The trace texts are written while the listing is read, without a document of it; they
// must be what json_text makes of the parsed document, byte for byte.
void AnswersTest::listing_trace_texts_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("links"); // json_text of `links`
    // Takes C strings, so a body in this table ends at its first zero byte.
    const auto row = [](const char *name, const char *body, const char *links) {
        QTest::newRow(name) << QByteArray(body) << QByteArray(links);
    };
    row("sandbox form", R"({"links":[{"key":"a/b","size":0},{"key":"c","size":12}]})",
        R"([{"key": "a/b", "size": 0}, {"key": "c", "size": 12}])");
    row("empty", R"({"links": []})", "[]");
    row("escapes", R"({"links": [{"key": "q\"b\\s\/n\n\t\b\f\r\u0001\u001f\u007f~"}]})",
        R"([{"key": "q\"b\\s/n\n\t\b\f\r\u0001\u001f\u007f~"}])");
    row("outside ASCII",
        "{\"links\": [{\"key\": \"Z\xc3\xbcrich/\xf0\x9f\x98\x80\\ud83d\\ude00\"}]}",
        R"([{"key": "Z\u00fcrich/\ud83d\ude00\ud83d\ude00"}])");
    // Integers keep all their digits up to 18446744073709551615, the largest in 64 bits; one more
    // turns into the floating value 1.8446744073709552e+19. An integer -0 loses its sign while
    // -0.0 keeps it, and a number with an exponent comes out as floating: 1e3 becomes 1000.0.
    row("numbers",
        R"({"links": [{"key": "n", "a": [0, -0, 9223372036854775807, -9223372036854775808,
         18446744073709551615, 18446744073709551616, 2.50, -0.0, 1e3, 1E+2, 1.5e-7, 0.1, 1e308]}]})",
        R"([{"key": "n", "a": [0, 0, 9223372036854775807, -9223372036854775808, )"
        R"(18446744073709551615, 1.8446744073709552e+19, 2.5, -0.0, 1000.0, 100.0, 1.5e-07, )"
        R"(0.1, 1e+308]}])");
    row("literals and nesting",
        R"({"links": [{"key": "x", "m": {"t": true, "f": false, "n": null, "e": {}, "a": [[], [{}]]}}]})",
        R"([{"key": "x", "m": {"t": true, "f": false, "n": null, "e": {}, "a": [[], [{}]]}}])");
    row("key after other members", R"({"links": [{"size": 1, "key": "a"}]})",
        R"([{"size": 1, "key": "a"}])");
    row("key named with an escape", R"({"links": [{"k\u0065y": "a"}, {"\u006bey": "b"}]})",
        R"([{"key": "a"}, {"key": "b"}])");
    // The first value of "key" is a number, which would fail the element if it counted. The later
    // text replaces it in the same place, ahead of "size".
    row("repeated key: the last value in the first place",
        R"({"links": [{"key": 1, "size": 2, "key": "a"}, {"key": "b", "key": "c"}]})",
        R"([{"key": "a", "size": 2}, {"key": "c"}])");
    // The value of "x" shrinks from a long text to one digit, and the members around it must stay
    // whole and in order.
    row("repeated member, shorter value, members after it",
        R"({"links": [{"key": "a", "x": "a long value", "y": [1, 2], "x": 2, "z": 3}]})",
        R"([{"key": "a", "x": 2, "y": [1, 2], "z": 3}])");
    // The value that replaces "x" contains a repeated member itself, so the rule has to hold at
    // both levels: "q" ends as "five" inside the new "x", which still stands before "y".
    row("repeated member, longer value, nested",
        R"({"links": [{"m": {"x": 1, "y": 2, "x": {"p": [3, {"q": 4, "q": "five"}]}}, "key": "a"}]})",
        R"([{"m": {"x": {"p": [3, {"q": "five"}]}, "y": 2}, "key": "a"}])");
    // The first array holds elements that would fail the listing, but the later one replaces it.
    // The "links" inside "other" is not at the top level and does not count.
    row("repeated links: the last one counts",
        R"({"links": [1, {"name": 2}], "other": {"links": 3}, "links": [{"key": "b"}]})",
        R"([{"key": "b"}])");
    row("links after other members, white space",
        " { \"a\" : [ { \"links\" : 1 } ] ,\n\t\"links\" : [ { \"key\" : \"k\" } ] } ",
        R"([{"key": "k"}])");
}

void AnswersTest::listing_trace_texts() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, links);
    const std::optional<Json> document = parse_json(body.toStdString());
    QVERIFY(document);
    // The expected text is checked against the parsed document first, so a mistake in a row shows
    // up here and is not taken for a fault of the streaming reader.
    const std::string reference = json_text(document->at("links"));
    QCOMPARE(QByteArray::fromStdString(reference), links);

    const ListingAnswer answer = read_listing(200, body.toStdString());
    QVERIFY2(answer.ok, answer.failure.description.c_str());
    QCOMPARE(QByteArray::fromStdString(links_text(answer)), links);
    // Reads the body again as it would arrive in pieces. An empty string means that no difference
    // was found.
    const std::string in_pieces = pieces_difference(200, body.toStdString());
    QVERIFY2(in_pieces.empty(), in_pieces.c_str());
    std::string keys;
    int pieces = 0;
    // The keys' text is handed to the callback piece by piece. For listings as small as these it
    // must come in a single call, which the count checks.
    write_keys_text(answer, [&](std::string_view piece) {
        keys.append(piece);
        ++pieces;
    });
    QCOMPARE(QByteArray::fromStdString(keys),
             QByteArray::fromStdString(json_text(Json(keys_of(answer)))));
    QCOMPARE(pieces, 1);
}

void AnswersTest::listing_failures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    const QString not_json = "the listing is not JSON";
    const QString no_array = "the listing has no links array";
    const QString no_key = "an element of links has no key text";
    // Containers around the innermost array: the object, links, an element, then `n` more.
    const auto nested = [](int n) {
        // Builds `n` arrays inside one another within an element. With the three containers around
        // them, nested(253) is 256 deep and nested(254) is 257.
        return QByteArray(R"({"links": [{"key": "a", "d": )") + QByteArray(n, '[') +
               QByteArray(n, ']') + "}]}";
    };
    QTest::newRow("status 404") << 404 << QByteArray(R"({"links": []})")
                                << "the node answered status 404";
    QTest::newRow("empty body") << 200 << QByteArray() << not_json;
    QTest::newRow("text after the object") << 200 << QByteArray(R"({"links": []} x)") << not_json;
    QTest::newRow("two objects") << 200 << QByteArray(R"({"links": []}{})") << not_json;
    QTest::newRow("cut short") << 200 << QByteArray(R"({"links": [{"key": "a"})") << not_json;
    QTest::newRow("key not UTF-8")
        << 200 << QByteArray("{\"links\": [{\"key\": \"\xff\"}]}") << not_json;
    QTest::newRow("other member not UTF-8")
        << 200 << QByteArray("{\"x\": \"\xc3\x28\", \"links\": []}") << not_json;
    // The bad element comes first in the text, yet the broken literal after it decides the
    // failure: text that is not JSON outranks a missing key.
    QTest::newRow("bad element and bad JSON")
        << 200 << QByteArray(R"({"links": [1], "x": tru})") << not_json;
    // 1e999 is beyond the range of a double, and such a number makes the whole text count as not
    // JSON, even outside `links`.
    QTest::newRow("number too large")
        << 200 << QByteArray(R"({"links": [], "n": 1e999})") << not_json;
    // An empty failure means that the listing is accepted: 256 levels is the deepest nesting
    // allowed.
    QTest::newRow("nested 256 deep") << 200 << nested(253) << QString();
    QTest::newRow("nested 257 deep") << 200 << nested(254) << not_json;
    // The limit also holds outside `links`: 256 arrays and the top-level object make 257.
    QTest::newRow("257 deep outside links")
        << 200
        << QByteArray(R"({"links": [], "d": )") + QByteArray(256, '[') + QByteArray(256, ']') + "}"
        << not_json;
    QTest::newRow("top level text") << 200 << QByteArray(R"("links")") << no_array;
    QTest::newRow("links only nested")
        << 200 << QByteArray(R"({"x": {"links": [{"key": "a"}]}})") << no_array;
    // The last `links` decides even when the earlier one was good. The next row does the same with
    // an array whose element is bad.
    QTest::newRow("links replaced by a number")
        << 200 << QByteArray(R"({"links": [{"key": "a"}], "links": 1})") << no_array;
    QTest::newRow("links replaced by a bad array")
        << 200 << QByteArray(R"({"links": [{"key": "a"}], "links": [{"key": 2}]})") << no_key;
    QTest::newRow("key replaced by a number")
        << 200 << QByteArray(R"({"links": [{"key": "a", "key": 1}]})") << no_key;
    QTest::newRow("key an object")
        << 200 << QByteArray(R"({"links": [{"key": {"key": "a"}}]})") << no_key;
    QTest::newRow("key only nested")
        << 200 << QByteArray(R"({"links": [{"m": {"key": "a"}}]})") << no_key;
    // An element must be an object; an array that merely contains the text "key" has no member of
    // that name.
    QTest::newRow("element an array")
        << 200 << QByteArray(R"({"links": [["key", "a"]]})") << no_key;
    QTest::newRow("empty element last")
        << 200 << QByteArray(R"({"links": [{"key": "a"}, {"key": "b"}, {}]})") << no_key;
    QTest::newRow("key with another case")
        << 200 << QByteArray(R"({"links": [{"Key": "a"}]})") << no_key;
}

void AnswersTest::listing_failures() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    const ListingAnswer answer = read_listing(status, body.toStdString());
    QCOMPARE(QString::fromStdString(answer.failure.description), failure);
    QCOMPARE(answer.ok, failure.isEmpty());
    const std::string in_pieces = pieces_difference(status, body.toStdString());
    QVERIFY2(in_pieces.empty(), in_pieces.c_str());
    // A failed answer carries no partial result: neither the keys read before the fault nor the
    // outline of the links may remain.
    if (!answer.ok) {
        QVERIFY(answer.keys.empty());
        QVERIFY(answer.links_outline.empty());
    }
}

// The streaming reader and a document of the whole listing give the same answer: the same
// keys, the same failure, the same trace texts, for every spelling of a listing.
void AnswersTest::listing_reads_as_a_whole_document_does_data() {
    // There is no expected column. Each body is judged by whether two readers agree on it, so a
    // row may hold good or broken text without saying which.
    QTest::addColumn<QByteArray>("body");
    const auto row = [](const char *name, const QByteArray &body) { QTest::newRow(name) << body; };
    row("compact", R"({"links":[{"key":"a/b","size":0},{"key":"c","size":12}]})");
    row("spaced", R"({"links": [{"key": "a/b", "size": 0}, {"key": "c", "size": 12}]})");
    row("every white space", "\r\n\t { \"links\"\t:\n[ {\r\"key\" :\"a\" ,\"size\": 1 } ]\n}\n ");
    // The three bytes EF BB BF are the UTF-8 byte order mark. The next two rows cut it to two
    // bytes and put a space before it.
    row("byte order mark", "\xef\xbb\xbf{\"links\": [{\"key\": \"a\"}]}");
    row("broken byte order mark", "\xef\xbb{\"links\": []}");
    row("byte order mark after space", " \xef\xbb\xbf{\"links\": []}");
    row("empty", R"({"links":[]})");
    row("empty, spaced", R"({ "links" : [ ] })");
    row("other members, key last", R"({"links":[{"size":1,"cid":"Qm","key":"a"}]})");
    row("other top-level members", R"({"v": 1, "links": [{"key": "a"}], "n": {"x": [true]}})");
    row("repeated key", R"({"links":[{"key":"a","size":2,"key":"b"}]})");
    row("repeated member", R"({"links":[{"key":"a","size":1,"size":2}]})");
    row("repeated links", R"({"links": [{"key": "a"}], "links": [{"key": "b"}]})");
    row("key not text", R"({"links":[{"key":"a"},{"key":1}]})");
    row("no key", R"({"links":[{"key":"a"},{"size":1}]})");
    row("bad element after good ones",
        R"({"links":[{"key":"a/b","size":1},{"size":2},{"key":"c"}]})");
    row("nine members",
        R"({"links":[{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"key":"k"}]})");
    row("key the ninth of nine, repeated",
        R"({"links":[{"key":"x","b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"key":"k"}]})");
    row("long texts",
        R"({"links":[{"key":"a folder of long names/and a file.txt","cid":"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"}]})");
    row("literals", R"({"links": [{"key": "a", "t": true, "f": false, "n": null}]})");
    row("nested values", R"({"links": [{"m": {"key": 1}, "key": "a", "l": [1, [], {}]}]})");
    // This number is above the signed 64-bit maximum, 9223372036854775807, but fits in an unsigned
    // one. The next two rows are the unsigned maximum and one more than it.
    row("19 digits", R"({"links":[{"key":"a","size":9999999999999999999}]})");
    row("20 digits", R"({"links":[{"key":"a","size":18446744073709551615}]})");
    row("beyond 64 bits", R"({"links":[{"key":"a","size":18446744073709551616}]})");
    row("negative", R"({"links":[{"key":"a","size":-1}]})");
    row("negative zero", R"({"links":[{"key":"a","size":-0}]})");
    // The first number is the least that a signed 64-bit integer holds, and the second is one
    // below it.
    row("most negative",
        R"({"links":[{"key":"a","s":-9223372036854775808,"t":-9223372036854775809}]})");
    row("fraction", R"({"links":[{"key":"a","size":1.5}]})");
    // 1e-400 is too small for a double, the opposite case to 1e999 two rows below.
    row("exponents", R"({"links":[{"key":"a","s":[1E2,1e+2,1e-2,-0.0,2.50e1,1e-400]}]})");
    row("leading zero", R"({"links":[{"key":"a","size":01}]})");
    row("number too large", R"({"links":[{"key":"a","size":1e999}]})");
    row("bare fraction", R"({"links":[{"key":"a","size":.5}]})");
    row("fraction without digits", R"({"links":[{"key":"a","size":1.}]})");
    row("exponent without digits", R"({"links":[{"key":"a","size":1e+}]})");
    row("plus sign", R"({"links":[{"key":"a","size":+1}]})");
    row("escapes", R"({"links":[{"key":"a\"b\\c\/d\b\f\n\r\t\u0041\u00fc\u20ac"}]})");
    row("escaped member name", R"({"links":[{"k\u0065y":"a","\u0073ize":1}]})");
    row("escaped zero", R"({"links":[{"key":"a\u0000b"}]})");
    row("surrogate pair", R"({"links":[{"key":"\ud83d\ude00 and \uD834\uDD1E"}]})");
    row("lone first half", R"({"links":[{"key":"\ud83d x"}]})");
    row("first half, then another", R"({"links":[{"key":"\ud83d\u0041"}]})");
    row("lone second half", R"({"links":[{"key":"\ude00"}]})");
    row("bad escape", R"({"links":[{"key":"a\x"}]})");
    row("short unicode escape", R"({"links":[{"key":"\u12"}]})");
    row("outside ASCII", "{\"links\":[{\"key\":\"Z\xc3\xbcrich/\xe2\x82\xac/\xf0\x9f\x98\x80\"}]}");
    row("outside ASCII in another member", "{\"links\":[{\"key\":\"a\",\"n\":\"\xc3\xbc\"}]}");
    row("outside ASCII in a name", "{\"links\":[{\"key\":\"a\",\"\xc3\xbc\":1}]}");
    row("broken UTF-8", "{\"links\":[{\"key\":\"\xc3\"}]}");
    // C0 AF spells "/" in two bytes and E0 80 AF in three. UTF-8 allows only the shortest form,
    // one byte for this character.
    row("overlong UTF-8", "{\"links\":[{\"key\":\"\xc0\xaf\"}]}");
    row("overlong three bytes", "{\"links\":[{\"key\":\"\xe0\x80\xaf\"}]}");
    // ED A0 80 would encode U+D800, a surrogate, which UTF-8 does not allow.
    row("surrogate in UTF-8", "{\"links\":[{\"key\":\"\xed\xa0\x80\"}]}");
    // These bytes would encode U+110000, one past the last character. The next row holds U+10FFFF
    // itself.
    row("beyond U+10FFFF", "{\"links\":[{\"key\":\"\xf4\x90\x80\x80\"}]}");
    row("highest character", "{\"links\":[{\"key\":\"\xf4\x8f\xbf\xbf\"}]}");
    row("DEL", "{\"links\":[{\"key\":\"a\x7f\"}]}");
    row("raw control character", "{\"links\":[{\"key\":\"a\x01\"}]}");
    // The tab is the ninth byte of the text, with eight plain bytes before it, so a scan by words
    // of eight has to find it beyond the first full word.
    row("raw tab in a long text", "{\"links\":[{\"key\":\"01234567\t89abcdef\"}]}");
    // The quote after "ab" ends the text early, which leaves cdef where a comma or a brace should
    // be.
    row("quote in a long text", R"({"links":[{"key":"0123456789ab"cdef"}]})");
    row("empty element", R"({"links":[{}]})");
    row("element not an object", R"({"links":["a"]})");
    row("trailing comma", R"({"links":[{"key":"a"},]})");
    row("trailing comma in an element", R"({"links":[{"key":"a",}]})");
    row("missing colon", R"({"links":[{"key" "a"}]})");
    row("cut short", R"({"links":[{"key":"a"})");
    row("cut in a text", R"({"links":[{"key":"a)");
    row("text after it", R"({"links":[]}x)");
    row("white space after it", "{\"links\":[]}\n");
    // The length is given because the zero byte would otherwise end the C string: twelve
    // characters of JSON and the zero make 13.
    row("a zero byte after it", QByteArray("{\"links\":[]}\0", 13));
    // The body goes on after the zero byte with 300 open arrays, deeper than the limit of 256, so
    // both readers have to treat what lies beyond a zero byte alike.
    row("deep after a zero byte", QByteArray("7\0", 2) + QByteArray(300, '['));
    row("bad literal", R"({"links":[{"key":"a","t":tru}]})");
    row("literal cut short", R"({"links":[{"key":"a","t":nul)");
    row("single quotes", R"({'links':[]})");
    row("comment", "{\"links\":[]} // done");
    row("top-level array", R"([{"key":"a"}])");
    row("top-level number", "12");
    row("nothing", "");
    row("only white space", " \n");
}

void AnswersTest::listing_reads_as_a_whole_document_does() {
    QFETCH(QByteArray, body);
    const std::string text = body.toStdString();
    const std::string difference =
        listing_difference(read_listing(200, text), read_listing_as_document(text));
    QVERIFY2(difference.empty(), difference.c_str());
    const std::string in_pieces = pieces_difference(200, text);
    QVERIFY2(in_pieces.empty(), in_pieces.c_str());
}

// Listings made at random from every shape a node could write, each read both ways: white
// space of every kind, members in any order, escapes, text beyond ASCII, numbers of every
// form, nested values, and now and then a fault.
void AnswersTest::generated_listings_read_as_a_whole_document_does() {
    // The fixed seed makes one build try the same listings on every run, so a failure can be
    // repeated.
    std::mt19937 random(2027);
    const auto pick = [&](std::initializer_list<const char *> choices) {
        return std::string(choices.begin()[random() % choices.size()]);
    };
    const auto space = [&]() {
        // Two times in three there is no white space, so compact and spaced stretches mix within
        // one listing.
        return random() % 3 ? std::string() : pick({" ", "  ", "\n", "\t", "\r\n", " \n  "});
    };
    const auto text = [&]() {
        std::string t = "\"";
        // Up to eleven fragments, each a complete character or escape. The text is therefore well
        // formed, and damage comes only from the fault put in later.
        for (unsigned i = 0, n = random() % 12; i < n; ++i)
            t += pick({"a", "b/", "/", "Z", "0", ".", " ", "\\\"", "\\\\", "\\/", "\\n", "\\u0041",
                       "\\u00e9", "\\ud83d\\ude00", "\xc3\xbc", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                       "\x7f", "~"});
        return t + "\"";
    };
    const auto number = [&]() {
        return pick({"0", "7", "42", "-3", "-0", "1.5", "2e3", "1E-2", "18446744073709551615",
                     "18446744073709551616", "-9223372036854775809", "0.000001", "123456789"});
    };
    const auto scalar = [&]() {
        switch (random() % 5) {
        case 0:
            return text();
        case 1:
            return pick({"true", "false", "null"});
        case 2:
            return "[" + space() + number() + space() + "," + space() + text() + "]";
        case 3:
            return "{" + space() + "\"k\"" + space() + ":" + space() + number() + "}";
        default:
            return number();
        }
    };
    const auto name = [&]() {
        // One of the names is "key" spelled with an escape. It can repeat an element's key or be
        // its only one, and its value may be of any kind, text or not.
        return pick({"\"size\"", "\"cid\"", "\"k\\u0065y\"", "\"x\"", "\"\xc3\xbc\""});
    };
    const auto element = [&]() {
        std::vector<std::string> members;
        // One element in twenty gets no plain "key", and about one in thirty of the others gets a
        // number for it, so the failures about keys occur among the good listings.
        if (random() % 20)
            members.push_back("\"key\"" + space() + ":" + space() +
                              (random() % 30 ? text() : number()));
        for (unsigned i = 0, n = random() % 4; i < n; ++i)
            members.push_back(name() + space() + ":" + space() + scalar());
        // Puts the key at any place among the members instead of always first.
        std::shuffle(members.begin(), members.end(), random);
        std::string e = "{" + space();
        for (size_t i = 0; i < members.size(); ++i)
            e += (i ? space() + "," + space() : std::string()) + members[i];
        return e + space() + "}";
    };
    const std::vector<std::string> faults = {"", ",", "]", "}", "\x01", "\xc3", "tru", "\"", "1."};
    for (int listing = 0; listing < 3000; ++listing) {
        std::string body = space() + "{" + space();
        if (random() % 4 == 0)
            body += "\"v\"" + space() + ":" + space() + scalar() + space() + "," + space();
        body += "\"links\"" + space() + ":" + space() + "[" + space();
        for (unsigned i = 0, n = random() % 6; i < n; ++i)
            body += (i ? space() + "," + space() : std::string()) + element();
        body += space() + "]" + space() + "}" + space();
        // One listing in ten gets a fault inserted somewhere before its last byte. It may land
        // inside a text, where some of them, such as a comma, do no harm, and the empty one
        // changes nothing.
        if (random() % 10 == 0)
            body.insert(random() % body.size(), faults[random() % faults.size()]);
        const std::string difference =
            listing_difference(read_listing(200, body), read_listing_as_document(body));
        if (!difference.empty())
            QFAIL(qPrintable(QString::fromStdString("listing " + body + ": " + difference)));
        // Pieces of 1 to 17 bytes cut through names, escapes and multi-byte characters. The result
        // is compared with the reading in one go, which has just been checked against the
        // document.
        const std::size_t piece = 1 + random() % 17;
        const std::string in_pieces =
            answers_difference(read_listing_in_pieces(200, body, piece), read_listing(200, body));
        if (!in_pieces.empty())
            QFAIL(qPrintable(QString::fromStdString("listing " + body + " in pieces of " +
                                                    std::to_string(piece) + ": " + in_pieces)));
    }
}

// The scanner looks at a text eight bytes at a time: it stops at the first byte that is not
// plain text, in each place of the word, whatever follows it, and at no plain byte.
void AnswersTest::plain_text_ends_at_each_byte_that_is_not_plain() {
    for (int byte = 0; byte < 256; ++byte) {
        // Plain bytes are 0x20 to 0x7e without the quote and the backslash. DEL and everything
        // from 0x80 up also stop the scan.
        const bool plain = byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\';
        for (int place = 0; place < 8; ++place) {
            // The bytes after the tested one are all plain or all stopping, so that what follows
            // cannot hide an earlier stop or move it.
            for (const char after : {'a', '\0', '\xff', '"', '\x7f'}) {
                char text[8];
                // The bytes before `place` stay 'a', so nothing earlier in the word can stop the
                // scan.
                std::memset(text, 'a', 8);
                text[place] = char(byte);
                std::memset(text + place + 1, after, std::size_t(7 - place));
                std::uint64_t word;
                std::memcpy(&word, text, 8);
                // A byte that is not plain is itself the stop. After a plain one the scan stops at
                // the next byte, or reports 8 when the rest is plain or there is no rest. For
                // example, 'x' in place 2 followed by quotes gives 3, and followed by 'a' gives 8.
                const unsigned expected = !plain                       ? unsigned(place)
                                          : after == 'a' || place == 7 ? 8u
                                                                       : unsigned(place) + 1;
                if (first_stop(word) != expected)
                    QFAIL(qPrintable(QString("byte %1 in place %2, then %3: %4")
                                         .arg(byte)
                                         .arg(place)
                                         .arg(int(static_cast<unsigned char>(after)))
                                         .arg(first_stop(word))));
            }
        }
    }
}

// A listing of megabytes, whose memory the reader hands back as it goes: every key, and
// the links text, as a whole document gives them; a fault at its very end still fails it.
// The same read as it arrives.
void AnswersTest::large_listing_reads_whole_data() {
    QTest::addColumn<bool>("compact");
    QTest::newRow("compact") << true;
    QTest::newRow("spaced") << false;
}

void AnswersTest::large_listing_reads_whole() {
    QFETCH(bool, compact);
    const std::string comma = compact ? "," : ", ", colon = compact ? ":" : ": ";
    // `body` is left without its closing "]}" on purpose: the cases below append different endings
    // to the same long beginning.
    std::string body = "{\"links\"" + colon + "[";
    std::vector<std::string> keys;
    // The same for both rows, since the links text has a space after each comma and colon however
    // the body was spaced.
    std::string reference = "["; // the links text, as json_text writes it
    for (int i = 0; i < 150000; ++i) {
        keys.push_back("folder" + std::to_string(i % 97) + "/a file of the sandbox number " +
                       std::to_string(i) + ".txt");
        body += (i ? comma : "") + "{\"key\"" + colon + "\"" + keys.back() + "\"" + comma +
                "\"size\"" + colon + std::to_string(i) + "}";
        reference += (i ? ", " : "") + std::string("{\"key\": \"") + keys.back() +
                     "\", \"size\": " + std::to_string(i) + "}";
    }
    reference += "]";
    const std::string whole = body + "]}";
    QVERIFY(whole.size() > (8u << 20)); // what is read is handed back 1 MiB at a time
    const ListingAnswer answer = read_listing(200, whole);
    QVERIFY(answer.ok);
    QVERIFY(keys_of(answer) == keys);
    QVERIFY(links_text(answer) == reference);
    // One more element, without a key, after 150000 good ones. The reader must still fail the
    // listing although nearly all of it has been taken in.
    const ListingAnswer spoilt = read_listing(200, body + comma + R"({"name":"x"}]})");
    QCOMPARE(QString::fromStdString(spoilt.failure.description),
             QString("an element of links has no key text"));
    // As it arrives, far ahead of the reader or just in front of it, and as libcurl hands it.
    for (const std::size_t piece : {std::size_t(16 << 10), std::size_t(1 << 20)}) {
        const ListingAnswer in_pieces = read_listing_in_pieces(200, whole, piece, false);
        QVERIFY(in_pieces.ok);
        QVERIFY(keys_of(in_pieces) == keys);
        QVERIFY(links_text(in_pieces) == reference);
        QCOMPARE(QString::fromStdString(
                     read_listing_in_pieces(200, body + comma + R"({"name":"x"}]})", piece, false)
                         .failure.description),
                 QString("an element of links has no key text"));
    }
    // A second links after the first's keys were on their way into the tree, and a large one
    // after a small one: only the last one's keys count.
    const std::string small = "\"links\"" + colon + "[{\"key\"" + colon + "\"b\"}]";
    // Closes the long array and adds a second `links` with the single key "b", which must be all
    // that remains.
    const std::string large_then_small = body + "]" + comma + small + "}";
    // substr(1) drops the opening brace of `whole`, so that its `links` becomes a second member
    // after the small one.
    const std::string small_then_large = "{" + small + comma + whole.substr(1);
    for (const std::size_t piece : {std::size_t(16 << 10), std::size_t(1 << 20)}) {
        QVERIFY(keys_of(read_listing_in_pieces(200, large_then_small, piece, false)) ==
                std::vector<std::string>{"b"});
        QVERIFY(keys_of(read_listing_in_pieces(200, small_then_large, piece, false)) == keys);
    }
    // One key longer than the reader lets the body run ahead of it.
    const std::string long_key(20 << 20, 'k');
    const ListingAnswer long_one = read_listing_in_pieces(
        200, "{\"links\":[{\"key\":\"" + long_key + "\"}]}", 64 << 10, false);
    QVERIFY(long_one.ok);
    QVERIFY(keys_of(long_one) == std::vector<std::string>{long_key});
    // And longer than the tree's builder lets the reading run ahead of it, after many keys.
    const std::string five_megabytes(5 << 20, 'k');
    // This changes `keys`, so it has to come after the comparisons above, which expect just the
    // 150000 keys.
    keys.push_back(five_megabytes);
    QVERIFY(keys_of(read_listing_in_pieces(
                200, body + comma + "{\"key\"" + colon + "\"" + five_megabytes + "\"}]}", 64 << 10,
                false)) == keys);
}

// The trace of a large listing goes out in blocks, made as the console takes them: on
// standard output it is the same text, in order, and the line after it comes after it.
void AnswersTest::long_trace_line_goes_out_whole_and_in_order() {
    std::string body = "{\"links\": [";
    for (int i = 0; i < 100000; ++i)
        body += (i ? ", " : "") + std::string("{\"key\": \"folder") + std::to_string(i % 89) +
                "/file " + std::to_string(i) + "\", \"size\": " + std::to_string(i) + "}";
    const ListingAnswer answer = read_listing(200, body + "]}");
    QVERIFY(answer.ok);
    // Calculated from the answer directly; the console's output must be exactly this, between the
    // two short lines sent before and after it.
    const std::string expected = "before\n" + links_text(answer) + "\nafter\n";
    QVERIFY(expected.size() > (4u << 20)); // many blocks
    QTemporaryFile file;
    QVERIFY(file.open());
    // Text still buffered for the real standard output has to leave before descriptor 1 is
    // changed, or it would end up in the file.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output. dup2 then puts the file in its
    // place, so that whatever writes to descriptor 1 fills the file.
    const int saved = dup(1);
    dup2(file.handle(), 1);
    console("before");
    // The line's text is made later, as the console takes it, so the keys, tree and outline it
    // needs are handed over in a shared object rather than as references into this function.
    console_line(links_line(std::make_shared<ListingTrace>(
        ListingTrace{std::make_shared<KeyTree>(answer.tree), answer.keys, answer.links_outline,
                     answer.keys_as_is})));
    console("after");
    // The descriptor has to stay on the file until the console has written everything, so this
    // waits, for up to 30 seconds, before standard output is put back.
    QVERIFY(drain_console(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    dup2(saved, 1);
    close(saved);
    // The duplicated descriptor shares its position with `file`, which is at the end after the
    // writing; reading starts from the beginning.
    file.seek(0);
    QVERIFY(file.readAll().toStdString() == expected);
}

// A listing whose reading needs more memory than the process may have: a child process with
// its address space capped reads it, and tells what it got.
void AnswersTest::listing_beyond_memory_fails_with_its_cause() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer reserves more address space than any cap leaves");
#else
    // At least 64 MiB of keys, built before the fork so that the child already has it and it
    // counts as memory in use.
    std::string body = "{\"links\":[";
    for (int i = 0; body.size() < (64u << 20); ++i)
        body += (i ? "," : "") + std::string("{\"key\":\"k") + std::to_string(i) + "\"}";
    body += "]}";
    // Carries the child's failure text back to this process, since an exit status has no room for
    // it.
    int pipe_fds[2];
    QCOMPARE(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The first number in statm is the size of the process's address space in pages, the
        // quantity that RLIMIT_AS limits.
        long pages = 0;
        std::FILE *statm = std::fopen("/proc/self/statm", "r");
        // The child's exit status tells the cases apart: 2 when the cap could not be set up, 1
        // when the listing was read after all, 0 when reading failed as it should. _exit leaves
        // without flushing stdio buffers copied from the parent or running its exit handlers.
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1)
            _exit(2);
        // Room for about what is in use now and a little: the body's copy takes some, the
        // reader's reservations for it take several times more.
        const rlim_t cap = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (96u << 20);
        // The cap is 96 MiB above the present size. A copy of the body takes about 64 of them,
        // which leaves roughly 32 for everything the reader builds.
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        const ListingAnswer answer = read_listing(200, body);
        // The description and the last trace line, joined by a line break, so that one comparison
        // in the parent covers both.
        const std::string said = answer.failure.description + "\n" +
                                 (answer.trace.empty() ? std::string() : answer.trace.back());
        [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], said.data(), said.size());
        _exit(answer.ok ? 1 : 0);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its own writing end by now. While that stayed open, read would never
    // report the end and the loop below would wait for ever.
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(got));
    ::close(pipe_fds[0]);
    int status = 0;
    // Waited for only after the pipe is drained, so the child cannot be stuck writing while the
    // parent waits for it.
    QCOMPARE(::waitpid(child, &status, 0), child);
    // False when a signal ended the child, for instance an abort after an exception that nothing
    // caught.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(QString::fromStdString(said),
             QString("the listing is too large for this computer's memory\n"
                     "request exception: the listing is too large for this computer's memory"));
#endif
}

void AnswersTest::open_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("id"); // "-" for none
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("traced"); // the failure has a "request exception:" line
    QTest::newRow("id") << 200 << QByteArray(R"({"upload_id": "u-1"})") << "u-1"
                        << "" << false;
    // The status does not decide here: an id in a 404 answer is taken as it would be from a 200.
    QTest::newRow("404 with an id") << 404 << QByteArray(R"({"upload_id": "u-2"})") << "u-2"
                                    << "" << false;
    // A null id is a failure without a trace line, unlike an id of another type in the next row,
    // which has one.
    QTest::newRow("null id") << 200 << QByteArray(R"({"upload_id": null})") << "-"
                             << "the upload_id is null" << false;
    QTest::newRow("id not text") << 200 << QByteArray(R"({"upload_id": 42})") << "-"
                                 << "the upload_id is not text" << true;
    QTest::newRow("no id") << 200 << QByteArray(R"({"result": true})") << "-"
                           << "the open answer has no upload_id" << true;
    // The failure speaks of the body, not of status 500, because read_open judges only what the
    // body holds.
    QTest::newRow("not JSON") << 500 << QByteArray("Internal Server Error") << "-"
                              << "the open answer is not a JSON object" << true;
    QTest::newRow("array") << 200 << QByteArray(R"([{"upload_id": "x"}])") << "-"
                           << "the open answer is not a JSON object" << true;
}

void AnswersTest::open() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, id);
    QFETCH(QString, failure);
    QFETCH(bool, traced);
    const OpenAnswer answer = read_open(status, body.toStdString());
    // The "-" lets one text column also stand for an absent id.
    QCOMPARE(answer.upload_id ? QString::fromStdString(*answer.upload_id) : QString("-"), id);
    // The kind is None or BadAnswer in every row; no status gives BadStatus here, in contrast to
    // the listing and part answers.
    QCOMPARE(answer.failure.kind, failure.isEmpty() ? FailureKind::None : FailureKind::BadAnswer);
    QCOMPARE(QString::fromStdString(answer.failure.description), failure);
    // The trace is derived from the description: "the upload_id is not text" must give the single
    // line "request exception: the upload_id is not text".
    const std::vector<std::string> trace =
        traced ? std::vector<std::string>{"request exception: " + failure.toStdString()}
               : std::vector<std::string>{};
    QCOMPARE(answer.trace, trace);
}

void AnswersTest::part_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("etag"); // as JSON text; empty: no record
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("trace");
    const auto exception = [](const char *d) {
        return QStringList{QString("request exception: ") + d};
    };
    QTest::newRow("etag") << 200 << QByteArray(R"({"etag": "abc"})") << QByteArray(R"("abc")")
                          << FailureKind::None << "" << QStringList();
    // A null etag is accepted and kept as null, whereas a null upload_id is a failure. The
    // expected text "null" is not empty, so the test takes this row as a success.
    QTest::newRow("null etag") << 200 << QByteArray(R"({"etag": null})") << QByteArray("null")
                               << FailureKind::None << "" << QStringList();
    // The etag may be any JSON value, and its members keep the order they came in: "b" stays ahead
    // of "a".
    QTest::newRow("object etag") << 200 << QByteArray(R"({"etag": {"b": 2, "a": 1}})")
                                 << QByteArray(R"({"b":2,"a":1})") << FailureKind::None << ""
                                 << QStringList();
    // The status is judged before the body, so a usable etag does not help. The trace is the bare
    // word "failed", without the prefix that the other failures have.
    QTest::newRow("500") << 500 << QByteArray(R"({"etag": "abc"})") << QByteArray()
                         << FailureKind::BadStatus << "the node answered status 500"
                         << QStringList{"failed"};
    QTest::newRow("no etag") << 200 << QByteArray(R"({"md5": "abc"})") << QByteArray()
                             << FailureKind::BadAnswer << "the part answer has no etag"
                             << exception("the part answer has no etag");
    QTest::newRow("not JSON") << 200 << QByteArray("ok") << QByteArray() << FailureKind::BadAnswer
                              << "the part answer is not a JSON object"
                              << exception("the part answer is not a JSON object");
}

void AnswersTest::part() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, etag);
    QFETCH(FailureKind, kind);
    QFETCH(QString, failure);
    QFETCH(QStringList, trace);
    const PartAnswer answer = read_part(status, body.toStdString());
    // Success is derived from the etag column: an empty text there means that no etag is expected
    // and the answer must not be ok.
    QCOMPARE(answer.ok, !etag.isEmpty());
    // Compared only on success, in the compact form that dump() writes, without spaces after
    // colons and commas.
    if (answer.ok)
        QCOMPARE(QByteArray::fromStdString(answer.etag.dump()), etag);
    QCOMPARE(answer.failure.kind, kind);
    QCOMPARE(QString::fromStdString(answer.failure.description), failure);
    QStringList got;
    for (const std::string &line : answer.trace)
        got << QString::fromStdString(line);
    QCOMPARE(got, trace);
}

QTEST_MAIN(AnswersTest)
#include "test_answers.moc"
