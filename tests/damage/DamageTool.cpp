// vrel-damage: runs damaged copies of documents in watched child processes and tabulates what became of them.
//
//   vrel-damage run --scratch DIR [--format NAME] [--sample N] [--damage NAME] [--skip RESULTS]
//                   [--timeout SECONDS] FILE...
//       every damage of every FILE (or N of them, picked with a fixed seed, or the one named
//       like "flip@1855^c4"), one forked child per copy; one result line per copy on
//       standard output, its first field the format (by default the name of the file's folder);
//       copies that have a line in RESULTS already (an interrupted run) are left out
//   vrel-damage one FILE         runs one (already damaged) file in this process
//   vrel-damage table RESULTS... the table of counts per format; fails when any copy crashed,
//                                hung or drew a sanitizer report
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DamageCase.h"

namespace fs = std::filesystem;

namespace {

// One copy to make and run. The original's bytes are not held here but looked up by path in
// RunMode's originals.
struct Case {
    fs::path file;
    Damage damage;
};

// The last folder's name alone: "docs/pdf/a.pdf" gives "pdf", and a bare file name gives an empty
// string.
std::string FolderOf(const fs::path& file) { return file.parent_path().filename().string(); }

// False means the file could not be opened. An empty file reads as success with no bytes, and
// DamagesForFile then plans nothing for it.
bool ReadFile(const fs::path& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return (bool)out;
}

// A file that cannot be opened reads as empty text. Callers rely on that: CpuSeconds then returns
// 0, and RunCase finds no sanitizer report.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tabs and line ends would break the result line.
std::string OneField(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    // The dash keeps the last column alive: splitting with getline drops an empty field at the end
    // of a line, and TableMode refuses lines with fewer than eight fields.
    return text.empty() ? "-" : text;
}

// Returns the whole line around the first "Sanitizer", or failing that around the first "runtime
// error"; an empty result means there was no report. The search for "Sanitizer" comes first, so it
// wins even when a runtime error stands earlier in the text.
std::string FirstReportLine(const std::string& text) {
    size_t at = text.find("Sanitizer");
    if (at == std::string::npos) at = text.find("runtime error");
    if (at == std::string::npos) return "";
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    // Without a line end after the match, find returns npos and substr simply runs to the end of
    // the text.
    return text.substr(start, text.find('\n', at) - start);
}

// Starts out as Crash, so a case that could not even be launched (no pipe, no fork) counts as a
// fault. The detail holds the child's reason or whatever RunCase puts in its place.
struct CaseResult {
    DamageOutcome outcome = DamageOutcome::Crash;
    std::string engineKind = "none";
    int pageCount = 0;
    std::string detail;
    double seconds = 0;
};

// The child: runs the copy, writes "outcome\tkind\tpages\treason" into the pipe and ends
// through exit() so that the leak checker looks at it.
[[noreturn]] void RunChild(const fs::path& copy, const fs::path& stderrPath, int resultFd) {
    // Both the child and RunCase set the group, as either may run first after the fork. The group
    // lets the watchdog kill the child together with the helpers it started.
    setpgid(0, 0);
    int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) {
        // Standard output goes to the same file as standard error, so nothing the engines print
        // can mix with the result lines on the tool's own output.
        dup2(err, 1);
        dup2(err, 2);
        close(err);
    }
    DamageRun run = RunDamagedCopy(copy.string(), (copy.parent_path() / "out.pdf").string());
    std::string line = std::string(DamageOutcomeName(run.outcome)) + "\t" + OneField(run.engineKind) + "\t" +
                       std::to_string(run.pageCount) + "\t" + OneField(run.reason) + "\n";
    // RunCase reads the pipe only after the child has ended, so the line must fit into the pipe's
    // buffer; a longer one would block here until the watchdog struck.
    ssize_t written = write(resultFd, line.data(), line.size());
    close(resultFd);
    // A short or failed write ends with status 3, which RunCase turns into a crash instead of
    // trusting a partial line.
    exit(written == (ssize_t)line.size() ? 0 : 3);
}

// Processor seconds the process has used so far (all its threads), from /proc.
double CpuSeconds(pid_t pid) {
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one marks its end. The fields are counted from two characters further on.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long userTicks = 0, systemTicks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13 && fields >> field; i++) {
    }
    fields >> userTicks >> systemTicks;
    // The counters are in clock ticks: 250 user and 50 system ticks at 100 a second make 3.0
    // seconds.
    return (double)(userTicks + systemTicks) / (double)sysconf(_SC_CLK_TCK);
}

