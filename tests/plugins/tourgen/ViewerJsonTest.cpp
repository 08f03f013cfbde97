#include "plugins/tourgen/ViewerJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using namespace tourgen;

std::string written(const QJsonObject& root, bool unquote)
{
    QByteArray out;
    writeJsonMembers(out, sortedMemberNames(root), root, false, unquote);
    return out.toStdString();
}

TEST(WriteJsonMembers, WritesMembersAscendingWithTheNodeIndentedByATab)
{
    const QJsonObject node{{"view", QJsonObject{{"pan", 180}}},
                           {"id", "tour"},
                           {"image", QJsonObject{{"b", 1}, {"a", QJsonArray{1, 2}}}}};
    const QJsonObject root{
        {"version", "4.2"}, {"node", node}, {"control", QJsonObject{{"mousemode", "drag"}}}};
    // Values keep the library's indented layout as it nests them in the one-member object.
    EXPECT_EQ(written(root, false), "\"control\": {\n"
                                    "        \"mousemode\": \"drag\"\n"
                                    "    },\n"
                                    "\"node\": {\n"
                                    "\t\"id\": \"tour\",\n"
                                    "\t\"image\":{\"a\":[1,2],\"b\":1},\n"
                                    "\t\"view\": {\n"
                                    "\t        \"pan\": 180\n"
                                    "\t    }\n"
                                    "},\n"
                                    "\"version\": \"4.2\"\n");
}

TEST(WriteJsonMembers, EndsANodeThatIsLastWithoutAComma)
{
    EXPECT_EQ(written(QJsonObject{{"node", QJsonObject{{"id", "a"}}}}, false),
              "\"node\": {\n\t\"id\": \"a\"\n}\n");
    EXPECT_EQ(written(QJsonObject{}, false), "");
}

TEST(UnquoteFunctionValues, LeavesBehaviourBareAndEverythingElseQuoted)
{
    struct Case
    {
        const char* name;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"handler", R"({"onclick": "function(){ a('x'); }"})", R"({"onclick": function(){ a('x'); }})"},
        {"action", R"({"func": "function(a){ b(); }", "id": "x"})",
         R"({"func": function(a){ b(); }, "id": "x"})"},
        {"two in a row", R"({"oninit": "function(){}", "onclick": "function(){}"})",
         R"({"oninit": function(){}, "onclick": function(){}})"},
        // Escapes inside the value are decoded, so the bare text is the source itself.
        {"escaped quote and backslash", R"({"onclick": "function(){ f(\"a\\\\b\"); }"})",
         R"({"onclick": function(){ f("a\\b"); }})"},
        {"line break", R"({"onclick": "function(){\n}"})", "{\"onclick\": function(){\n}}"},
        // A user text that only looks like a function stays a string.
        {"text member", R"({"text": "function(){ alert(1) }"})", R"({"text": "function(){ alert(1) }"})"},
        {"no function", R"({"onclick": "x"})", R"({"onclick": "x"})"},
        // A match at the very start has no member name before it.
        {"no name", R"(": "function(){}")", R"(": "function(){}")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unquoteFunctionValues(c.in).toStdString(), c.out);
    }
}

// Read back, a file of the script variant gives each handler's source as it was, to its last
// blank, so that a file rewritten from what was read is the file written.
TEST(RequoteFunctionValues, GivesBackTheSourcesUnquotingLeftBare)
{
    for (const char* json : {R"({"onclick": "function(){ a('x'); } ", "id": "x"})",
                             "{\n\t\"onclick\": \"function(){ b(); }  \"\n}",
                             R"({"func": "function(a){ f(\"}\"); }", "oninit": "function(){}"})"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(requoteFunctionValues(unquoteFunctionValues(json)).toStdString(), json);
    }
}

TEST(StemOfFileName, DropsTheFolderAndOnlyAShortLastExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"tour.js", "tour"},          {"a.b.c.json", "a.b.c"}, {"noextension", "noextension"},
        {"x.abcdef", "x.abcdef"},     {"x.abcde", "x"},        {"/out/dir/tour.json", "tour"},
        {"C:\\web\\pano.js", "pano"}, {"tour.jsonp", "tour"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(stemOfFileName(QString::fromUtf8(in)).toStdString(), out);
    }
}

TEST(JsSingleQuoted, KeepsTheTextInsideItsString)
{
    EXPECT_EQ(jsSingleQuoted(u"https://x.example/a?b='c'&d=\"e\"\\"),
              u"https://x.example/a?b=\\'c\\'&d=\\\"e\\\"\\\\");
    EXPECT_EQ(jsSingleQuoted(u"a\nb</script>"), u"a\\nb<\\/script>");
}

TEST(NumberFormatting, IgnoresTheLocaleAndPadsColours)
{
    EXPECT_EQ(formatFixed(0.25, 4), "0.2500");
    EXPECT_EQ(formatFixed(180.0, 4), "180.0000");
    EXPECT_EQ(formatFixed(0.7, 2), "0.70");
    EXPECT_EQ(hexColour(0x0A0B0C), "0a0b0c");
    EXPECT_EQ(hexColour(0xFFFFFF), "ffffff");
}

} // namespace
