// Update scripts run through the real updater program on a real install folder.
#include "tests/updater/updater_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <lua.hpp>
#include <ostream>

namespace {

// Runs a table of Lua update scripts, each as a test of its own, against a freshly built set of
// folders. A row's script has its placeholders expanded, is written where the updater reads it and
// is run as a first run; its steps report back through debug_print. The exit code and messages are
// compared first, then the row's own check reads the install folder and the log. Last come the
// checks that hold for all rows: the launcher was started again, and the folder outside the
// install is as SetUp left it.
struct ScriptCase {
    const char* name;
    const char* script;
    // Compared as a whole and in order, so a script that stops early or prints once too often
    // fails its row. A false from a file function is only a message here: it does not by itself
    // change the exit code.
    QStringList expectedMessages;
    // May be nullptr, which leaves a row with the common checks alone. It runs after the updater
    // has ended and gets the fixture as const.
    std::function<void(const UpdaterFixture&)> check;
    bool precompiled = false; // handed over as a binary chunk instead of text
    // Rows are filled by position, so a row that sets this flag has to spell out precompiled
    // before it, as the two script error rows do with false, false.
    bool runsToItsEnd = true; // else the run fails and whatever the script staged is undone
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScriptCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const ScriptCase& row, std::ostream* stream) { *stream << row.name; }

// The state every case starts from: old files in the install, new ones in the temp folder,
// a file outside the install, and links from the install to the outside.
class ScriptTable : public UpdaterFixture, public ::testing::WithParamInterface<ScriptCase> {
public:
    // The assertions here are fatal: when a folder or link cannot be made, GoogleTest skips the
    // test body, so no script runs on a half-built tree.
    void SetUp() override {
        UpdaterFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(install_ + "/existing"));
        writeFile(install_ + "/existing/old.txt", "old contents");
        writeFile(install_ + "/keep.txt", "keep", 0600);
        // The two sources have modes on either side of the mask the copies are checked against:
        // 0777 & 0755 gives 0755, so bits are lost, while 0640 & 0755 stays 0640.
        writeFile(temp_ + "/new.bin", "new contents", 0777);
        writeFile(temp_ + "/plain.txt", "plain", 0640);
        // With mode 0600 a change_mode that followed a link here would show, since the scripts ask
        // for 511, which is 0777.
        writeFile(outside_ + "/victim.txt", "victim", 0600);
        // One link leads to a folder and the next to a file, because a path can pass through the
        // first, as in escape/victim.txt, but can only end at the second.
        ASSERT_TRUE(QFile::link(outside_, install_ + "/escape"));
        ASSERT_TRUE(QFile::link(outside_ + "/victim.txt", install_ + "/victim-link"));
    }

    // Covers the three ways a script could reach outside: an entry added or removed, contents
    // rewritten, and a mode changed. Hidden names are listed too, so a file staged under a dotted
    // name would be noticed.
    void expectOutsideUntouched() const {
        EXPECT_EQ(QDir(outside_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"victim.txt"});
        EXPECT_EQ(readFile(outside_ + "/victim.txt"), "victim");
        EXPECT_EQ(modeOf(outside_ + "/victim.txt"), 0600);
    }
};

// Compiles the text to a binary chunk, or returns an empty array when it does not parse. An empty
// result cannot pass for a refused chunk: an empty script ends with exit code 0, while the binary
// row expects 1.
QByteArray precompile(const QByteArray& text) {
    lua_State* state = luaL_newstate();
    QByteArray chunk;
    if (luaL_loadbufferx(state, text.constData(), static_cast<size_t>(text.size()), "chunk", "t") == LUA_OK) {
        // lua_dump writes out the function on top of the stack, which is where a successful load
        // has just left it. The writer must be a plain C function pointer, so the lambda captures
        // nothing and gets the chunk through the user data argument.
        lua_dump(
            state,
            [](lua_State*, const void* bytes, size_t size, void* target) {
                // Lua may hand the chunk over in several pieces, so each is appended rather than
                // assigned.
                static_cast<QByteArray*>(target)->append(static_cast<const char*>(bytes),
                                                         static_cast<qsizetype>(size));
                // Zero tells Lua to go on; another value would end the dump early and leave a cut
                // chunk.
                return 0;
            },
            &chunk, 0);
    }
    lua_close(state);
    return chunk;
}

