// The password vrelprint reads from a file or stdin (never from its command line, which
// every user sees in the process list) and offers to encrypted documents.
#pragma once

#include <string>

#include "DocEngine.h"

class FilePasswordUI : public PasswordUI {
public:
    explicit FilePasswordUI(std::u16string password) : password(std::move(password)) {}
    ~FilePasswordUI() override;
    // Offers the password once per document; asked again, it gives up (the password was wrong).
    OwnedWStr AskPassword(const WCHAR* filePath, const uint8_t* digest, uint8_t* decryptKey,
                          bool* rememberKey) override;
    // Forgets what happened with the last document, before opening the next.
    void Reset() { asked = 0; }
    bool Rejected() const { return asked > 1; }

private:
    std::u16string password;
    int asked = 0;
};

// Reads the first line of FILE ("-": stdin) without its line end; false with a reason.
bool ReadPasswordFile(const std::string& path, std::u16string* password, std::string* reason);
// The password UI of this run (null without --password-file).
FilePasswordUI* ToolPasswordUI();
void SetToolPasswordUI(FilePasswordUI* ui);
