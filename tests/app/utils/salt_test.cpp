/*
 * Checks that three environment switches read as on for the exact text TRUE and as off for
 * anything else tried here. Each value runs as a test case of its own, and the case goes through
 * all three switches.
 */
#include "app/utils/salt.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct SwitchCase {
    std::optional<QByteArray> value;
    bool on;

    // GoogleTest finds this by argument-dependent lookup and prints the value, or unset, for a
    // case.
    friend void PrintTo(const SwitchCase& c, std::ostream* out) {
        *out << (c.value ? "\"" + c.value->toStdString() + "\"" : std::string("unset"));
    }
};

class SaltTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SaltTest, EachSwitchIsOnOnlyForExactlyTRUE) {
    const struct {
        const char* variable;
        bool (*read)();
    } switches[] = {
        {"ZORVAN_DESKTOP_FORCE_SKIP_STUDIO_UPDATE", salt::skipStudioUpdate},
        {"ZORVAN_DESKTOP_FORCE_SKIP_LAUNCHER_UPDATE", salt::skipLauncherUpdate},
        {"ZORVAN_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON", salt::showGameCopyLinkButton},
    };
    for (const auto& entry : switches) {
        // An unset variable and one set to an empty text are separate cases, which is why the
        // value is optional.
        if (GetParam().value) {
            qputenv(entry.variable, *GetParam().value);
        } else {
            qunsetenv(entry.variable);
        }
        EXPECT_EQ(entry.read(), GetParam().on) << entry.variable;
        // Cleared again so that no value leaks into the next case or another test of this process.
        qunsetenv(entry.variable);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, SaltTest,
                         ::testing::Values(SwitchCase{QByteArray("TRUE"), true},
                                           SwitchCase{std::nullopt, false}, SwitchCase{QByteArray(""), false},
                                           SwitchCase{QByteArray("true"), false},
                                           SwitchCase{QByteArray("TRUE "), false},
                                           SwitchCase{QByteArray("1"), false}));

} // namespace