// The watchdog: a copy that has worked for `timeoutSeconds` of processor time is stuck in a
// loop, one that has waited four times as long in all is stuck waiting. Processor time keeps
// a busy shared machine from passing slow copies off as hangs.
CaseResult RunCase(const fs::path& copy, const fs::path& caseDir, double timeoutSeconds) {
    CaseResult result;
    fs::path stderrPath = caseDir / "stderr.txt";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        result.detail = "no pipe";
        return result;
    }
    // Text still in the buffer would be copied into the child by fork and written out a second
    // time by its exit().
    fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        RunChild(copy, stderrPath, pipeFds[1]);
    }
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the pipe.
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        result.detail = "fork failed";
        return result;
    }
    setpgid(child, child);

    int status = 0;
    bool hung = false;
    double hungCpu = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With the default of 30 seconds a copy is killed once it has used more than 30 seconds of
        // processor time, or after 120 seconds on the clock. /proc is consulted only when the
        // clock has passed the first limit.
        if (elapsed > 4 * timeoutSeconds || (elapsed > timeoutSeconds && CpuSeconds(child) > timeoutSeconds)) {
            // Read before the kill, because the process's /proc entry is gone once it has been
            // reaped.
            hungCpu = CpuSeconds(child);
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            hung = true;
            break;
        }
        // Polls closely during the first second, so that quick copies, run one after another, are
        // not each held up by a 20 ms sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(elapsed < 1 ? 2 : 20));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Helpers the child started (Ghostscript) must not outlive the case.
    kill(-child, SIGKILL);

    std::string line;
    char buffer[4096];
    // Ends when all write ends are closed: the parent's, the child's and any that a helper
    // inherited. The group therefore has to be killed before this loop, or a surviving helper
    // could keep it waiting.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) line.append(buffer, (size_t)n);
    close(pipeFds[0]);
    std::string errText = ReadText(stderrPath);
    std::string report = FirstReportLine(errText);

    // What the child said it got to, kept beside a fault that came later (at exit, say).
    std::istringstream fields(line.substr(0, line.find('\n')));
    std::string outcome, kind, pages, reason;
    std::getline(fields, outcome, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, pages, '\t');
    std::getline(fields, reason, '\t');
    // An unknown or empty word leaves result.outcome at its initial Crash.
    bool answered = ParseDamageOutcome(outcome, &result.outcome);
    if (answered) {
        result.engineKind = kind;
        result.pageCount = atoi(pages.c_str());
        result.detail = reason;
    }
    // The order of these checks matters. The watchdog's own SIGKILL would otherwise read as a
    // crash by signal, and a sanitizer often ends the process with a signal or a nonzero status,
    // which would hide its report. A report also overrides an ordinary answer with status 0.
    if (hung) {
        result.outcome = DamageOutcome::Hang;
        char text[96];
        snprintf(text, sizeof(text), "killed after %.0f s (%.0f s of processor time)", result.seconds, hungCpu);
        result.detail = text;
    } else if (!report.empty()) {
        result.outcome = DamageOutcome::Sanitizer;
        result.detail = report;
    } else if (WIFSIGNALED(status)) {
        result.outcome = DamageOutcome::Crash;
        result.detail = std::string("signal ") + strsignal(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.outcome = DamageOutcome::Crash;
        result.detail = "exit status " + std::to_string(WEXITSTATUS(status));
    } else if (!answered) {
        // The child left with status 0 but sent no usable line, for instance because a library
        // called exit() itself.
        result.outcome = DamageOutcome::Crash;
        result.detail = "no result from the child";
    }
    return result;
}

// Returns 2, so a caller can print the usage and end with that status in one statement.
int Usage() {
    fprintf(stderr,
            "usage: vrel-damage run --scratch DIR [--format NAME] [--sample N] [--damage NAME] [--skip RESULTS]\n"
            "                       [--timeout SECONDS] FILE...\n"
            "       vrel-damage one FILE\n"
            "       vrel-damage table RESULTS...\n");
    return 2;
}

