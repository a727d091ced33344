// Reads arbitrary bytes as a style sheet (rules, selectors, merged rules) and as a style attribute.
#include <cstddef>
#include <cstdint>

#include "utils/StyleSheet.h"

// Reads the same bytes three ways: as rule blocks with selectors and declarations, as bare
// declarations, and as a sheet merged into StyleRules. The first two trap when a reported span
// runs past the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* s = (const char*)data;
    const char* end = s + size;
    StyleSheetReader reader(s, size);
    while (reader.NextRuleBlock()) {
        if (reader.selector < s || reader.selector + reader.selectorLength > end) {
            __builtin_trap();
        }
        SelectorIterator selectors(reader.selector, reader.selectorLength);
        while (const SelectorItem* item = selectors.NextSelectorItem()) {
            if (item->selector + item->selectorLength > end) {
                __builtin_trap();
            }
        }
        // Declarations are drained inside the block loop, so they are read from the block
        // NextRuleBlock just entered.
        while (const StyleDeclaration* d = reader.NextDeclaration()) {
            if (d->value < s || d->value + d->valueLength > end) {
                __builtin_trap();
            }
        }
    }
    // A fresh reader starts again at the first byte and, without NextRuleBlock, takes the input as
    // a style attribute.
    StyleSheetReader inlineStyle(s, size);
    while (const StyleDeclaration* d = inlineStyle.NextDeclaration()) {
        if (d->value + d->valueLength > end) {
            __builtin_trap();
        }
    }
    StyleRules rules;
    rules.MergeStyleSheet(s, size);
    return 0;
}
