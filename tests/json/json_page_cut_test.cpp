#include "main/test_registry.h"
#include "utils/json/json_page_cut.h"

#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// The page's list is found wherever the service puts it and cut to its head; nothing else of the reply
// changes.
class JsonPageCutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cutsThePagesList_data();
    void cutsThePagesList();
};

void JsonPageCutTest::cutsThePagesList_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("maxItems");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("dropped");
    QTest::newRow("bare list") << R"([1,2,3,4])" << 2 << R"([1,2])" << 2;
    QTest::newRow("result list") << R"({"code":0,"result":[1,2,3],"success":true})" << 1
                                 << R"({"code":0,"result":[1],"success":true})" << 2;
    QTest::newRow("result items") << R"({"result":{"page":1,"items":[3,2,1],"total":3}})" << 2
                                  << R"({"result":{"page":1,"items":[3,2],"total":3}})" << 1;
    QTest::newRow("result Items") << R"({"result":{"Items":[1,2,3]}})" << 1 << R"({"result":{"Items":[1]}})"
                                  << 2;
    QTest::newRow("page map") << R"({"items":[1,2,3],"hasMore":true})" << 2
                              << R"({"items":[1,2],"hasMore":true})" << 1;
    QTest::newRow("within the page") << R"({"result":{"items":[1,2]}})" << 2
                                     << R"({"result":{"items":[1,2]}})" << 0;
    QTest::newRow("no list") << R"({"result":{"items":"many"}})" << 1 << R"({"result":{"items":"many"}})"
                             << 0;
    QTest::newRow("null result") << R"({"result":null,"items":[1,2]})" << 1
                                 << R"({"result":null,"items":[1,2]})" << 0;
    QTest::newRow("no page asked") << R"([1,2,3])" << 0 << R"([1,2,3])" << 0;
}

void JsonPageCutTest::cutsThePagesList() {
    QFETCH(QString, reply);
    QFETCH(int, maxItems);
    QFETCH(QString, expected);
    QFETCH(int, dropped);
    Json json = Json::parse(reply.toStdString());
    QCOMPARE(int(JsonPageCut::cut(json, maxItems)), dropped);
    QCOMPARE(QString::fromStdString(json.dump()), expected);
}

PELORA_TEST_GUILESS_MAIN(JsonPageCutTest)
#include "json_page_cut_test.moc"
