// A small reading-only JSON parser that reports every scalar value with its path.
#pragma once

#include <cstddef>

enum JsonType {
    JsonType_String = 0,
    JsonType_Number = 1, // the value is the number's text
    JsonType_Bool = 2,   // "true" or "false"
    JsonType_Null = 3,   // "null"
};

// Paths look like "/ComicBookInfo/1.0/credits[0]/person": "/" and a key per object member,
// "[k]" per array element. Values are NUL-terminated UTF-8.
class JsonVisitor {
public:
    virtual ~JsonVisitor() = default;
    // True to go on, false to stop the reader (a stop is not a failure).
    virtual bool Visit(const char* path, const char* value, JsonType type) = 0;
};

// Parses one value from NUL-terminated UTF-8 text. True when the value parsed and either
// the visitor stopped the reader or only white space follows it.
bool ParseJson(const char* text, JsonVisitor* visitor);

// Nesting deeper than this fails instead of exhausting the stack.
constexpr int kMaxJsonDepth = 512;
