// Job options in the syntax of lp's "-o" ("name=value name2='a b' flag"), read by libcups.
#pragma once

#include <string>
#include <vector>

struct JobOption {
    std::string name;
    std::string value;
};

// The options in `text`, in their order, parsed the way lp parses them (a bare name is
// "name=true"; "noname" is "name=false").
std::vector<JobOption> ParseJobOptions(const std::string& text);
// The value of option `name` (case-insensitive), or `fallback` when absent.
std::string FindJobOption(const std::vector<JobOption>& options, const char* name, const std::string& fallback = "");

// Job attributes the program adds to every job it sends to a CUPS printer after the ones
// its print settings give (so they win); the built-in PDF printer refuses to print with any.
void SetExtraJobOptions(const std::vector<JobOption>& options);
std::vector<JobOption> ExtraJobOptions();
