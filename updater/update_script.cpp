/*
 * Runs a Lua script in a forked child and learns how it went through memory both processes see.
 * runUpdateScript maps and clears that memory, forks, waits up to a deadline and kills a child
 * that overruns it. The child builds an interpreter with a memory budget and a time check, opens a
 * reduced set of libraries and runs the script, and the flag, the step failures and the completed
 * mark go into the shared cells. The parent reads them once its wait for the child is over.
 */
#include "updater/update_script.h"

#include "platform/common/file_descriptor.h"
#include "updater/elevate_flag_registry.h"
#include "updater/host_functions.h"
#include "updater/journal/updater_log.h"
#include "updater/staged_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace updater {

namespace {

struct InterpreterCloser {
    void operator()(lua_State* state) const { lua_close(state); }
};
using Interpreter = std::unique_ptr<lua_State, InterpreterCloser>;

// Keeps the run's flag cell entered in the registry for as long as the script may run.
class FlagEntry {
public:
    FlagEntry(lua_State* state, int* flag) : state_(state) { elevateFlagRegistry().enter(state, flag); }
    FlagEntry(const FlagEntry&) = delete;
    FlagEntry& operator=(const FlagEntry&) = delete;
    ~FlagEntry() { elevateFlagRegistry().remove(state_); }

private:
    lua_State* state_;
};

// What a running script may still use, reached through the interpreter's allocator and hook.
struct Budget {
    std::size_t memoryLimit = 0;
    // Bytes held now. allocate keeps this at or below memoryLimit, so memoryLimit - memoryUsed
    // cannot wrap around.
    std::size_t memoryUsed = 0;
    std::chrono::steady_clock::time_point deadline;
    // Serves the error text; the check itself compares with deadline.
    std::chrono::milliseconds time{0};
};

void* allocate(void* user, void* block, size_t oldSize, size_t newSize) {
    auto* budget = static_cast<Budget*>(user);
    // For a new block oldSize names its kind, not a size.
    const std::size_t held = block != nullptr ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        budget->memoryUsed -= held;
        return nullptr;
    }
    // Growth alone is held against the limit. With a limit of 100 and 90 used, growing a block
    // from 20 to 25 passes and leaves 95 used; growing it to 31 needs 11 more and is refused.
    if (newSize > held && newSize - held > budget->memoryLimit - budget->memoryUsed) {
        return nullptr; // Lua raises its out-of-memory error
    }
    void* moved = std::realloc(block, newSize);
    // When realloc fails, the old block stays valid and allocated, so the total must stay as it
    // was.
    if (moved != nullptr) {
        budget->memoryUsed = budget->memoryUsed - held + newSize;
    }
    return moved;
}

constexpr int kInstructionsPerCheck = 10000;

void checkTime(lua_State* state, lua_Debug*) {
    // Lua gives a new coroutine a copy of the main thread's extra space, so the budget is found
    // from whichever thread the hook runs in.
    const Budget* budget = *static_cast<Budget**>(lua_getextraspace(state));
    if (std::chrono::steady_clock::now() >= budget->deadline) {
        luaL_error(state, "the script ran longer than its limit of %d ms",
                   static_cast<int>(budget->time.count()));
    }
}

std::string errorText(lua_State* state) {
    const char* text = lua_tostring(state, -1);
    return text != nullptr ? text : "(an error value that is not text)";
}

// Runs in protected mode: opening libraries can raise an out-of-memory error.
int openEnvironment(lua_State* state) {
    auto* run = static_cast<StagedRun*>(lua_touserdata(state, 1));
    const struct {
        const char* name;
        lua_CFunction open;
    } libraries[] = {{LUA_GNAME, luaopen_base},
                     {LUA_STRLIBNAME, luaopen_string},
                     {LUA_TABLIBNAME, luaopen_table},
                     {LUA_MATHLIBNAME, luaopen_math},
                     {LUA_UTF8LIBNAME, luaopen_utf8}};
    for (const auto& library : libraries) {
        luaL_requiref(state, library.name, library.open, 1);
        lua_pop(state, 1);
    }
    // A script must not reach files or code beyond what the host functions allow.
    for (const char* name : {"dofile", "loadfile", "load"}) {
        lua_pushnil(state);
        lua_setglobal(state, name);
    }
    registerHostFunctions(state, *run);
    return 0;
}

bool prepare(lua_State* state, StagedRun& run) {
    lua_pushcfunction(state, openEnvironment);
    lua_pushlightuserdata(state, &run);
    if (lua_pcall(state, 1, 0, 0) != LUA_OK) {
        updater_log::write("The script interpreter cannot be set up: " + errorText(state), LogLevel::error);
        return false;
    }
    return true;
}

// The limit is kept in bytes, and the shift by 20 turns it into whole megabytes: 268435456 becomes
// 256.
std::string memoryNote(int status, const Budget& budget) {
    return status == LUA_ERRMEM
               ? " (the script may use at most " + std::to_string(budget.memoryLimit >> 20) + " MB)"
               : std::string();
}

// True when the script ran to its end.
bool loadAndCall(lua_State* state, std::string_view bytes, const Budget& budget) {
    const char* text = bytes.empty() ? "" : bytes.data();
    // Mode "t" refuses precompiled chunks, which Lua does not check for consistency and which
    // could crash the interpreter.
    int status = luaL_loadbufferx(state, text, bytes.size(), "update_script", "t");
    if (status != LUA_OK) {
        updater_log::write("The update script cannot be loaded: " + updater_log::outside(errorText(state)) +
                               memoryNote(status, budget),
                           LogLevel::error);
        return false;
    }
    status = lua_pcall(state, 0, LUA_MULTRET, 0);
    if (status != LUA_OK) {
        updater_log::write("The update script stopped: " + updater_log::outside(errorText(state)) +
                               memoryNote(status, budget),
                           LogLevel::warning);
        return false;
    }
    return true;
}

