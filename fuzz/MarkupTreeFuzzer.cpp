// Builds a tree from arbitrary bytes and reads every element's attributes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "utils/MarkupTree.h"

// Parses a private copy of the input, then looks up elements by name and follows the tree's links,
// freeing each attribute value it is handed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> buffer(data, data + size);
    // The extra zero ends the text; Parse is still given the length without it.
    buffer.push_back(0);
    MarkupTreeBuilder builder;
    if (!builder.Parse(buffer.data(), size)) {
        return 0;
    }
    for (MarkupNode* n = builder.FindNodeByLocalName("item"); n; n = builder.FindNodeByLocalName("item", n)) {
        free(NodeAttributeValue(n, "href"));
    }
    size_t count = 0;
    for (MarkupNode* n = builder.root; n; n = n->firstChild ? n->firstChild : n->nextSibling) {
        for (NodeAttribute* a = n->firstAttr; a; a = a->next) {
            free(NodeAttributeValue(n, a->name));
        }
        // A cycle in the links would exceed elementCount and trap instead of looping forever.
        if (++count > builder.elementCount) {
            __builtin_trap();
        }
    }
    return 0;
}
