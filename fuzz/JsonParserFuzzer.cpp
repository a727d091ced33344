// Arbitrary text for the JSON reader, with a visitor that checks every path it is given and
// stops on a chosen visit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ComicBookEngine.h"
#include "utils/JsonParser.h"

namespace {

class CheckingVisitor : public JsonVisitor {
public:
    explicit CheckingVisitor(int stopAt) : stopAt(stopAt) {}
    bool Visit(const char* path, const char* value, JsonType type) override {
        if (!path || !value || type < JsonType_String || type > JsonType_Null) __builtin_trap();
        if (*path && *path != '/' && *path != '[') __builtin_trap();
        return ++visits != stopAt;
    }
    int stopAt;
    int visits = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckingVisitor visitor(data[0] == 0 ? -1 : data[0]);
    ParseJson(text.c_str(), &visitor);
    // The same text as comic-book metadata, both as JSON and as ComicInfo.xml.
    ComicInfoVisitor metadata;
    ParseJson(text.c_str(), &metadata);
    ReadComicInfoXml(text.data(), text.size(), &metadata);
    metadata.AuthorList();
    return 0;
}
