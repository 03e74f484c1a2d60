// The updater's log makes outside texts safe without the UI toolkit, as the launcher's log does
// with it: the launcher's entry writes that log too, before it loads the toolkit.
#include "app/utils/logger.h"
#include "updater/journal/updater_log.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int index = 0; index < times; ++index) {
        text += piece;
    }
    return text;
}

TEST(UpdaterLog, MakesOutsideTextsSafeAsTheLaunchersLogDoes) {
    const std::string values[] = {
        "",
        "/home/someone/.local/share/Zorvan/Zorvan/update_journal",
        "a\nb\rc\td",
        "\x01\x1b[31m\x1f\x7f",
        "\xc2\x80 \xc2\x9b \xc2\x9f \xc2\xa0",
        "\xe2\x80\xa8 \xe2\x80\xa9 \xe2\x80\xaa",
        "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xef\xbf\xbd",
        "\xff\xfe a \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xc3",
        repeated("a", 4096),
        repeated("a", 4097),
        repeated("a", 4095) + "\xf0\x9f\x98\x80",
        repeated("\n", 2100),
        repeated("\xe4\xb8\xad", 1500),
        repeated("\x01", 1100),
        repeated("\xff", 1500),
    };
    for (const std::string& value : values) {
        const std::string expected =
            logger::outside(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())))
                .toStdString();
        EXPECT_EQ(updater_log::outside(value), expected)
            << value.size() << " bytes: " << expected.substr(0, 80);
    }
}

} // namespace