// What the script's child shares with the updater, so that it survives however the child ends.
struct SharedEnd {
    int needsElevate = 0;
    int completed = 0;
    StepFailures failures;
};

// The script's run inside the child process.
void runInChild(std::string_view bytes, StagedRun& run, const ScriptLimits& limits, SharedEnd* end) {
    // Declared before the interpreter and so destroyed after it: lua_close still frees its blocks
    // through allocate, which updates this budget.
    Budget budget;
    budget.memoryLimit = limits.memoryBytes;
    budget.time = limits.time;
    budget.deadline = std::chrono::steady_clock::now() + limits.time;
    const Interpreter interpreter(lua_newstate(allocate, &budget));
    if (!interpreter) {
        updater_log::write("The script interpreter cannot be created", LogLevel::error);
        return;
    }
    *static_cast<Budget**>(lua_getextraspace(interpreter.get())) = &budget;
    lua_sethook(interpreter.get(), checkTime, LUA_MASKCOUNT, kInstructionsPerCheck);
    // Declared after the interpreter, so the registry entry is removed before lua_close frees the
    // state it is entered under.
    const FlagEntry entry(interpreter.get(), &end->needsElevate);
    run.shareFailures(&end->failures);
    if (prepare(interpreter.get(), run) && loadAndCall(interpreter.get(), bytes, budget)) {
        end->completed = 1;
    }
}

// A script stuck inside one library call (a pattern search, say) never reaches the hook; it is
// ended from outside a little after its limit.
std::chrono::milliseconds killAfter(const ScriptLimits& limits) {
    // The extra time equals the limit but is at most five seconds: a limit of 2000 ms gives 4000
    // ms, one of 600000 ms gives 605000 ms.
    return limits.time + std::min(limits.time, std::chrono::milliseconds(5000));
}

// Waits for the child until the timeout; false when it is still running then.
bool awaitChild(pid_t child, std::chrono::milliseconds timeout, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // WNOHANG makes waitpid return 0 at once while the child runs, which leaves room to check
        // the deadline between the short sleeps. An error other than EINTR ends the wait as well,
        // since asking again would not help.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void logHowTheChildEnded(int status, const ScriptLimits& limits, bool stopped) {
    // Tested first because a child killed for overrunning also counts as ended by a signal, and
    // would be logged as a crash.
    if (stopped) {
        updater_log::write("The update script was stopped: it ran longer than its limit of " +
                               std::to_string(limits.time.count()) + " ms",
                           LogLevel::error);
    } else if (WIFSIGNALED(status)) {
        updater_log::write("The update script ended abnormally: " +
                               std::string(::strsignal(WTERMSIG(status))),
                           LogLevel::error);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        updater_log::write("The update script's run ended with code " + std::to_string(WEXITSTATUS(status)),
                           LogLevel::error);
    }
}

// Memory shared with the child.
class SharedCells {
public:
    SharedCells()
        : cells_(static_cast<SharedEnd*>(::mmap(nullptr, sizeof(SharedEnd), PROT_READ | PROT_WRITE,
                                                MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {}
    SharedCells(const SharedCells&) = delete;
    SharedCells& operator=(const SharedCells&) = delete;
    ~SharedCells() {
        if (isValid()) {
            ::munmap(cells_, sizeof(SharedEnd));
        }
    }
    // mmap reports failure as MAP_FAILED, not as null, so a test for null would miss it.
    bool isValid() const { return cells_ != MAP_FAILED; }
    SharedEnd* get() const { return cells_; }

private:
    SharedEnd* cells_;
};

} // namespace

ScriptEnd runUpdateScript(std::string_view bytes, StagedRun& run, const ScriptLimits& limits) {
    const SharedCells shared;
    if (!shared.isValid()) {
        updater_log::write(std::string("The update script cannot be run: ") + std::strerror(errno),
                           LogLevel::error);
        return {};
    }
    *shared.get() = {};
    // fork copies stdio buffers that are not yet written out; without this flush the child's own
    // flush would write the same text a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        updater_log::write(std::string("The update script cannot be run: ") + std::strerror(errno),
                           LogLevel::error);
        return {};
    }
    if (child == 0) {
        // No exception may leave this branch, or the child would carry on in the caller's code as
        // a second updater. Code 2 lets the parent log the failure and report the run as not
        // completed.
        try {
            runInChild(bytes, run, limits, shared.get());
        } catch (...) {
            std::fflush(nullptr);
            ::_exit(2);
        }
        std::fflush(nullptr);
        // Nothing of the parent's (its exit handlers, its buffers) may run twice.
        ::_exit(0);
    }
    int status = 0;
    const bool ended = awaitChild(child, killAfter(limits), status);
    // A child that has not been waited for keeps its process id even if it has just ended, so the
    // signal cannot reach another process. The blocking wait then collects it and fills status.
    if (!ended) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    logHowTheChildEnded(status, limits, !ended);
    // The completed mark is set before the interpreter is closed, so a child can set it and still
    // crash or be killed afterwards; a clean exit is required as well. The flag and the failures
    // are taken over however the child ended.
    const bool exited = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const StepFailures& failures = shared.get()->failures;
    return {shared.get()->needsElevate == 1 ? 1 : 0, exited && shared.get()->completed == 1,
            failures.count > 0, failures.refused == 1};
}

} // namespace updater
