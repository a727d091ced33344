// Tree building over EPUB metadata files and hostile markup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/ArchiveFile.h"
#include "utils/MarkupTree.h"
#include "utils/TextUtils.h"

namespace {

// Parses markup with MarkupTreeBuilder and checks the linked nodes, their attributes and the
// builder's counters. Outline writes a sibling list with its children as text such as "ul(li li)",
// so a whole tree compares as one string. Node lookups then walk the same tree by full or local
// name. The tests keep each parsed buffer alive until they are done with its nodes, and free the
// wide strings that NodeAttributeValue returns.
std::string Outline(const MarkupNode* node) {
    std::string out;
    for (; node; node = node->nextSibling) {
        out += node->name ? node->name : TagNameOf(node->tag);
        if (node->firstChild) {
            out += "(" + Outline(node->firstChild) + ")";
        }
        if (node->nextSibling) {
            out += " ";
        }
    }
    return out;
}

// A new "<li>" closes the open one even through a "<p>" inside it, end tags match without regard
// to case, and stray ones are ignored. A null tree is not an error in itself: "just text" gives
// none with code 0, while broken tokens give 3 or 4.
TEST(MarkupTreeBuilder, Structure) {
    struct Case {
        const char* input;
        std::string outline; // empty: no tree
        int errorCode;
    } cases[] = {
        {"<ul><li>one<li>two</ul>", "ul(li li)", 0},
        {"<ol><li><p>x<li>y</ol>", "ol(li(p) li)", 0},
        {"<root><a/><b><br><c></c></b></root>", "root(a b(br c))", 0},
        {"<x:Root><Item></ITEM><item/></x:root>", "x:Root(Item item)", 0},
        {"<a><b></nope></b></a>", "a(b)", 0},
        {"<a></a><b></b>", "a b", 0},
        {"<a><!-- unclosed", "", 4},
        {"<a></b/>", "", 3},
        {"<a href='x>", "", 4},
        {"just text", "", 0},
    };
    for (const Case& c : cases) {
        // Parse needs a writable buffer, so each literal is copied first.
        std::string buffer = c.input;
        MarkupTreeBuilder builder;
        MarkupNode* root = builder.Parse(buffer.data(), buffer.size());
        EXPECT_EQ(root ? Outline(root) : std::string(), c.outline) << c.input;
        EXPECT_EQ(builder.errorCode, c.errorCode) << c.input;
    }
}

TEST(MarkupTreeBuilder, AttributesAreTerminatedInPlace) {
    std::string buffer = "<item id=a1 href=\"x&amp;y.html\" media-type='text/html' linear checked=yes/>";
    MarkupTreeBuilder builder;
    MarkupNode* root = builder.Parse(buffer.data(), buffer.size());
    ASSERT_TRUE(root);
    EXPECT_EQ(builder.attributeCount, 5u);
    std::vector<std::string> names;
    for (NodeAttribute* a = root->firstAttr; a; a = a->next) {
        names.push_back(std::string(a->name) + "=" + a->value);
    }
    // Reverse document order, values raw.
    std::vector<std::string> expected = {"checked=yes", "linear=linear", "media-type=text/html", "href=x&amp;y.html", "id=a1"};
    EXPECT_EQ(names, expected);
    // The name is matched in full without regard to case. The raw value is expanded only here, so
    // "x&amp;y.html" in the node becomes "x&y.html".
    WCHAR* href = NodeAttributeValue(root, "HREF");
    ASSERT_TRUE(href);
    EXPECT_EQ(std::u16string(href), u"x&y.html");
    free(href);
    EXPECT_FALSE(NodeAttributeValue(root, "hre"));
}

TEST(MarkupTreeBuilder, DeepAndWideMarkupStaysLinear) {
    std::string deep;
    for (int i = 0; i < 200000; i++) deep += "<d>";
    MarkupTreeBuilder builder;
    ASSERT_TRUE(builder.Parse(deep.data(), deep.size()));
    EXPECT_EQ(builder.elementCount, 200000u);
    std::string wide = "<r>";
    for (int i = 0; i < 200000; i++) wide += "<i/>";
    ASSERT_TRUE(builder.Parse(wide.data(), wide.size()));
    // The one "r" plus 200,000 children. The same builder parsed the deep markup before, so this
    // also shows that Parse starts its count afresh.
    EXPECT_EQ(builder.elementCount, 200001u);
    int found = 0;
    // Passing the last hit resumes the search after it; without it the search would return the
    // first "i" again and again.
    for (MarkupNode* n = builder.FindNodeByName("i"); n; n = builder.FindNodeByName("i", n)) found++;
    EXPECT_EQ(found, 200000);
    // Stray end tags and list items under deep nesting must not walk the whole path each time.
    std::string stray;
    for (int i = 0; i < 200000; i++) stray += "<d>";
    for (int i = 0; i < 200000; i++) stray += "</x></p><li>";
    stray += "</d>";
    MarkupNode* root = builder.Parse(stray.data(), stray.size());
    ASSERT_TRUE(root);
    EXPECT_EQ(builder.elementCount, 400000u);
    // The one "</d>" closed the innermost d with the chain of li inside it.
    ASSERT_TRUE(builder.current);
    // The current node is now the parent of the closed d: its first child is that innermost d,
    // whose own first child is the first li.
    EXPECT_TRUE(builder.current->NameIs("d"));
    EXPECT_TRUE(builder.current->firstChild->firstChild->NameIs("li"));
}

// The container and package files of a real EPUB, read through the archive reader.
TEST(MarkupTreeBuilder, EpubContainerAndPackage) {
    std::string path = std::string(VREL_CORPUS_DIR) + "/epub/calibre-lorem-ipsum-epub2.epub";
    std::u16string wpath = ToWideString(path);
    auto archive = OpenZipArchive(wpath.c_str(), true);
    ASSERT_GT(archive->EntryCount(), 0u);
    char* container = archive->ExtractEntryByName(u"META-INF/container.xml");
    ASSERT_TRUE(container);
    MarkupTreeBuilder builder;
    MarkupNode* root = builder.Parse(container);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->NameIs("container"));
    MarkupNode* rootfile = builder.FindNodeByName("rootfile");
    ASSERT_TRUE(rootfile);
    WCHAR* opfPath = NodeAttributeValue(rootfile, "full-path");
    ASSERT_TRUE(opfPath);
    EXPECT_EQ(std::u16string(opfPath), u"content.opf");

    char* opf = archive->ExtractEntryByName(opfPath);
    ASSERT_TRUE(opf);
    MarkupTreeBuilder package;
    ASSERT_TRUE(package.Parse(opf));
    // The local name finds "dc:title" whatever prefix the package file uses, which the full name
    // cannot do.
    MarkupNode* title = package.FindNodeByLocalName("title");
    ASSERT_TRUE(title);
    EXPECT_STREQ(title->name, "dc:title");
    EXPECT_FALSE(package.FindNodeByName("title")); // only the prefixed form is there
    int items = 0;
    bool sawCover = false;
    for (MarkupNode* n = package.FindNodeByName("item"); n; n = package.FindNodeByName("item", n)) {
        items++;
        WCHAR* href = NodeAttributeValue(n, "href");
        ASSERT_TRUE(href);
        sawCover |= std::u16string(href) == u"cover_image.jpg";
        free(href);
    }
    EXPECT_GE(items, 3);
    EXPECT_TRUE(sawCover);
    MarkupNode* itemref = package.FindNodeByName("itemref");
    ASSERT_TRUE(itemref);
    EXPECT_TRUE(itemref->parent->NameIs("spine"));
    free(opf);
    free(opfPath);
    free(container);
}

} // namespace
