// Reading vrelprint's password file and offering its password to encrypted documents.
#include "PasswordFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/TextUtils.h"

FilePasswordUI::~FilePasswordUI() {
    // Do not leave the secret in freed memory.
    volatile char16_t* p = password.data();
    for (size_t i = 0; i < password.size(); i++) p[i] = 0;
}

OwnedWStr FilePasswordUI::AskPassword(const WCHAR*, const uint8_t*, uint8_t*, bool*) {
    if (++asked > 1) return nullptr;
    return CopyWStr(password.c_str());
}

bool ReadPasswordFile(const std::string& path, std::u16string* password, std::string* reason) {
    FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) {
        *reason = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int c;
    // A password is a line; a bound keeps a wrong file (a device, a huge file) from filling memory.
    while ((c = std::fgetc(file)) != EOF && c != '\n' && line.size() < 4096) line += static_cast<char>(c);
    bool failed = std::ferror(file) != 0;
    if (file != stdin) std::fclose(file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (failed) {
        *reason = "cannot read the password file " + path;
        return false;
    }
    *password = ToWideString(line);
    volatile char* p = line.data();
    for (size_t i = 0; i < line.size(); i++) p[i] = 0;
    return true;
}

static FilePasswordUI* toolPasswordUI = nullptr;

FilePasswordUI* ToolPasswordUI() { return toolPasswordUI; }
void SetToolPasswordUI(FilePasswordUI* ui) { toolPasswordUI = ui; }
