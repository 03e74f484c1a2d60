// Starting a program under test with a probe preloaded, reading a benchmark's options, and
// stopping the program again.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

// This process's environment with LD_PRELOAD set to the one library given and the given
// "NAME=value" variables, each in place of this process's entry of that name.
class PreloadEnvironment {
public:
    PreloadEnvironment(const std::string& preload, std::initializer_list<std::string> variables);
    // The entry pointers refer into the held strings, so the environment stays where it is made.
    PreloadEnvironment(const PreloadEnvironment&) = delete;
    PreloadEnvironment& operator=(const PreloadEnvironment&) = delete;

    char* const* entries() const { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// Starts the program, without arguments, in that environment; throws when it cannot.
pid_t spawnProgram(const std::string& program, const PreloadEnvironment& environment);

// Asks the process to end, waits up to 10 s for it, then kills it.
void stopProcess(pid_t pid);

// Reads "--name value" pairs in order; `take` returns whether it knows the name. Throws on an
// unknown one.
void readOptions(int argc, char** argv,
                 const std::function<bool(const std::string& name, const std::string& value)>& take);
