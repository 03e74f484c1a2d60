#include "tools/screens/gallery.h"

namespace screens {
namespace {

std::vector<std::function<void(ShotList&)>>& registrations() {
    static std::vector<std::function<void(ShotList&)>> all;
    return all;
}

} // namespace

Registration::Registration(std::function<void(ShotList&)> add) { registrations().push_back(std::move(add)); }

ShotList allShots() {
    ShotList shots;
    for (const auto& add : registrations()) {
        add(shots);
    }
    return shots;
}

} // namespace screens
