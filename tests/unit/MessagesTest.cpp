// The message catalogue, its side cache limit, and the warning box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Messages.h"
#include "platform/MessageBox.h"
#include "utils/TextUtils.h"

namespace {

const char* const kCatalogueTexts[] = {"Printing problem.", "Cannot print this file",
                                       "Printer with given name doesn't exist", "Could not obtain Printer properties",
                                       "Couldn't initialize printer", "Warning"};

TEST(MessagesTest, CatalogueTextsAreConvertedOnceAndShared) {
    const WCHAR* first = LookupMessage("Printing problem.");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(SameText(first, u"Printing problem."));
    // Another copy of the same bytes is the same message.
    std::string copy = "Printing problem.";
    EXPECT_EQ(LookupMessage(copy.c_str()), first);
    for (const char* text : kCatalogueTexts) EXPECT_EQ(ToUtf8String(LookupMessage(text)), text);
}

TEST(MessagesTest, SixtyFifthUnknownTextIsMissingTranslation) {
    // Catalogue texts never take a side slot, however often they are asked for.
    for (int round = 0; round < 100; round++)
        for (const char* text : kCatalogueTexts) LookupMessage(text);
    // Texts outside the catalogue are keyed by address: keep them alive for the process.
    static std::vector<std::string>* texts = new std::vector<std::string>();
    texts->reserve(80);
    const WCHAR* kept = nullptr;
    const char* keptAddress = nullptr;
    int accepted = 0;
    for (;;) {
        ASSERT_LT(texts->size(), 70u) << "the side cache does not end";
        texts->push_back("uncatalogued message " + std::to_string(texts->size()) + " \xC3\xA9");
        const WCHAR* converted = LookupMessage(texts->back().c_str());
        if (SameText(converted, u"missing translation")) break;
        ASSERT_EQ(ToUtf8String(converted), texts->back());
        accepted++;
        if (!kept) {
            kept = converted;
            keptAddress = texts->back().c_str();
        }
    }
    // Nothing else in the program looks up texts outside the catalogue, so all 64 slots
    // were free when this test began.
    EXPECT_EQ(accepted, 64);
    texts->push_back("one more");
    EXPECT_TRUE(SameText(LookupMessage(texts->back().c_str()), u"missing translation"));
    // Texts already in the side cache still come back, as the same object.
    ASSERT_NE(keptAddress, nullptr);
    EXPECT_EQ(LookupMessage(keptAddress), kept);
    EXPECT_TRUE(SameText(LookupMessage("Couldn't initialize printer"), u"Couldn't initialize printer"));
}

std::u16string lastCaption, lastText;
UINT lastType = 0;
void CaptureBox(const WCHAR* caption, const WCHAR* text, UINT type) {
    lastCaption = caption ? caption : u"(null)";
    lastText = text ? text : u"(null)";
    lastType = type;
}

TEST(MessagesTest, WarningBoxCaptions) {
    SetMessageBoxSink(CaptureBox);
    EXPECT_EQ(ShowWarningBox(nullptr, u"Cannot print this file", nullptr), IDOK);
    EXPECT_EQ(lastCaption, u"Warning");
    EXPECT_EQ(lastText, u"Cannot print this file");
    EXPECT_EQ(lastType & MB_ICONWARNING, static_cast<UINT>(MB_ICONWARNING));
    ShowWarningBox(nullptr, u"x", LookupMessage("Printing problem."));
    EXPECT_EQ(lastCaption, u"Printing problem.");
    SetMessageBoxSink(nullptr);
}

TEST(MessagesTest, MessageBoxWritesOneLineToStderr) {
    const struct {
        const char16_t* caption;
        const char16_t* text;
        const char* line;
    } cases[] = {
        // A caption that ends its sentence is not followed by a colon.
        {u"Printing problem.", u"Couldn't initialize\nprinter", "Printing problem. Couldn't initialize printer\n"},
        {u"Warning", u"Cannot print this file", "Warning: Cannot print this file\n"},
        {u"Really?", u"Yes", "Really? Yes\n"},
        {u"", u"Just the text", "Just the text\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxW(nullptr, c.text, c.caption, MB_ICONWARNING), IDOK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
