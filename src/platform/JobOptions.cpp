// Job options parsed by libcups, so that quoting and "no" prefixes mean what they mean to lp.
#include "platform/JobOptions.h"

#include <strings.h>

#include <mutex>

#include "platform/CupsApi.h"

// Parses option text through libcups into plain JobOption copies, looks options up by name, and
// keeps one process-wide list of extra options behind a mutex. The strings are copied before
// cupsFreeOptions releases them.
std::vector<JobOption> ParseJobOptions(const std::string& text) {
    cups_option_t* options = nullptr;
    int count = cupsParseOptions(text.c_str(), 0, &options);
    std::vector<JobOption> result;
    for (int i = 0; i < count; i++) result.push_back({options[i].name, options[i].value ? options[i].value : ""});
    cupsFreeOptions(count, options);
    return result;
}

std::string FindJobOption(const std::vector<JobOption>& options, const char* name, const std::string& fallback) {
    for (const JobOption& option : options) {
        // The first match wins when a name is repeated.
        if (strcasecmp(option.name.c_str(), name) == 0) return option.value;
    }
    return fallback;
}

namespace {
std::mutex extraOptionsLock;
std::vector<JobOption> extraOptions;
}  // namespace

void SetExtraJobOptions(const std::vector<JobOption>& options) {
    std::lock_guard<std::mutex> hold(extraOptionsLock);
    extraOptions = options;
}

std::vector<JobOption> ExtraJobOptions() {
    // Returns a copy made under the lock, so callers can iterate while another thread replaces the
    // list.
    std::lock_guard<std::mutex> hold(extraOptionsLock);
    return extraOptions;
}
