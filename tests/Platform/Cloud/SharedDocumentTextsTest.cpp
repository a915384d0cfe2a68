// Decoders share each member name and short text of a document between its records: the texts
// must come back exactly as given whatever meets in the shared slots, and the decoded maps stay
// as they were.

#include "Platform/Cloud/DocumentValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

TEST(SharedDocumentTexts, GivesBackEveryTextAsGiven)
{
    // More names than slots, so some share a slot; and the ones a slot might confuse.
    std::vector<QString> names = {QString(),
                                  QStringLiteral(""),
                                  QStringLiteral("id"),
                                  QStringLiteral("ID"),
                                  QStringLiteral("Id"),
                                  QStringLiteral("id "),
                                  QStringLiteral("naïve"),
                                  QStringLiteral("名前"),
                                  QString(32, QLatin1Char('x')),
                                  QString(33, QLatin1Char('x')),
                                  QString(200, QLatin1Char('y'))};
    for (int i = 0; i < 300; ++i)
        names.push_back(QStringLiteral("field%1").arg(i));

    SharedDocumentTexts shared;
    for (int round = 0; round < 3; ++round) {
        for (const QString &name : names) {
            const QString given = shared.shared(QString(name));
            EXPECT_EQ(given, name);
            EXPECT_EQ(given.isNull(), name.isNull()) << name.toStdString();
        }
    }
}

TEST(SharedDocumentTexts, RecordsOfADecodedListShareTheirTextsAndKeepTheirValues)
{
    const QByteArray json = R"([
        {"id": "a", "startTime": 1, "name": "first", "days": [1, 2], "repeat": "weekly"},
        {"id": "b", "startTime": 2.5, "name": "second", "days": [], "repeat": "weekly"},
        {"id": "c", "nested": {"id": "d", "name": "inner"}}
    ])";
    const DocumentValue list = DocumentValue::fromJson(QJsonDocument::fromJson(json).array());
    ASSERT_NE(list.list(), nullptr);
    ASSERT_EQ(list.list()->size(), 3u);
    const DocumentMap &first = *list.list()->at(0).map();
    const DocumentMap &second = *list.list()->at(1).map();
    const DocumentMap &third = *list.list()->at(2).map();

    EXPECT_EQ(first.at(QStringLiteral("name")), DocumentValue("first"));
    EXPECT_EQ(second.at(QStringLiteral("name")), DocumentValue("second"));
    EXPECT_EQ(first.at(QStringLiteral("startTime")), DocumentValue(1));
    EXPECT_EQ(second.at(QStringLiteral("startTime")), DocumentValue(2.5));
    EXPECT_EQ(third.at(QStringLiteral("nested")),
              DocumentValue(DocumentMap{{QStringLiteral("id"), "d"}, {QStringLiteral("name"), "inner"}}));
    EXPECT_EQ(DocumentValue::toJson(first), QJsonDocument::fromJson(json).array().at(0).toObject());

    // One text for a name that stands in every record, and for a value that repeats.
    EXPECT_EQ(first.at(QStringLiteral("repeat")).toText()->constData(),
              second.at(QStringLiteral("repeat")).toText()->constData());
    EXPECT_EQ(first.find(QStringLiteral("id"))->first.constData(),
              second.find(QStringLiteral("id"))->first.constData());
    EXPECT_EQ(first.find(QStringLiteral("id"))->first.constData(),
              third.at(QStringLiteral("nested")).map()->find(QStringLiteral("id"))->first.constData());
}

} // namespace
