// The names under which the updater stages new entries and keeps old ones beside their places are
// its own: a script cannot make an entry under one of them.
#include "tests/updater/updater_fixture.h"

#include <QDir>

namespace {

class RunNames : public UpdaterFixture {};

TEST_F(RunNames, AScriptCannotMakeAnEntryUnderTheUpdatersOwnNames) {
    writeFile(temp_ + "/new.bin", "new");
    writeScript(
        "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/.zorvan-update-1.old')))\n"
        "debug_print(tostring(create_symbol('{install}', 'zorvan launcher', '.zorvan-update-2.new')))\n"
        "debug_print(tostring(create_directory('{install}/.zorvan-update-3.new/inside')))\n"
        "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/.zorvan-update-4.new')))\n");
    const Result result = runUpdater(firstRunArguments());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.messages, (QStringList{"false", "false", "false", "false"}));
    EXPECT_EQ(QDir(install_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{"zorvan launcher"});
    EXPECT_TRUE(updaterLog().contains("its name is one the updater stages and keeps entries under"));
}

} // namespace