int RunMode(int argc, char** argv) {
    fs::path scratch;
    long sample = 0;
    double timeoutSeconds = 30;
    std::string format;
    std::set<std::string> done;  // "folder/name\tdamage"
    Damage named;
    bool hasNamed = false;
    std::vector<fs::path> files;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--scratch" && i + 1 < argc) {
            scratch = argv[++i];
        } else if (arg == "--skip" && i + 1 < argc) {
            // Only the first three columns matter here, and the format is read merely to step over
            // it: a copy stays skipped even if the new run uses another --format. A file that
            // cannot be opened skips nothing.
            std::ifstream in(argv[++i]);
            for (std::string line; std::getline(in, line);) {
                std::istringstream split(line);
                std::string format, file, damage;
                if (std::getline(split, format, '\t') && std::getline(split, file, '\t') && std::getline(split, damage, '\t'))
                    done.insert(file + "\t" + damage);
            }
        } else if (arg == "--format" && i + 1 < argc) {
            format = argv[++i];
        } else if (arg == "--sample" && i + 1 < argc) {
            sample = atol(argv[++i]);
        } else if (arg == "--damage" && i + 1 < argc) {
            if (!ParseDamage(argv[++i], &named)) return Usage();
            hasNamed = true;
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeoutSeconds = atof(argv[++i]);
        } else if (arg.rfind("--", 0) == 0) {
            // Also reached by a known option that stands last without its value, since the
            // branches above require one.
            return Usage();
        } else {
            files.push_back(arg);
        }
    }
    // atof gives 0 for text that is not a number, so a mistyped timeout ends up here too.
    if (scratch.empty() || files.empty() || timeoutSeconds <= 0) return Usage();

    std::vector<Case> cases;
    std::map<fs::path, std::vector<uint8_t>> originals;
    for (const fs::path& file : files) {
        // Each original is read once and kept in memory for all its copies. A file named twice
        // shares one entry but has its cases listed twice.
        std::vector<uint8_t>& bytes = originals[file];
        if (!ReadFile(file, &bytes)) {
            fprintf(stderr, "vrel-damage: cannot read %s\n", file.c_str());
            return 1;
        }
        // The seed uses folder and name rather than the full path, so moving the tree elsewhere
        // leaves the damages the same. It is also the text of the result line's second column,
        // which the lookup in done depends on.
        std::string seedName = FolderOf(file) + "/" + file.filename().string();
        // A named damage is run for each file without consulting done, so --skip has no effect on
        // it.
        if (hasNamed) {
            cases.push_back({file, named});
            continue;
        }
        for (const Damage& damage : DamagesForFile(bytes.size(), seedName)) {
            if (!done.count(seedName + "\t" + DamageName(damage))) cases.push_back({file, damage});
        }
    }
    // The sample is drawn from what --skip has left over, so the same N picks other copies once
    // some are done. Zero, or a number not below the count, runs them all.
    if (sample > 0 && (size_t)sample < cases.size()) {
        std::mt19937_64 generator(0x5a3e1u);
        std::vector<Case> picked;
        std::vector<size_t> order(cases.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = i;
        // A partial shuffle: slot i takes a random index from those not yet placed, so none is
        // picked twice. For 3 out of 10, the draws choose among 10, 9 and then 8 indexes. Sorting
        // afterwards restores the order of files and damages.
        for (size_t i = 0; i < (size_t)sample; i++) std::swap(order[i], order[i + generator() % (order.size() - i)]);
        order.resize((size_t)sample);
        std::sort(order.begin(), order.end());
        for (size_t i : order) picked.push_back(cases[i]);
        cases.swap(picked);
    }

    // The process id keeps runs that share a scratch folder out of each other's case folders.
    fs::path caseDir = scratch / ("case-" + std::to_string(getpid()));
    std::error_code ignored;
    // The PDF printer needs no spooler; a socket that is not there keeps the machine's away.
    setenv("CUPS_SERVER", (scratch / "no-scheduler.sock").c_str(), 1);
    for (const Case& c : cases) {
        // Each copy starts in an emptied folder; a stderr.txt left by the previous one could
        // otherwise be taken for this copy's report.
        fs::remove_all(caseDir, ignored);
        fs::create_directories(caseDir);
        fs::path copy = caseDir / c.file.filename();
        if (!WriteFile(copy, ApplyDamage(originals[c.file], c.damage))) {
            fprintf(stderr, "vrel-damage: cannot write %s\n", copy.c_str());
            return 1;
        }
        CaseResult result = RunCase(copy, caseDir, timeoutSeconds);
        std::string name = DamageName(c.damage);
        std::string formatName = format.empty() ? FolderOf(c.file) : format;
        if (!IsDocumentedOutcome(result.outcome)) {
            // Kept for replaying by hand: the copy under its own name, and what it printed.
            fs::path kept = scratch / "kept" / formatName / (name + "-" + c.file.filename().string());
            // The damage name is part of the folder, so several faults of one file are kept side
            // by side. Errors of the two copies below are ignored, as stderr.txt may not exist
            // when the child never started.
            fs::create_directories(kept);
            fs::copy_file(copy, kept / c.file.filename(), fs::copy_options::overwrite_existing, ignored);
            fs::copy_file(caseDir / "stderr.txt", kept / "stderr.txt", fs::copy_options::overwrite_existing, ignored);
        }
        // The columns are format, file, damage, outcome, engine, pages, seconds and detail.
        // TableMode picks them by position and --skip reads the first three, so a new column can
        // only go at the end.
        printf("%s\t%s/%s\t%s\t%s\t%s\t%d\t%.2f\t%s\n", formatName.c_str(), FolderOf(c.file).c_str(),
               c.file.filename().c_str(), name.c_str(), DamageOutcomeName(result.outcome), result.engineKind.c_str(),
               result.pageCount, result.seconds, OneField(result.detail).c_str());
        // Flushing after each copy leaves the finished lines on disk when a run is interrupted,
        // which is what --skip builds on.
        fflush(stdout);
    }
    fs::remove_all(caseDir, ignored);
    // Faults among the copies do not change this status; the table mode reports them through its
    // own.
    return 0;
}

