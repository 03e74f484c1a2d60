/*
 * Gives dlsym an unmangled name that leads to runner::run.
 */
#include "runner/program_entry.h"
#include "runner/runner.h"

int vesprin_run(int argc, char** argv, const QuitCatch* quitCatch) {
    return runner::run(argc, argv, quitCatch);
}
