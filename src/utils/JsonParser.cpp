// A small reading-only JSON parser that reports every scalar value with its path.
#include "utils/JsonParser.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/CodePages.h"

namespace {

// Walks JSON text once with a single pointer and hands scalars to the visitor with their paths,
// building no tree. ParseValue picks a method by the first character, and ParseArray and
// ParseObject call it again for their contents, adding to one shared path before the call and
// cutting it back after. The parse methods return false only for bad syntax or excessive depth; a
// visitor's stop travels up as true with stopped set. Values are reported as they are met, so a
// parse that fails later may already have reported some.
bool IsJsonSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    char bytes[4];
    out.append(bytes, EncodeUtf8Char(codePoint, bytes));
}

// The private parse methods expect pos at the first character of their construct and leave it just
// past the end on success. After a failure pos must not be read.
class JsonReader {
public:
    JsonReader(const char* text, JsonVisitor* visitor) : pos(text), visitor(visitor) {}

    // False on a syntax error; a stop by the visitor returns true with `stopped` set.
    bool ParseValue(int depth);
    void SkipSpace() {
        while (IsJsonSpace(*pos)) pos++;
    }

    const char* pos;
    bool stopped = false;

private:
    bool ParseString(std::string& out);
    bool ParseNumber();
    bool ParseWord(const char* word, JsonType type);
    bool ParseArray(int depth);
    bool ParseObject(int depth);
    // Returns true even on a stop, so the array and object loops must test stopped before reading
    // on.
    bool Report(const char* value, JsonType type) {
        if (!visitor->Visit(path.c_str(), value, type)) stopped = true;
        return true;
    }
    bool ReadHex4(unsigned* unit);

    JsonVisitor* visitor;
    std::string path;
};

// Stops at the first character that is not a hex digit, the terminator included, and moves pos
// only once four were read. "20AC" gives 2, 32, 522, then 8364.
bool JsonReader::ReadHex4(unsigned* unit) {
    unsigned value = 0;
    for (int i = 0; i < 4; i++) {
        int digit = HexValue(pos[i]);
        if (digit < 0) return false;
        value = value * 16 + (unsigned)digit;
    }
    pos += 4;
    *unit = value;
    return true;
}

// Opening quote at pos; leaves pos after the closing quote.
bool JsonReader::ParseString(std::string& out) {
    pos++;
    for (;;) {
        char c = *pos;
        if (c == '\0') return false;
        pos++;
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // When the text ends right after the backslash, this moves pos past the terminator. The
        // default case then fails, and no caller reads pos again.
        char escape = *pos++;
        switch (escape) {
        case '"': case '/': case '\\': out += escape; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned unit = 0;
            // A zero unit would cut the string short for whoever reads it through c_str().
            if (!ReadHex4(&unit) || unit == 0) return false;
            char16_t units[2] = {(char16_t)unit, 0};
            size_t count = 1;
            if (IsLeadSurrogate(unit) && pos[0] == '\\' && pos[1] == 'u') {
                // A surrogate pair written as two escapes stands for one character.
                const char* save = pos;
                pos += 2;
                unsigned low = 0;
                if (ReadHex4(&low) && IsTrailSurrogate(low)) {
                    units[1] = (char16_t)low;
                    count = 2;
                } else {
                    // ReadHex4 may have passed a second unit that is no trail surrogate; going
                    // back lets the loop decode it as an escape of its own.
                    pos = save;
                }
            }
            // A lone surrogate cannot be encoded: the codec puts U+FFFD in its place.
            AppendUtf8(out, DecodeUtf16Char(units, count).codePoint);
            break;
        }
        default: return false; // also the end of the text
        }
    }
}

bool JsonReader::ParseNumber() {
    const char* start = pos;
    if (*pos == '-') pos++;
    if (*pos == '0') {
        pos++;
    } else if (*pos >= '1' && *pos <= '9') {
        while (IsDigit(*pos)) pos++;
    }
    if (*pos == '.') {
        pos++;
        while (IsDigit(*pos)) pos++;
    }
    if (*pos == 'e' || *pos == 'E') {
        pos++;
        if (*pos == '+' || *pos == '-') pos++;
        while (IsDigit(*pos)) pos++;
    }
    // A digit must come last, which turns down "-", "1." and "1e+", and none may follow, which
    // turns down "012" after its leading zero.
    if (pos == start || !IsDigit(pos[-1]) || IsDigit(*pos)) return false;
    std::string text(start, pos);
    return Report(text.c_str(), JsonType_Number);
}

bool JsonReader::ParseWord(const char* word, JsonType type) {
    size_t length = strlen(word);
    if (strncmp(pos, word, length) != 0) return false;
    pos += length;
    return Report(word, type);
}

bool JsonReader::ParseArray(int depth) {
    pos++;
    SkipSpace();
    if (*pos == ']') {
        pos++;
        return true;
    }
    size_t pathLength = path.size();
    for (int index = 0;; index++) {
        char element[24];
        snprintf(element, sizeof(element), "[%d]", index);
        path += element;
        bool ok = ParseValue(depth + 1);
        // Cut back before any return, so that the next element starts again from the array's own
        // path.
        path.resize(pathLength);
        if (!ok) return false;
        if (stopped) return true;
        SkipSpace();
        if (*pos == ']') {
            pos++;
            return true;
        }
        if (*pos != ',') return false;
        pos++;
    }
}

bool JsonReader::ParseObject(int depth) {
    pos++;
    SkipSpace();
    if (*pos == '}') {
        pos++;
        return true;
    }
    size_t pathLength = path.size();
    for (;;) {
        SkipSpace();
        // Also reached after a comma, so a trailing comma before "}" fails here.
        if (*pos != '"') return false;
        std::string key;
        if (!ParseString(key)) return false;
        SkipSpace();
        if (*pos != ':') return false;
        pos++;
        // Keys are added unescaped: {"a":[1,{"b":true}]} reports "/a[0]" and "/a[1]/b".
        path += '/';
        path += key;
        bool ok = ParseValue(depth + 1);
        path.resize(pathLength);
        if (!ok) return false;
        if (stopped) return true;
        SkipSpace();
        if (*pos == '}') {
            pos++;
            return true;
        }
        if (*pos != ',') return false;
        pos++;
    }
}

bool JsonReader::ParseValue(int depth) {
    // The outermost value has depth 0, so an empty array inside 512 others still parses and one
    // level more fails.
    if (depth > kMaxJsonDepth) return false;
    SkipSpace();
    char c = *pos;
    if (c == '"') {
        std::string value;
        if (!ParseString(value)) return false;
        return Report(value.c_str(), JsonType_String);
    }
    if (c == '-' || IsDigit(c)) return ParseNumber();
    if (c == 't') return ParseWord("true", JsonType_Bool);
    if (c == 'f') return ParseWord("false", JsonType_Bool);
    if (c == 'n') return ParseWord("null", JsonType_Null);
    if (c == '[') return ParseArray(depth);
    if (c == '{') return ParseObject(depth);
    return false;
}

} // namespace

bool ParseJson(const char* text, JsonVisitor* visitor) {
    if (!text || !visitor) return false;
    if (strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    JsonReader reader(text, visitor);
    if (!reader.ParseValue(0)) return false;
    // After a stop the rest of the text is neither read nor checked.
    if (reader.stopped) return true;
    reader.SkipSpace();
    return *reader.pos == '\0';
}
