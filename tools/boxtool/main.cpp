// boxtool: inspects and edits boxes from the command line.
#include "app/persistence/box/box.h"
#include "tools/boxtool/box_text.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>

namespace {

constexpr const char* kUsage = "usage: boxtool put <dir> <box> <key> <value>\n"
                               "       boxtool delete <dir> <box> <key>\n"
                               "       boxtool add <dir> <box> <value>\n"
                               "       boxtool list <dir> <box>\n"
                               "keys: i:<integer> | s:<text>\n"
                               "values: null | bool:true | bool:false | int:<n> | double:<x> | str:<text>\n";

// The bytes go out by count, so a NUL character inside a key or a text doesn't cut the line short.
void print(const QString& line) {
    const QByteArray bytes = (line + '\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// The count covers what follows the command word and has to match exactly. An empty or unknown
// command matches no case, which is why the last branch of run can only mean "list".
bool hasArgumentCount(const QString& command, qsizetype count) {
    return (command == "put" && count == 4) || (command == "delete" && count == 3) ||
           (command == "add" && count == 3) || (command == "list" && count == 2);
}

// Arguments are parsed before the box is opened, so that a mistyped one touches no file.
void run(const QString& command, const QStringList& args) {
    // Indexing args directly relies on main having checked the count first: "put" has 4 arguments,
    // so args[3] exists.
    if (command == "put") {
        const box::BoxKey key = box_text::parseKey(args[2]);
        box::Value value = box_text::parseValue(args[3]);
        box::Box::open(args[0], args[1], box_text::genericRegistry())->put(key, std::move(value));
    } else if (command == "delete") {
        const box::BoxKey key = box_text::parseKey(args[2]);
        box::Box::open(args[0], args[1], box_text::genericRegistry())->deleteKey(key);
    } else if (command == "add") {
        box::Value value = box_text::parseValue(args[2]);
        const auto box = box::Box::open(args[0], args[1], box_text::genericRegistry());
        // The key isn't known until add returns it, so printing it tells the caller where the
        // value went.
        print(box_text::formatKey(box->add(std::move(value))));
    } else {
        const auto box = box::Box::open(args[0], args[1], box_text::genericRegistry());
        for (const auto& [key, value] : box->entries()) {
            print(box_text::formatKey(key) + '\t' + box_text::formatValue(value));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    // Starts at 2 to skip the program name and the command: "boxtool put d b i:3 null" gives args
    // d, b, i:3, null, a count of 4.
    for (int i = 2; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!hasArgumentCount(command, args.size())) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Errors from parsing and from the box both end here with status 1; status 2 is kept for wrong
    // usage.
    try {
        run(command, args);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "boxtool: %s\n", error.what());
        return 1;
    }
    return 0;
}
