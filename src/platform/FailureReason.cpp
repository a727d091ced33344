// The per-thread failure reason of the current print request.
#include "platform/FailureReason.h"

namespace {

struct ReasonSlot {
    std::string text;
    FailureKind kind = FailureKind_None;
    bool set = false;
};
thread_local ReasonSlot reason;

}  // namespace

void BeginFailureReasons() {
    reason.text.clear();
    reason.kind = FailureKind_None;
    reason.set = false;
}

void RecordFailureReason(const std::string& text) { RecordFailure(FailureKind_Other, text); }

void RecordFailure(FailureKind kind, const std::string& text) {
    if (reason.set || text.empty()) return;
    reason.text = text;
    reason.kind = kind == FailureKind_None ? FailureKind_Other : kind;
    // A reason is shown as one line, whatever the spooler's text held.
    for (char& c : reason.text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    reason.set = true;
}

std::string LastFailureReason() { return reason.text; }

FailureKind LastFailureKind() { return reason.kind; }

IgnoredFailures::IgnoredFailures() : saved(reason.text), savedKind(reason.kind), hadReason(reason.set) {}

IgnoredFailures::~IgnoredFailures() {
    reason.text = saved;
    reason.kind = savedKind;
    reason.set = hadReason;
}