TEST_P(ScriptTable, RunsThroughTheUpdater) {
    const ScriptCase& row = GetParam();
    // Expanded before it is compiled: in a binary chunk the strings are stored with their lengths,
    // so the placeholders could no longer be replaced by longer paths.
    const QString text = expand(row.script);
    writeScriptBytes(row.precompiled ? precompile(text.toUtf8()) : text.toUtf8());
    const Result result = runUpdater(firstRunArguments());
    // Exit code 1 stands for a script that could not be loaded or that raised an error. A row
    // whose steps are all refused, such as NothingIsReachedThroughALink, still expects 0.
    EXPECT_EQ(result.exitCode, row.runsToItsEnd ? 0 : 1);
    EXPECT_EQ(result.messages, row.expectedMessages);
    // Calling an empty std::function would throw, hence the test for rows with nullptr.
    if (row.check) {
        row.check(*this);
    }
    // Whatever the script did, the first run restarts the launcher from its folder.
    const auto launch = awaitLaunch();
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(launch.has_value());
    EXPECT_EQ(*launch, (QStringList{install_, launcher_}));
    expectOutsideUntouched();
}

// Most scripts print tostring of each step, so the n-th message is the result of the n-th step and
// a wrong one points at its line. The first member becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores only.
const ScriptCase kCases[] = {
    {"CreatesANewFolderWithItsParents",
     "debug_print(tostring(create_directory('{install}/a/b/c')))",
     {"true"},
     [](const UpdaterFixture& fixture) {
         EXPECT_TRUE(QFileInfo(fixture.install_ + "/a/b/c").isDir());
     }},
    {"AnExistingFolderCountsAsMadeButAFileInItsPlaceOrTheRootDoNot",
     "debug_print(tostring(create_directory('{install}/existing')))\n"
     "debug_print(tostring(create_directory('{install}/keep.txt')))\n"
     "debug_print(tostring(create_directory('{install}')))",
     {"true", "false", "false"},
     [](const UpdaterFixture& fixture) {
         EXPECT_TRUE(QFileInfo(fixture.install_ + "/keep.txt").isFile());
     }},
    {"CopiesOverAnExistingFileKeepingTheMaskedMode",
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/existing/old.txt')))\n"
     "debug_print(tostring(copy_file('{temp}/plain.txt', '{install}/existing/plain.txt')))",
     {"true", "true"},
     [](const UpdaterFixture& fixture) {
         const QString folder = fixture.install_ + "/existing/";
         EXPECT_EQ(UpdaterFixture::readFile(folder + "old.txt"), "new contents");
         // The mode comes from the source and not from the file replaced: new.bin has 0777, which
         // masked with 0755 gives 0755.
         EXPECT_EQ(UpdaterFixture::modeOf(folder + "old.txt"), 0755);
         EXPECT_EQ(UpdaterFixture::readFile(folder + "plain.txt"), "plain");
         EXPECT_EQ(UpdaterFixture::modeOf(folder + "plain.txt"), 0640);
         // No temporary file is left beside the copies.
         EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                   (QStringList{"old.txt", "plain.txt"}));
     }},
    {"CopyNeedsAnExistingFolderAndARegularSource",
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/missing/deeper/new.bin')))\n"
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/keep.txt/new.bin')))\n"
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/escape/new.bin')))\n"
     "debug_print(tostring(copy_file('{temp}/absent.bin', '{install}/absent.bin')))\n"
     "debug_print(tostring(copy_file('{temp}', '{install}/folder-copy')))\n"
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/existing')))",
     {"false", "false", "false", "false", "false", "false"},
     [](const UpdaterFixture& fixture) {
         // A copy makes no folders on its way: even the first missing one, above deeper, must not
         // appear. A script has to call create_directory first.
         EXPECT_FALSE(QFileInfo::exists(fixture.install_ + "/missing"));
         EXPECT_FALSE(QFileInfo::exists(fixture.install_ + "/absent.bin"));
         EXPECT_FALSE(QFileInfo::exists(fixture.install_ + "/folder-copy"));
         EXPECT_TRUE(QFileInfo(fixture.install_ + "/existing").isDir());
         // The log tells a missing folder, a file and a link on the way apart.
         const QString log = fixture.updaterLog();
         EXPECT_TRUE(log.contains("missing/deeper/new.bin: the folder missing is not there"))
             << log.toStdString();
         EXPECT_TRUE(log.contains("keep.txt/new.bin: keep.txt is a file, not a folder")) << log.toStdString();
         EXPECT_TRUE(
             log.contains("escape/new.bin: its folder cannot be reached without following the link escape"))
             << log.toStdString();
     }},
    // What is gone counts as deleted, also when its folder is gone: an elevated run repeats
    // the deletes of the first.
    {"DeletesAFileOrCountsItDoneWhenGoneButNeverAFolder",
     "debug_print(tostring(delete_file('{install}/keep.txt')))\n"
     "debug_print(tostring(delete_file('{install}/keep.txt')))\n"
     "debug_print(tostring(delete_file('{install}/missing/old.txt')))\n"
     "debug_print(tostring(delete_file('{install}/existing')))\n"
     "debug_print(tostring(delete_file('{install}/escape/victim.txt')))",
     {"true", "true", "true", "false", "false"},
     [](const UpdaterFixture& fixture) {
         EXPECT_FALSE(QFileInfo::exists(fixture.install_ + "/keep.txt"));
         // The file inside is looked for, not just the folder, so a delete that emptied the folder
         // before failing would be caught too.
         EXPECT_TRUE(QFileInfo(fixture.install_ + "/existing/old.txt").isFile());
         EXPECT_TRUE(fixture.updaterLog().contains("keep.txt is gone already"));
     }},
    {"ChangeModeAppliesTheModeMaskedTo0755",
     "debug_print(tostring(change_mode('{install}/keep.txt', 511)))\n"
     "debug_print(tostring(change_mode('{install}/existing/old.txt', 420)))\n"
     "debug_print(tostring(change_mode('{install}/existing/old.txt', 'rwx')))\n"
     "debug_print(tostring(change_mode('{install}/missing.txt', 493)))",
     {"true", "true", "false", "false"},
     [](const UpdaterFixture& fixture) {
         // Lua has no octal literals, so scripts pass modes in decimal: 511 is 0777 and is masked
         // to 0755, and 420 is 0644, which the mask leaves alone. The refused 'rwx' comes after
         // the 420, so 0644 below also shows that it changed nothing.
         EXPECT_EQ(UpdaterFixture::modeOf(fixture.install_ + "/keep.txt"), 0755);
         EXPECT_EQ(UpdaterFixture::modeOf(fixture.install_ + "/existing/old.txt"), 0644);
     }},
    {"CreateSymbolLinksOnlyInsideTheInstallFolder",
     "debug_print(tostring(create_symbol('{install}/existing', 'old.txt', 'current')))\n"
     "debug_print(tostring(create_symbol('{install}', 'existing/old.txt', 'top')))\n"
     "debug_print(tostring(create_symbol('{install}', 'keep.txt', 'top')))\n"
     "debug_print(tostring(create_symbol('{install}', '/etc/passwd', 'passwd')))\n"
     "debug_print(tostring(create_symbol('{install}/existing', '../../outside/victim.txt', 'victim')))\n"
     "debug_print(tostring(create_symbol('{install}/existing', 'old.txt', '../up')))\n"
     "debug_print(tostring(create_symbol('{outside}', 'victim.txt', 'again')))",
     {"true", "true", "false", "false", "false", "false", "false"},
     [](const UpdaterFixture& fixture) {
         // Qt reports the target as an absolute path, although the link itself holds just old.txt.
         EXPECT_EQ(QFile::symLinkTarget(fixture.install_ + "/existing/current"),
                   fixture.install_ + "/existing/old.txt");
         // The third step asks for top again with another target and is refused; reading the old
         // contents shows that the first link was kept.
         EXPECT_EQ(UpdaterFixture::readFile(fixture.install_ + "/top"), "old contents");
         EXPECT_EQ(QDir(fixture.install_ + "/existing").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                   (QStringList{"current", "old.txt"}));
         // isSymLink looks at the link itself, whereas exists would follow it and report a
         // dangling link as absent.
         EXPECT_FALSE(QFileInfo(fixture.install_ + "/passwd").isSymLink());
         // The name '../up' given in existing would land here, one folder higher.
         EXPECT_FALSE(QFileInfo(fixture.install_ + "/up").isSymLink());
     }},
    {"CreateSymbolJudgesTheTargetAsTheSystemResolvesIt",
     "debug_print(tostring(create_directory('{install}/d1/d2')))\n"
     "debug_print(tostring(create_symbol('{install}/d1/d2', '../../d3', 'L')))\n"
     "debug_print(tostring(create_symbol('{install}', 'd1/d2/L/../../outside', 'composed')))\n"
     "debug_print(tostring(create_symbol('{install}', 'escape/victim.txt', 'through')))\n"
     "debug_print(tostring(create_symbol('{install}', 'later/../../outside', 'pending')))\n"
     "debug_print(tostring(create_symbol('{install}', 'd1/d2/L', 'chain')))\n"
     "debug_print(tostring(create_symbol('{install}/existing', '{install}/keep.txt', 'absolute')))\n"
     "debug_print(tostring(create_symbol('{install}/existing', '{install}/../outside', 'absoluteOut')))",
     {"true", "true", "false", "false", "false", "true", "true", "false"},
     [](const UpdaterFixture& fixture) {
         // Folding the text is not enough: d1/d2/L/../../outside folds to d1/outside, inside the
         // install. But L leads to d3 in the install folder, so the first '..' gives the install
         // folder and the second its parent, and the path ends in the outside folder. The absolute
         // one begins with the install's path and still leaves it by '..'.
         for (const char* refused : {"/composed", "/through", "/pending", "/existing/absoluteOut"}) {
             EXPECT_FALSE(QFileInfo(fixture.install_ + refused).isSymLink()) << refused;
         }
         // The link names L and not the d3 behind it. That d3 does not exist is no reason to
         // refuse, as long as the path stays inside.
         EXPECT_EQ(QFile::symLinkTarget(fixture.install_ + "/chain"), fixture.install_ + "/d1/d2/L");
         EXPECT_EQ(UpdaterFixture::readFile(fixture.install_ + "/existing/absolute"), "keep");
         EXPECT_TRUE(fixture.updaterLog().contains("passes through the link d1/d2/L"));
     }},
    {"CreateSymbolRefusesChainsOfLinksThatLeaveTheInstallFolder",
     "debug_print(tostring(create_symbol('{install}', '.', 's')))\n"
     "debug_print(tostring(create_symbol('{install}', 's/..', 'up')))\n"
     "debug_print(tostring(create_symbol('{install}', 's', 't')))\n"
     "debug_print(tostring(create_symbol('{install}', 't/..', 'up3')))\n"
     "debug_print(tostring(create_symbol('{install}', 't/s/..', 'deep')))\n"
     "debug_print(tostring(create_symbol('{install}/s', '..', 'inner')))",
     {"true", "false", "true", "false", "false", "false"},
     [](const UpdaterFixture& fixture) {
         // Here s leads to the install folder itself, so s/.. is its parent, though the text folds
         // to the install folder. With t leading to s, t/.. and t/s/.. end at the same parent. The
         // last step would put inner in the install folder by way of s, which is why it is looked
         // for there.
         for (const char* refused : {"/up", "/up3", "/deep", "/inner"}) {
             EXPECT_FALSE(QFileInfo(fixture.install_ + refused).isSymLink()) << refused;
         }
         EXPECT_EQ(QFile::symLinkTarget(fixture.install_ + "/t"), fixture.install_ + "/s");
     }},
    // A problem met in a link the target leads to is told as that link's.
    {"CreateSymbolNamesTheLinkOfTheChainThatFails",
     "debug_print(tostring(create_symbol('{install}', 'victim-link', 'chained')))",
     {"false"},
     [](const UpdaterFixture& fixture) {
         // By its name victim-link lies inside the install; only following it one link further
         // shows that it leaves.
         EXPECT_FALSE(QFileInfo(fixture.install_ + "/chained").isSymLink());
         EXPECT_TRUE(
             fixture.updaterLog().contains("its target victim-link leads to the link victim-link, whose "
                                           "target \"" +
                                           fixture.outside_ + "/victim.txt\" is not inside the tree"))
             << fixture.updaterLog().toStdString();
     }},
    {"CreateSymbolRefusesALinkBehindALinkOfTheScript",
     "debug_print(tostring(create_symbol('{install}', '.', 's')))\n"
     "debug_print(tostring(create_symbol('{install}/s', '.', 'x')))\n"
     "debug_print(tostring(create_symbol('{install}', 'x/..', 'y')))",
     {"true", "false", "false"},
     [](const UpdaterFixture& fixture) {
         // Had the second step followed s, x would have been made here, since s leads to the
         // install folder. As x is then missing, the target x/.. of the third step has a '..'
         // after a name that is not there, and that is refused as well.
         EXPECT_FALSE(QFileInfo(fixture.install_ + "/x").isSymLink());
         EXPECT_FALSE(QFileInfo(fixture.install_ + "/y").isSymLink());
         EXPECT_TRUE(fixture.updaterLog().contains("lies behind the link s"));
     }},
    {"PathsAndTargetsOfTheScriptCannotWriteLinesOfTheirOwn",
     "debug_print(tostring(create_symbol('{install}', 'later\\n2024-01-04 09:05:03 [SEVE] forged/..', "
     "'x')))\n"
     "debug_print(tostring(delete_file('{install}/missing\\r[SEVE] forged')))",
     {"false", "true"},
     [](const UpdaterFixture& fixture) {
         // The script's \n and \r become real control characters in Lua, and the log must show
         // them as a backslash and a letter. The first two checks look for those two characters,
         // the last two for the raw ones, which would begin a line of the script's making. The
         // delete prints true because a missing file counts as deleted.
         const QString log = fixture.updaterLog();
         EXPECT_TRUE(log.contains("later\\n2024-01-04 09:05:03 [SEVE] forged/..")) << log.toStdString();
         EXPECT_TRUE(log.contains("missing\\r[SEVE] forged")) << log.toStdString();
         EXPECT_FALSE(log.contains("\n2024-01-04 09:05:03 [SEVE] forged"));
         EXPECT_FALSE(log.contains("\r[SEVE] forged"));
     }},
    {"NothingOutsideTheInstallFolderIsChanged",
     "debug_print(tostring(copy_file('{temp}/new.bin', '{outside}/victim.txt')))\n"
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/../outside/victim.txt')))\n"
     "debug_print(tostring(copy_file('{temp}/new.bin', 'relative.bin')))\n"
     "debug_print(tostring(delete_file('{outside}/victim.txt')))\n"
     "debug_print(tostring(delete_file('{install}')))\n"
     "debug_print(tostring(create_directory('{outside}/new')))\n"
     "debug_print(tostring(change_mode('{outside}/victim.txt', 511)))",
     {"false", "false", "false", "false", "false", "false", "false"},
     [](const UpdaterFixture& fixture) {
         // The script also asks to delete the install folder itself. What the other steps aim at
         // outside is covered by expectOutsideUntouched, which runs for every row.
         EXPECT_TRUE(QFileInfo(fixture.install_).isDir());
     }},
    {"NothingIsReachedThroughALink",
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/escape/victim.txt')))\n"
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/escape/new.bin')))\n"
     "debug_print(tostring(delete_file('{install}/escape/victim.txt')))\n"
     "debug_print(tostring(create_directory('{install}/escape/new')))\n"
     "debug_print(tostring(change_mode('{install}/victim-link', 511)))\n"
     "debug_print(tostring(create_symbol('{install}/escape', 'x', 'y')))",
     {"false", "false", "false", "false", "false", "false"},
     nullptr},
    {"ALinkItselfIsReplacedOrDeletedNeverItsTarget",
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/victim-link')))\n"
     "debug_print(tostring(delete_file('{install}/escape')))",
     {"true", "true"},
     [](const UpdaterFixture& fixture) {
         // The copy takes the place of the link, so the name now holds a regular file. Deleting
         // escape works although it leads to a folder, since the entry removed is the link.
         const QFileInfo replaced(fixture.install_ + "/victim-link");
         EXPECT_FALSE(replaced.isSymLink());
         EXPECT_EQ(UpdaterFixture::readFile(replaced.filePath()), "new contents");
         EXPECT_FALSE(QFileInfo(fixture.install_ + "/escape").isSymLink());
     }},
    {"FileFunctionsTakeNumbersAsTextAndRefuseOtherValues",
     "debug_print(tostring(create_directory({})))\n"
     "debug_print(tostring(delete_file()))\n"
     "debug_print(tostring(copy_file('{temp}/new.bin', true)))\n"
     "debug_print(tostring(create_directory('{install}/a\\0b')))\n"
     "debug_print(tostring(delete_file(7)))\n"
     "debug_print(5)\n"
     "debug_print(2.5)\n"
     "debug_print({})\n"
     "debug_print()",
     {"false", "false", "false", "false", "false", "5", "2.5"},
     [](const UpdaterFixture& fixture) {
         // The path holds a NUL byte after a; taken as a C string it would end there and a folder
         // named a would be made. The nine debug_print calls give seven messages, as a table and a
         // missing argument print nothing.
         EXPECT_FALSE(QFileInfo::exists(fixture.install_ + "/a"));
     }},
    {"OnlyTheSafeLibrariesAreOpen",
     "debug_print(tostring(pcall(function() os.execute('touch {outside}/ran') end)))\n"
     "debug_print(tostring(pcall(function() io.open('{outside}/opened', 'w') end)))\n"
     "for _, name in ipairs({'io', 'os', 'require', 'package', 'debug', 'coroutine', 'dofile', 'loadfile', "
     "'load'}) do debug_print(name .. '=' .. type(_G[name])) end\n"
     "debug_print(type(string.format) .. type(table.concat) .. type(math.floor) .. type(utf8.char))",
     {"false", "false", "io=nil", "os=nil", "require=nil", "package=nil", "debug=nil", "coroutine=nil",
      "dofile=nil", "loadfile=nil", "load=nil", "functionfunctionfunctionfunction"},
     nullptr},
    {"AScriptErrorEndsTheScriptWhereItHappensAndUndoesItsSteps",
     "debug_print(tostring(copy_file('{temp}/new.bin', '{install}/existing/old.txt')))\n"
     "debug_print(tostring(create_directory('{install}/made/deeper')))\n"
     "debug_print(tostring(delete_file('{install}/keep.txt')))\n"
     "lua_exit()\ndebug_print('after')",
     {"true", "true", "true"},
     [](const UpdaterFixture& fixture) {
         EXPECT_TRUE(fixture.updaterLog().contains("The update script stopped: [string \"update_script\"]:4: "
                                                   "attempt to call a nil value (global 'lua_exit')"));
         EXPECT_EQ(UpdaterFixture::readFile(fixture.install_ + "/existing/old.txt"), "old contents");
         EXPECT_EQ(UpdaterFixture::readFile(fixture.install_ + "/keep.txt"), "keep");
         EXPECT_FALSE(QFileInfo::exists(fixture.install_ + "/made"));
         // The hidden entries are listed so that a staged or kept file left behind by the undoing
         // would show.
         EXPECT_EQ(QDir(fixture.install_ + "/existing")
                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                   QStringList{"old.txt"});
     },
     false,
     false},
    {"AnUnparsableScriptRunsNothing",
     "debug_print('parsed')\ncreate_directory('{install}/parsed')\nif then",
     {},
     [](const UpdaterFixture& fixture) {
         EXPECT_FALSE(QFileInfo::exists(fixture.install_ + "/parsed"));
         EXPECT_TRUE(fixture.updaterLog().contains("The update script cannot be loaded: "));
     },
     false,
     false},
    {"AnEmptyScriptRunsNothing", "", {}, nullptr},
    {"ABinaryChunkRunsNothing",
     "debug_print('binary')\ncreate_directory('{install}/binary')",
     {},
     [](const UpdaterFixture& fixture) {
         // The same text would run if handed over as text; only its binary form is refused, and it
         // is refused before any step.
         EXPECT_FALSE(QFileInfo::exists(fixture.install_ + "/binary"));
         EXPECT_TRUE(fixture.updaterLog().contains("attempt to load a binary chunk"));
     },
     true,
     false},
    // A pass that repeats the script finds the links an earlier one made.
    {"ALinkThereWithTheSameTargetCountsAsMade",
     "debug_print(tostring(create_symbol('{install}/existing', 'old.txt', 'current')))\n"
     "debug_print(tostring(create_symbol('{install}/existing', 'old.txt', 'current')))\n"
     "debug_print(tostring(create_symbol('{install}', '{outside}/victim.txt', 'victim-link')))\n"
     "debug_print(tostring(create_symbol('{install}/existing', '../keep.txt', 'current')))",
     {"true", "true", "false", "false"},
     [](const UpdaterFixture& fixture) {
         // Being there already is not enough: victim-link exists with exactly the target asked for
         // and is still refused, as that target lies outside. A different target for current is
         // refused too, and the link keeps its first one.
         EXPECT_EQ(QFile::symLinkTarget(fixture.install_ + "/existing/current"),
                   fixture.install_ + "/existing/old.txt");
         EXPECT_TRUE(fixture.updaterLog().contains("create_symbol: " + fixture.install_ +
                                                   "/existing/current is there already"));
     }},
};

// Names each test after its row in place of an index, so a row can be moved or added without
// renaming the others, and one can be run alone by a filter on its name.
INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTable, ::testing::ValuesIn(kCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
