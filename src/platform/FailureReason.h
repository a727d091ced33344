// Why the current print request failed, in words a user can act on: one text per thread.
#pragma once

#include <string>

// A request (printing one file) runs on its caller's thread from start to end, so each
// thread keeps its own reason and concurrent requests never see each other's.
//
// The first reason recorded since BeginFailureReasons is the one kept: the deepest layer
// sees the cause first ("the printer at ipp://... refused the job: ..."), and what goes
// wrong afterwards (the cancel, the driver's "job failed") is a consequence. Callers higher
// up may therefore record a general reason after every failure; it only shows when nothing
// below said more.

// What the kept reason is about, for callers that act on it (a tool's exit status). The
// kinds about the document come from opening it; everything else is FailureKind_Other.
enum FailureKind {
    FailureKind_None = 0,       // nothing failed
    FailureKind_Other,          // the printer, the output, a page, the settings...
    FailureKind_NoSuchFile,     // the document is not there
    FailureKind_Unreadable,     // it is there but cannot be read
    FailureKind_Unsupported,    // no engine reads its format
    FailureKind_Damaged,        // its format is known, but it does not open
    FailureKind_NeedsPassword,  // it is encrypted, and no password or a wrong one was given
};

// Starts a request: forgets the reason of the one before.
void BeginFailureReasons();
// Records why the request failed (UTF-8, one line, no trailing full stop needed).
void RecordFailureReason(const std::string& text);
// The same, saying what kind of failure it is.
void RecordFailure(FailureKind kind, const std::string& text);
// The reason kept since BeginFailureReasons; empty when nothing failed.
std::string LastFailureReason();
// The kind of that reason; FailureKind_None when nothing failed.
FailureKind LastFailureKind();

// For code that tries something it can do without (asking for a default printer, probing a
// scheduler): whatever fails inside the scope is forgotten when the scope ends.
class IgnoredFailures {
public:
    IgnoredFailures();
    ~IgnoredFailures();
    IgnoredFailures(const IgnoredFailures&) = delete;
    IgnoredFailures& operator=(const IgnoredFailures&) = delete;

private:
    std::string saved;
    FailureKind savedKind;
    bool hadReason;
};
