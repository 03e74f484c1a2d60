// Stands in for the creation tool or the game player: records its environment as JSON into the
// file named by STAND_IN_RECORD, writes a line to each output stream, may leave a child behind
// that keeps its output open (STAND_IN_GRANDCHILD_PID names where its id goes), and exits with
// STAND_IN_EXIT (default 0) once the file STAND_IN_WAIT_FOR (when named) exists. Its soft and
// hard limits of open descriptors go into the file named by STAND_IN_LIMITS_RECORD ("soft hard").
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

extern char** environ;

int main() {
    nlohmann::ordered_json variables = nlohmann::ordered_json::object();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    if (const char* record = std::getenv("STAND_IN_RECORD")) {
        const std::string partial = std::string(record) + ".partial";
        std::ofstream(partial) << variables.dump();
        std::rename(partial.c_str(), record);
    }
    if (const char* limits = std::getenv("STAND_IN_LIMITS_RECORD")) {
        rlimit descriptors{};
        ::getrlimit(RLIMIT_NOFILE, &descriptors);
        const std::string partial = std::string(limits) + ".partial";
        std::ofstream(partial) << descriptors.rlim_cur << ' ' << descriptors.rlim_max;
        std::rename(partial.c_str(), limits);
    }
    std::fputs("standard output line\n", stdout);
    std::fflush(stdout);
    std::fputs("standard error line\n", stderr);
    if (const char* pidFile = std::getenv("STAND_IN_GRANDCHILD_PID")) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::sleep(60);
            ::_exit(0);
        }
        std::ofstream(pidFile) << child;
    }
    if (const char* waitFor = std::getenv("STAND_IN_WAIT_FOR")) {
        for (int waited = 0; waited < 600 && ::access(waitFor, F_OK) != 0; ++waited) {
            ::usleep(50'000);
        }
    }
    const char* exitCode = std::getenv("STAND_IN_EXIT");
    return exitCode ? std::atoi(exitCode) : 0;
}
