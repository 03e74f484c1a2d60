#pragma once

#include <QStringList>
#include <functional>
#include <map>

// The update benchmarks' options: "--name value" for each named setter and "--name" alone for
// each flag. False on any other word or a value missing at the end.
namespace bench_options {

using Setters = std::map<QString, std::function<void(const QString&)>>;
using Flags = std::map<QString, bool*>;

inline bool read(const QStringList& arguments, const Setters& setters, const Flags& flags) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (const auto flag = flags.find(option); flag != flags.end()) {
            *flag->second = true;
            continue;
        }
        const auto setter = setters.find(option);
        if (setter == setters.end() || i + 1 >= arguments.size()) {
            return false;
        }
        setter->second(arguments[++i]);
    }
    return true;
}

} // namespace bench_options
