#pragma once

#include <QStringList>
#include <map>

// The update benchmarks' options: "--name text", "--name number" and "--name" alone for a flag,
// each written to where its table points. False on any other word or a value missing at the end.
namespace bench_options {

struct Table {
    std::map<QString, QString*> texts;
    std::map<QString, qint64*> numbers;
    std::map<QString, bool*> flags;
};

inline bool read(const QStringList& arguments, const Table& table) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (const auto flag = table.flags.find(option); flag != table.flags.end()) {
            *flag->second = true;
        } else if (i + 1 >= arguments.size()) {
            return false;
        } else if (const auto text = table.texts.find(option); text != table.texts.end()) {
            *text->second = arguments[++i];
        } else if (const auto number = table.numbers.find(option); number != table.numbers.end()) {
            *number->second = arguments[++i].toLongLong();
        } else {
            return false;
        }
    }
    return true;
}

} // namespace bench_options
