// vrelprint --list-printers: the CUPS destinations and the built-in PDF printer with what
// each offers, read through the spooler calls the print path uses.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "platform/PrinterCapabilities.h"
#include "platform/Spooler.h"

namespace {

// Describes printers on stdout by asking the Windows-style spooler calls, which take and return
// UTF-16, while the names are held and printed here as UTF-8. The flag registered at the end runs
// ListPrinters, which settles on one named printer or goes through the enumerated ones and hands
// each name to ListPrinter. That opens the printer to see whether it answers, then prints its
// model, device and capabilities, with FixedNames and Joined turning the paper and bin lists into
// single lines.
std::string FromWide(const WCHAR* text) { return SpoolerUtf8FromWide(text); }

// Asks twice: without a buffer for the number of names, then with one for the names themselves.
// They come as cells of width characters laid end to end. A failure, or a second count unlike the
// first, gives an empty list.
std::vector<std::string> FixedNames(const std::u16string& device, WORD capability, size_t width) {
    std::vector<std::string> names;
    int count = DeviceCapabilitiesW(device.c_str(), nullptr, capability, nullptr, nullptr);
    if (count <= 0) return names;
    std::vector<WCHAR> buffer((size_t)count * width + 1, 0);
    if (DeviceCapabilitiesW(device.c_str(), nullptr, capability, buffer.data(), nullptr) != count) return names;
    for (int i = 0; i < count; i++) {
        // The whole cell is copied and then cut at its first null, because a name that fills its
        // cell has no terminator and would otherwise run on into the next. With a width of 24,
        // name 2 starts at character 48.
        std::u16string name(&buffer[(size_t)i * width], width);
        size_t end = name.find(u'\0');
        if (end != std::u16string::npos) name.resize(end);
        names.push_back(FromWide(name.c_str()));
    }
    return names;
}

std::string Joined(const std::vector<std::string>& items) {
    if (items.empty()) return "none";
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Prints one printer; false when it does not answer.
bool ListPrinter(const std::string& name, bool isDefault) {
    std::u16string wide = SpoolerWideFromUtf8(name);
    std::printf("%s%s\n", name.c_str(), isDefault ? " (default)" : "");
    HANDLE printer = nullptr;
    // Opening is the test of whether the printer answers. When it fails there is no handle to
    // close.
    if (!OpenPrinterW(wide.data(), &printer, nullptr)) {
        std::printf("  not answering\n");
        return false;
    }
    DWORD needed = 0;
    // This call only fetches the size needed, and its failure is expected.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> block(needed);
    // The block holds the structure followed by the strings it points to, so a usable size is
    // larger than the structure alone; 0 from a failed query is ruled out as well. The strings are
    // read while the block is alive.
    if (needed > sizeof(PRINTER_INFO_2W) && GetPrinterW(printer, 2, block.data(), needed, &needed)) {
        const PRINTER_INFO_2W* info = (const PRINTER_INFO_2W*)block.data();
        std::string model = FromWide(info->pDriverName), uri = FromWide(info->pPortName);
        if (!model.empty()) std::printf("  model: %s\n", model.c_str());
        if (!uri.empty()) std::printf("  device: %s\n", uri.c_str());
    }
    ClosePrinter(printer);
    std::vector<std::string> papers = FixedNames(wide, DC_PAPERNAMES, CCHPAPERNAME);
    std::vector<std::string> bins = FixedNames(wide, DC_BINNAMES, CCHBINNAME);
    // Zeros stay in place when the query writes nothing, and the line then reads "0 dpi".
    LONG resolution[2] = {0, 0};
    DeviceCapabilitiesW(wide.c_str(), nullptr, DC_ENUMRESOLUTIONS, (LPWSTR)resolution, nullptr);
    std::printf("  papers: %s\n", Joined(papers).c_str());
    std::printf("  bins: %s\n", Joined(bins).c_str());
    // Comparing with 1 makes a failed query (-1) read as "no", here and for colour.
    std::printf("  duplex: %s\n", DeviceCapabilitiesW(wide.c_str(), nullptr, DC_DUPLEX, nullptr, nullptr) == 1 ? "yes" : "no");
    std::printf("  colour: %s\n",
                DeviceCapabilitiesW(wide.c_str(), nullptr, DC_COLORDEVICE, nullptr, nullptr) == 1 ? "yes" : "no");
    // 600 by 600 prints as "600 dpi", 600 by 1200 as "600x1200 dpi".
    if (resolution[0] == resolution[1]) {
        std::printf("  resolution: %d dpi\n", (int)resolution[0]);
    } else {
        std::printf("  resolution: %dx%d dpi\n", (int)resolution[0], (int)resolution[1]);
    }
    std::printf("  copies: up to %d\n", DeviceCapabilitiesW(wide.c_str(), nullptr, DC_COPIES, nullptr, nullptr));
    return true;
}

// Every printer, or the one given with -p (a URI is not listed by the scheduler).
int ListPrinters(CLI::App& app) {
    std::string only;
    if (CLI::Option* option = app.get_option_no_throw("--printer")) {
        // CLI11 runs this flag's callback after it has read the whole command line, so -p counts
        // whether it stands before or after --list-printers.
        if (option->count() > 0) only = option->as<std::string>();
    }
    WCHAR defaultName[1024];
    DWORD count = 1024;
    // Without a default printer the name stays empty, and no listed printer is marked as the
    // default.
    std::string defaultPrinter = GetDefaultPrinterW(defaultName, &count) ? FromWide(defaultName) : std::string();
    // For a single printer, not answering is the result and gives status 1; in the full list it is
    // just a line, and the loop goes on.
    if (!only.empty()) return ListPrinter(only, only == defaultPrinter) ? 0 : 1;
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer.data(), needed, &needed,
                       &returned))
        return 1;
    // The name pointers lead into buffer, which therefore has to outlive the loop.
    const PRINTER_INFO_4W* infos = (const PRINTER_INFO_4W*)buffer.data();
    for (DWORD i = 0; i < returned; i++) {
        std::string name = FromWide(infos[i].pPrinterName);
        ListPrinter(name, name == defaultPrinter);
    }
    std::fflush(stdout);
    return 0;
}

CommandRegistration listPrinters([](CLI::App& app, int* exitStatus) {
    app.add_flag_callback(
        "--list-printers",
        [&app, exitStatus]() {
            *exitStatus = ListPrinters(app);
            // Nothing else to do in this run; an exception is CLI11's way to stop with a status.
            if (*exitStatus == 0) throw CLI::Success();
            // The exception carries the non-zero status out of the parse.
            throw CLI::RuntimeError(*exitStatus);
        },
        "List the printers (CUPS destinations and the built-in PDF printer) with their papers, bins, duplex, "
        "colour and resolution; with -p, only that printer");
});

}  // namespace
