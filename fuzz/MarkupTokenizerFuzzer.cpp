// Tokenizes arbitrary bytes and walks every attribute of every tag.
#include <cstddef>
#include <cstdint>

#include "utils/MarkupTokenizer.h"

// Drains the tokenizer and traps when a token leaves the input buffer or an attribute value ends
// past its token.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MarkupTokenizer tokenizer((const char*)data, size);
    while (MarkupToken* tok = tokenizer.NextToken()) {
        if (tok->start < (const char*)data || tok->start + tok->length > (const char*)data + size) {
            __builtin_trap();
        }
        if (tok->IsTag()) {
            tok->HasLocalName("item");
            // NextAttribute runs until null before FindAttributeLocal, so the lookup is also tried
            // on a tag whose attributes were already read.
            while (TagAttribute* attr = tok->NextAttribute()) {
                if (attr->value + attr->valueLength > tok->start + tok->length) {
                    __builtin_trap();
                }
            }
            tok->FindAttributeLocal("href");
        }
    }
    return 0;
}