// No fork and no watchdog here: a crash or a hang hits this very process, which suits a debugger.
// The line has the same four fields that RunChild sends through its pipe.
int OneMode(int argc, char** argv) {
    if (argc != 3) return Usage();
    fs::path dir = fs::temp_directory_path() / ("vrel-damage-one-" + std::to_string(getpid()));
    fs::create_directories(dir);
    DamageRun run = RunDamagedCopy(argv[2], (dir / "out.pdf").string());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    printf("%s\t%s\t%d\t%s\n", DamageOutcomeName(run.outcome), run.engineKind.c_str(), run.pageCount,
           OneField(run.reason).c_str());
    return IsDocumentedOutcome(run.outcome) ? 0 : 1;
}

// The tally of one format, or of the whole table. The map serves as a set: its size is the number
// of distinct files, however many copies each had.
struct Row {
    std::map<std::string, bool> files;
    long cases = 0;
    long counts[kDamageOutcomeCount] = {};
    double slowest = 0;
};

int TableMode(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::map<std::string, Row> rows;
    Row total;
    std::vector<std::string> faults;
    for (int i = 2; i < argc; i++) {
        std::ifstream in(argv[i]);
        if (!in) {
            fprintf(stderr, "vrel-damage: cannot read %s\n", argv[i]);
            // Bad input ends with 2, so that it can be told from the 1 that stands for faults
            // among the copies.
            return 2;
        }
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            DamageOutcome outcome;
            if (fields.size() < 8 || !ParseDamageOutcome(fields[3], &outcome)) {
                fprintf(stderr, "vrel-damage: not a result line in %s: %s\n", argv[i], line.c_str());
                return 2;
            }
            double seconds = atof(fields[6].c_str());
            // Each line counts once in its format's row, which is created on first use, and once
            // in the total. A file listed under two formats adds one to the total's file count,
            // not two.
            for (Row* row : {&rows[fields[0]], &total}) {
                row->files[fields[1]] = true;
                row->cases++;
                row->counts[(int)outcome]++;
                row->slowest = std::max(row->slowest, seconds);
            }
            if (!IsDocumentedOutcome(outcome)) faults.push_back(line);
        }
    }
    auto print = [](const std::string& name, const Row& row) {
        // Crashes, hangs and sanitizer reports are left out of this sum whatever engine they name,
        // so null, opened and those three columns add up to the number of cases.
        long opened = row.counts[(int)DamageOutcome::Printed] + row.counts[(int)DamageOutcome::BlankPage] +
                      row.counts[(int)DamageOutcome::CleanFailure];
        printf("| %-8s | %5zu | %6ld | %6ld | %6ld | %7ld | %5ld | %6ld | %6ld | %5ld | %9ld | %7.1f |\n", name.c_str(),
               row.files.size(), row.cases, row.counts[(int)DamageOutcome::NullEngine], opened,
               row.counts[(int)DamageOutcome::Printed], row.counts[(int)DamageOutcome::BlankPage],
               row.counts[(int)DamageOutcome::CleanFailure], row.counts[(int)DamageOutcome::Crash],
               row.counts[(int)DamageOutcome::Hang], row.counts[(int)DamageOutcome::Sanitizer], row.slowest);
    };
    printf("| format   | files |  cases | null   | opened | printed | blank | failed | crash  | hang  | sanitizer | slowest |\n");
    printf("|----------|------:|-------:|-------:|-------:|--------:|------:|-------:|-------:|------:|----------:|--------:|\n");
    for (const auto& [name, row] : rows) print(name, row);
    print("total", total);
    printf("(null: no engine opened the copy; failed: opened, the print refused with a reason; blank: printed, page 1 "
           "blank; slowest: seconds of the slowest copy)\n");
    // The complete result lines are repeated below the table, so each fault can be traced to its
    // file and damage name and run again with --damage.
    for (const std::string& fault : faults) printf("FAULT\t%s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string mode = argv[1];
    if (mode == "run") return RunMode(argc, argv);
    if (mode == "one") return OneMode(argc, argv);
    if (mode == "table") return TableMode(argc, argv);
    return Usage();
}
