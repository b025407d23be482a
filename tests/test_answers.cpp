// The readers of the nodes' answers, on their own (the sign-in and node list answers are
// read end to end in test_login).
#include <QtTest>

#include "app/answers.h"

class AnswersTest : public QObject {
    Q_OBJECT
  private slots:
    void listing_data();
    void listing();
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
    QTest::newRow("status 404") << 404 << QByteArray(R"({"links": []})") << false << QStringList();
    QTest::newRow("not JSON") << 200 << QByteArray("nope") << false << QStringList();
    QTest::newRow("no links") << 200 << QByteArray(R"({"keys": []})") << false << QStringList();
    QTest::newRow("links not an array")
        << 200 << QByteArray(R"({"links": {"key": "a"}})") << false << QStringList();
    QTest::newRow("top level array")
        << 200 << QByteArray(R"([{"key": "a"}])") << false << QStringList();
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
    for (const std::string &k : answer.keys)
        got << QString::fromStdString(k);
    QCOMPARE(got, keys);
    QCOMPARE(answer.failure.empty(), ok);
}

void AnswersTest::open_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("id"); // "-" for none
    QTest::addColumn<bool>("null_id");
    QTest::newRow("id") << 200 << QByteArray(R"({"upload_id": "u-1"})") << "u-1" << false;
    QTest::newRow("404 with an id")
        << 404 << QByteArray(R"({"upload_id": "u-2"})") << "u-2" << false;
    QTest::newRow("null id") << 200 << QByteArray(R"({"upload_id": null})") << "-" << true;
    QTest::newRow("id not text") << 200 << QByteArray(R"({"upload_id": 42})") << "-" << false;
    QTest::newRow("no id") << 200 << QByteArray(R"({"result": true})") << "-" << false;
    QTest::newRow("not JSON") << 500 << QByteArray("Internal Server Error") << "-" << false;
    QTest::newRow("array") << 200 << QByteArray(R"([{"upload_id": "x"}])") << "-" << false;
}

void AnswersTest::open() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, id);
    QFETCH(bool, null_id);
    const OpenAnswer answer = read_open(status, body.toStdString());
    QCOMPARE(answer.upload_id ? QString::fromStdString(*answer.upload_id) : QString("-"), id);
    QCOMPARE(answer.null_id, null_id);
    QCOMPARE(answer.failure.empty(), id != "-" || null_id);
}

void AnswersTest::part_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("etag"); // as JSON text
    QTest::addColumn<bool>("bad_status");
    QTest::newRow("etag") << 200 << QByteArray(R"({"etag": "abc"})") << true
                          << QByteArray(R"("abc")") << false;
    QTest::newRow("null etag") << 200 << QByteArray(R"({"etag": null})") << true
                               << QByteArray("null") << false;
    QTest::newRow("object etag") << 200 << QByteArray(R"({"etag": {"b": 2, "a": 1}})") << true
                                 << QByteArray(R"({"b":2,"a":1})") << false;
    QTest::newRow("500") << 500 << QByteArray(R"({"etag": "abc"})") << false << QByteArray()
                         << true;
    QTest::newRow("no etag") << 200 << QByteArray(R"({"md5": "abc"})") << false << QByteArray()
                             << false;
    QTest::newRow("not JSON") << 200 << QByteArray("ok") << false << QByteArray() << false;
}

void AnswersTest::part() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QByteArray, etag);
    QFETCH(bool, bad_status);
    const PartAnswer answer = read_part(status, body.toStdString());
    QCOMPARE(answer.ok, ok);
    QCOMPARE(answer.bad_status, bad_status);
    if (ok)
        QCOMPARE(QByteArray::fromStdString(answer.etag.dump()), etag);
}

QTEST_MAIN(AnswersTest)
#include "test_answers.moc"
