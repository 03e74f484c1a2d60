#include "platform/common/tree_rule.h"

#include <algorithm>

namespace tree_rule {

namespace {

bool nameFollows(const Components& parts, size_t index) {
    return std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(index) + 1, parts.end(),
                       [](const std::string& part) { return !part.empty(); });
}

// Where an absolute target's parts go on below the root they name first; none when they name
// none of the roots.
std::optional<size_t> belowRoot(const Components& parts, const std::vector<Components>& roots) {
    for (const Components& root : roots) {
        size_t at = 0;
        bool named = true;
        for (const std::string& component : root) {
            while (at < parts.size() && (parts[at].empty() || parts[at] == ".")) {
                ++at;
            }
            if (at == parts.size() || parts[at] != component) {
                named = false;
                break;
            }
            ++at;
        }
        if (named) {
            return at;
        }
    }
    return std::nullopt;
}

} // namespace

Components split(const std::string& path) {
    Components parts;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::optional<Components> pathBelowRoot(const std::string& path) {
    Components components = split(path);
    if (!std::all_of(components.begin(), components.end(), isName)) {
        return std::nullopt;
    }
    return components;
}

std::string join(const Components& components) {
    std::string joined;
    for (const std::string& component : components) {
        joined += (joined.empty() ? "" : "/") + component;
    }
    return joined;
}

std::optional<std::string> placeProblem(const Components& place, const Lookup& lookup) {
    for (size_t length = 1; length < place.size(); ++length) {
        const Components folder(place.begin(), place.begin() + static_cast<std::ptrdiff_t>(length));
        const Kind kind = lookup(folder).kind;
        if (kind == Kind::link) {
            return "lies behind the link " + join(folder);
        }
        if (kind == Kind::file) {
            return "lies inside the file " + join(folder);
        }
    }
    return std::nullopt;
}

std::optional<std::string> targetProblem(const Components& linkFolder, const std::string& target,
                                         const Lookup& lookup, const std::vector<Components>& roots,
                                         Resolution resolution) {
    Components folder = linkFolder;
    std::string current = target;
    // The link of the chain whose target is judged now, after the one being made: a problem
    // found there is told as that link's.
    std::optional<Components> via;
    const auto told = [&via, &current](const std::string& problem) {
        return via ? "leads to the link " + join(*via) + ", whose target \"" + current + "\" " + problem
                   : problem;
    };
    for (int followed = 1;; ++followed) {
        if (followed > kMaxLinks) {
            return "leads through more than " + std::to_string(kMaxLinks) + " links";
        }
        if (current.empty()) {
            return told("is empty");
        }
        const Components parts = split(current);
        Components position = folder;
        size_t index = 0;
        if (current.front() == '/') {
            const std::optional<size_t> below = belowRoot(parts, roots);
            if (!below) {
                return told("is not inside the tree");
            }
            position.clear();
            index = *below;
        }
        // A name that is not there yet may become a link later, so nothing after it may go up.
        std::optional<Components> missing;
        Entry last{Kind::folder, {}};
        for (; index < parts.size(); ++index) {
            const std::string& part = parts[index];
            if (last.kind == Kind::file) {
                // The system goes on from a file with nothing, not even "." or "..".
                return told("passes through the file " + join(position));
            }
            if (part.empty() || part == ".") {
                continue;
            }
            if (part == "..") {
                if (missing) {
                    return told("goes back up from " + position.back() + ", which is not there");
                }
                if (position.empty()) {
                    return told("leads out of the tree");
                }
                position.pop_back();
                last = Entry{Kind::folder, {}};
                continue;
            }
            position.push_back(part);
            last = lookup(position);
            if (last.kind == Kind::link && nameFollows(parts, index)) {
                return told("passes through the link " + join(position));
            }
            if (last.kind == Kind::missing && !missing) {
                missing = position;
            }
        }
        if (last.kind == Kind::missing && resolution == Resolution::required) {
            return told("leads to " + join(*missing) + ", which is not there");
        }
        if (last.kind != Kind::link) {
            return std::nullopt;
        }
        via = position;
        position.pop_back();
        folder = position;
        current = last.target;
    }
}

} // namespace tree_rule
