// The per-thread failure reason of the current print request.
#include "platform/FailureReason.h"

namespace {

struct ReasonSlot {
    std::string text;
    bool set = false;
};
thread_local ReasonSlot reason;

}  // namespace

void BeginFailureReasons() {
    reason.text.clear();
    reason.set = false;
}

void RecordFailureReason(const std::string& text) {
    if (reason.set || text.empty()) return;
    reason.text = text;
    // A reason is shown as one line, whatever the spooler's text held.
    for (char& c : reason.text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    reason.set = true;
}

std::string LastFailureReason() { return reason.text; }

IgnoredFailures::IgnoredFailures() : saved(reason.text), hadReason(reason.set) {}

IgnoredFailures::~IgnoredFailures() {
    reason.text = saved;
    reason.set = hadReason;
}
