// The JSON reader: the paths and types it reports, what it refuses, and stopping early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/JsonParser.h"

namespace {

// Records every visit as "path=value:type"; stops after `stopAfter` visits when set.
class RecordingVisitor : public JsonVisitor {
public:
    // A negative count means the visitor never stops the parser.
    explicit RecordingVisitor(int stopAfter = -1) : stopAfter(stopAfter) {}
    bool Visit(const char* path, const char* value, JsonType type) override {
        visits.push_back(std::string(path) + "=" + value + ":" + std::to_string((int)type));
        // The visit is recorded before the count is tested, so the one that stops the parser is
        // also in the list: with stopAfter 2, the second call returns false and visits holds two
        // entries.
        return stopAfter < 0 || (int)visits.size() < stopAfter;
    }
    std::vector<std::string> visits;
    int stopAfter;
};

// The number after the last colon is the JsonType: 0 for strings, 1 for numbers, 2 for true and
// false, 3 for null. A value at the root has an empty path, and empty objects and arrays cause no
// visit. Numbers arrive as written, strings with their escapes decoded to UTF-8; half a surrogate
// pair becomes U+FFFD.
TEST(ParseJson, ReportsPathsAndValueTypes) {
    struct Case {
        const char* json;
        std::vector<std::string> visits;
    } cases[] = {
        {"\"text\"", {"=text:0"}},
        {"{\"a\":{\"b\":[1,\"x\",true,false,null]}}",
         {"/a/b[0]=1:1", "/a/b[1]=x:0", "/a/b[2]=true:2", "/a/b[3]=false:2", "/a/b[4]=null:3"}},
        {"{\"ComicBookInfo/1.0\":{\"credits\":[{\"person\":\"Ann\",\"primary\":true}]}}",
         {"/ComicBookInfo/1.0/credits[0]/person=Ann:0", "/ComicBookInfo/1.0/credits[0]/primary=true:2"}},
        // Path parts are cut back after each member and element.
        {"[[1,2],[3]]", {"[0][0]=1:1", "[0][1]=2:1", "[1][0]=3:1"}},
        {"{\"a\":1,\"b\":{\"c\":2},\"d\":3}", {"/a=1:1", "/b/c=2:1", "/d=3:1"}},
        {"{}", {}},
        {" [ ] ", {}},
        {"\xEF\xBB\xBF{\"k\":\"v\"}", {"/k=v:0"}},
        {" \t\r\n{ \"k\" : -0.5e+10 } \n", {"/k=-0.5e+10:1"}},
        {"[0, -12, 3.25, 1E9, 2e-3]", {"[0]=0:1", "[1]=-12:1", "[2]=3.25:1", "[3]=1E9:1", "[4]=2e-3:1"}},
        // Escapes, in values and in keys.
        {"\"q\\\" s\\/ b\\\\ \\b\\f\\n\\r\\t\"", {"=q\" s/ b\\ \b\f\n\r\t:0"}},
        {"{\"k\\u0041\":\"\\u00e9\\u20AC\"}", {"/kA=\xC3\xA9\xE2\x82\xAC:0"}},
        {"\"\\ud83d\\ude00\"", {"=\xF0\x9F\x98\x80:0"}},
        {"\"\\ud83dx\"", {"=\xEF\xBF\xBDx:0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        RecordingVisitor visitor;
        EXPECT_TRUE(ParseJson(c.json, &visitor));
        EXPECT_EQ(visitor.visits, c.visits);
    }
}

// Only the result is checked, because a visitor may already have received values before the parser
// reaches the error, as in "[1,]".
TEST(ParseJson, RefusesMalformedText) {
    const char* cases[] = {
        "", "   ", "x", "{", "[", "[1,", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{a:1}", "{\"a\":1,}", "[1,]",
        "\"open", "\"bad \\x escape\"", "\"\\u12\"", "\"\\u0000\"", "\"ends in backslash\\",
        "01", "1.", "-", "1e", "1e+", "-x", ".5",
        "tru", "nul", "falsey",
        "{} {}", "[1] x", "\"a\"\"b\"",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        RecordingVisitor visitor;
        EXPECT_FALSE(ParseJson(json, &visitor));
    }
}

TEST(ParseJson, StopByTheVisitorIsNotAFailure) {
    // Whatever follows the stop is never read, malformed or not.
    RecordingVisitor visitor(2);
    EXPECT_TRUE(ParseJson("{\"a\":1,\"b\":2,\"c\":3, garbage", &visitor));
    EXPECT_EQ(visitor.visits, (std::vector<std::string>{"/a=1:1", "/b=2:1"}));

    // Without a stop, text after the closing bracket is refused, as "[1] x" is above.
    RecordingVisitor first(1);
    EXPECT_TRUE(ParseJson("[\"x\"] trailing", &first));
    EXPECT_EQ(first.visits.size(), 1u);
}

TEST(ParseJson, DeepNestingFailsWithoutExhaustingTheStack) {
    // This text is never closed and so is malformed anyway; what matters is that the call returns
    // instead of overflowing the stack. The 100 levels below must still be accepted.
    std::string deep(200000, '[');
    RecordingVisitor visitor;
    EXPECT_FALSE(ParseJson(deep.c_str(), &visitor));
    std::string fine = std::string(100, '[') + "1" + std::string(100, ']');
    EXPECT_TRUE(ParseJson(fine.c_str(), &visitor));
    EXPECT_FALSE(ParseJson(nullptr, &visitor));
}

} // namespace
