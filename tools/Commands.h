// Subcommands of vrelprint register themselves here; main() adds every registered one.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

// A subcommand's setup: adds a CLI11 subcommand to the app and sets its callback. The
// callback stores the subcommand's exit status in *exitStatus.
using CommandSetup = std::function<void(CLI::App& app, int* exitStatus)>;

inline std::vector<CommandSetup>& RegisteredCommands() {
    static std::vector<CommandSetup> commands;
    return commands;
}

struct CommandRegistration {
    explicit CommandRegistration(CommandSetup setup) { RegisteredCommands().push_back(std::move(setup)); }
};
